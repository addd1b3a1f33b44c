// Files dragged onto the main window from other programs, taken by the window itself (its target
// also stands in for the engine's on the engine's windows), so that the paths are known as soon
// as the drag enters. Each drag is reported in the shapes the Linux window uses:
// {"type": "enter", "paths"}, then {"type": "over", "position": {"x", "y"}} in logical pixels
// from the top left of the client area, and {"type": "drop", "paths"} or {"type": "leave"}. Only
// a drag that carries files (CF_HDROP) and lets them be copied is taken; one of files that may
// not be copied, or whose list names none, is refused (DROPEFFECT_NONE). A drag that carries no
// files (text, a selection of the page) goes whole to the engine's own target where this one
// took its place, so the engine answers it as it would alone; elsewhere it is refused. Neither
// is reported.
// Positions are always the main window's, whichever window the target is registered on.
// Thread-safety: OLE calls it on the thread that registered it (RegisterDragDrop), the window's;
// reference counting is atomic.
#pragma once
#ifdef _WIN32

#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/win32/com_handler.hpp"

namespace vyre::win32 {

// The paths a data object's CF_HDROP names, in its order; none when it holds no CF_HDROP.
std::optional<std::vector<std::string>> dropped_paths(IDataObject* data);

// A point on the screen (physical pixels) as the page measures it: logical pixels at the
// window's DPI, from the top left of its client area.
nlohmann::json page_position(HWND window, POINTL screen);

class FileDropTarget final : public IDropTarget {
 public:
  using Report = std::function<void(const nlohmann::json& payload)>;

  // A target for `window` that hands each event's payload to `report` and every drag without
  // files to `engine` (the engine's target it takes the place of; none on the main window). It
  // starts with one reference, held by the result.
  static ComPtr<FileDropTarget> create(HWND window, Report report, ComPtr<IDropTarget> engine = {});

  // The web view is going: nothing more is reported or handed to the engine's target, whose
  // reference is given back now (a drag handed to it leaves it first), though OLE may still hold
  // this target for a drag under way, which it refuses from then on.
  void detach();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;

 private:
  FileDropTarget(HWND window, Report report, ComPtr<IDropTarget> engine);
  ~FileDropTarget() = default;

  HWND window_;
  Report report_;
  ComPtr<IDropTarget> engine_;
  bool taking_ = false;      // the drag now over the window is one of files, and reported
  bool forwarding_ = false;  // the drag now over the window carries no files: the engine's
  std::atomic<ULONG> refs_{1};
};

}  // namespace vyre::win32

#endif  // _WIN32
