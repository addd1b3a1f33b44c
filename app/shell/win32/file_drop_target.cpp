#include "app/shell/win32/file_drop_target.hpp"

#include <shellapi.h>

#include <utility>

#include "app/platform/win32_text.hpp"

namespace vyre::win32 {
namespace {

// GetDpiForWindow is Windows 10 1607's: looked up at run time, as the window itself does, so
// the program also starts on an earlier Windows 10 (which scales it as a 96-DPI window).
UINT dpi_of(HWND window) {
  using ForWindow = UINT(WINAPI*)(HWND);
  static const ForWindow for_window = [] {
    HMODULE user = GetModuleHandleW(L"user32.dll");
    return user ? reinterpret_cast<ForWindow>(reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")))
                : nullptr;
  }();
  const UINT dpi = for_window ? for_window(window) : 0;
  return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

class HeldMedium {
 public:
  HeldMedium() = default;
  ~HeldMedium() {
    if (taken_) ReleaseStgMedium(&medium_);
  }
  HeldMedium(const HeldMedium&) = delete;
  HeldMedium& operator=(const HeldMedium&) = delete;
  STGMEDIUM* put() {
    taken_ = true;
    return &medium_;
  }
  const STGMEDIUM& get() const { return medium_; }

 private:
  STGMEDIUM medium_{};
  bool taken_ = false;
};

}  // namespace

std::optional<std::vector<std::string>> dropped_paths(IDataObject* data) {
  if (!data) return std::nullopt;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  HeldMedium medium;
  if (FAILED(data->GetData(&format, medium.put()))) return std::nullopt;
  if (medium.get().tymed != TYMED_HGLOBAL || !medium.get().hGlobal) return std::nullopt;
  auto drop = static_cast<HDROP>(medium.get().hGlobal);
  std::vector<std::string> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    if (length == 0) continue;
    std::wstring path(length + 1, L'\0');
    path.resize(DragQueryFileW(drop, i, path.data(), length + 1));
    if (!path.empty()) paths.push_back(narrow(path));
  }
  return paths;
}

nlohmann::json page_position(HWND window, POINTL screen) {
  POINT point{screen.x, screen.y};
  ScreenToClient(window, &point);
  const double scale = static_cast<double>(dpi_of(window)) / USER_DEFAULT_SCREEN_DPI;
  return {{"x", point.x / scale}, {"y", point.y / scale}};
}

FileDropTarget::FileDropTarget(HWND window, Report report, ComPtr<IDropTarget> engine)
    : window_(window), report_(std::move(report)), engine_(std::move(engine)) {}

ComPtr<FileDropTarget> FileDropTarget::create(HWND window, Report report, ComPtr<IDropTarget> engine) {
  return ComPtr<FileDropTarget>::attach(new FileDropTarget(window, std::move(report), std::move(engine)));
}

void FileDropTarget::detach() {
  report_ = nullptr;
  taking_ = false;
  // A drag handed to the engine's target ends there first: the target lets go of the drag's
  // data in DragLeave, and would hold it for good otherwise.
  auto engine = std::exchange(engine_, {});
  if (std::exchange(forwarding_, false) && engine) engine->DragLeave();
}

HRESULT STDMETHODCALLTYPE FileDropTarget::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
    *out = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FileDropTarget::AddRef() { return ++refs_; }

ULONG STDMETHODCALLTYPE FileDropTarget::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE FileDropTarget::DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  auto paths = dropped_paths(data);
  taking_ = false;
  forwarding_ = !paths && engine_;
  // Held through each call, should the window let go of the engine's target inside it.
  if (forwarding_) return ComPtr(engine_)->DragEnter(data, keys, point, effect);
  // A source that lets its files be moved or linked only is not taken: the files stay where
  // they are and the page never hears of the drag. Nor is a list without files, nor any drag
  // once the web view is gone, since nothing would import what it drops.
  taking_ = paths && !paths->empty() && (*effect & DROPEFFECT_COPY) && report_;
  *effect = taking_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  if (taking_) report_({{"type", "enter"}, {"paths", *paths}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FileDropTarget::DragOver(DWORD keys, POINTL point, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  if (forwarding_ && engine_) return ComPtr(engine_)->DragOver(keys, point, effect);
  *effect = taking_ && (*effect & DROPEFFECT_COPY) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  if (taking_ && report_) report_({{"type", "over"}, {"position", page_position(window_, point)}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FileDropTarget::DragLeave() {
  if (std::exchange(forwarding_, false) && engine_) return ComPtr(engine_)->DragLeave();
  if (std::exchange(taking_, false) && report_) report_({{"type", "leave"}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FileDropTarget::Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  if (std::exchange(forwarding_, false) && engine_) return ComPtr(engine_)->Drop(data, keys, point, effect);
  const bool taking = std::exchange(taking_, false);
  auto paths = taking && report_ ? dropped_paths(data) : std::nullopt;
  if (!paths || paths->empty() || !(*effect & DROPEFFECT_COPY)) {
    *effect = DROPEFFECT_NONE;
    // The drag ends here all the same: a page that heard it enter hears it go.
    if (taking && report_) report_({{"type", "leave"}});
    return S_OK;
  }
  *effect = DROPEFFECT_COPY;
  if (report_) report_({{"type", "drop"}, {"paths", *paths}});
  return S_OK;
}

}  // namespace vyre::win32
