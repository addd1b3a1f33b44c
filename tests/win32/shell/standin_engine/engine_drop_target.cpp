/*
 * Implements a COM drop target by hand for one window. A static vtable of static functions
 * recovers the object from the interface pointer. Drag enter decides once whether the drag is
 * taken: the allowed callback must agree, the data must offer files or Unicode text, and copy must
 * be permitted. Drag over repeats that answer, and drop reads the data again, preferring files
 * over text, and posts the matching callback to run later. Registration is tried once, with one
 * further re-registration allowed; close clears the callbacks, revokes if still registered and
 * gives up one reference, and the object deletes itself when its count reaches zero.
 */
#include "engine_drop_target.hpp"

#include <shellapi.h>

#include <optional>
#include <string_view>
#include <utility>

#include "standin.hpp"

namespace standin {
namespace {

// The files a drag offers as CF_HDROP; none when it offers no files.
std::optional<std::vector<std::wstring>> offered_files(IDataObject* data) {
  if (!data) return std::nullopt;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->lpVtbl->GetData(data, &format, &medium))) return std::nullopt;
  std::optional<std::vector<std::wstring>> paths;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
    auto drop = static_cast<HDROP>(medium.hGlobal);
    // Emplaced before the loop, so a drop list with zero files yields an empty vector rather than
    // none, and callers still count it as offering files.
    paths.emplace();
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      // The length query excludes the terminator, so one extra slot is allocated; for a
      // 10-character path the buffer holds 11 and the copy returns 10.
      std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
      // Shrinking to the copied count drops the trailing terminator from the stored path.
      path.resize(DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
      paths->push_back(std::move(path));
    }
  }
  // Reached on every path after a successful GetData, so the medium is freed even when it was not
  // an HGLOBAL.
  ReleaseStgMedium(&medium);
  return paths;
}

// The text a drag offers as CF_UNICODETEXT; none when it offers no text.
std::optional<std::wstring> offered_text(IDataObject* data) {
  if (!data) return std::nullopt;
  FORMATETC format{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->lpVtbl->GetData(data, &format, &medium))) return std::nullopt;
  std::optional<std::wstring> text;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(medium.hGlobal))) {
      // The block may be larger than the text, so the view spans the whole block in wchar_t units:
      // a 12-byte block gives 6 characters.
      const std::wstring_view held(chars, GlobalSize(medium.hGlobal) / sizeof(wchar_t));
      // Cuts at the first null; if there is none, find returns npos and substr keeps the whole
      // block, so "ab\0\0\0\0" becomes "ab".
      text.emplace(held.substr(0, held.find(L'\0')));
      GlobalUnlock(medium.hGlobal);
    }
  }
  ReleaseStgMedium(&medium);
  return text;
}

}  // namespace

EngineDropTarget::EngineDropTarget(HWND window, Allowed allowed, Dropped dropped, TextDropped text_dropped)
    : window_(window), allowed_(std::move(allowed)), dropped_(std::move(dropped)),
      text_dropped_(std::move(text_dropped)) {
  // One table is shared by all instances; each entry is a static function that finds its object
  // through self_of.
  static constexpr IDropTargetVtbl TABLE = {.QueryInterface = &query,
                                            .AddRef = &add_ref,
                                            .Release = &release,
                                            .DragEnter = &drag_enter,
                                            .DragOver = &drag_over,
                                            .DragLeave = &drag_leave,
                                            .Drop = &drop};
  // The table pointer comes first in Face, so the address of face_ serves as the IDropTarget
  // pointer, and self_of casts it back to reach this.
  face_ = Face{&TABLE, this};
}

void EngineDropTarget::register_once() {
  // The flag is set before the checks, so a later call returns early even if the window was null
  // or registration failed.
  if (std::exchange(tried_, true) || !window_) return;
  const HRESULT result = RegisterDragDrop(window_, face());
  registered_ = SUCCEEDED(result);
  log("engine-drop-target registered " + std::to_string(static_cast<long>(result)));
}

void EngineDropTarget::register_again() {
  // Allowed once, like register_once, and only while the window still exists.
  if (std::exchange(tried_again_, true) || !window_ || !IsWindow(window_)) return;
  // Refreshes registered_ first, so it reflects whether this target was still in place before the
  // revoke below.
  notice_revocation();
  RevokeDragDrop(window_);
  const HRESULT result = RegisterDragDrop(window_, face());
  registered_ = SUCCEEDED(result);
  log("engine-drop-target registered-again " + std::to_string(static_cast<long>(result)));
}

EngineDropTarget::~EngineDropTarget() { log(held_data_ ? "engine-drop-target freed holding-data" : "engine-drop-target freed"); }

void EngineDropTarget::notice_revocation() {
  // Treats the window property as the currently registered target; when it no longer points at
  // this face, the registration was lost.
  if (registered_ && GetPropW(window_, L"OleDropTargetInterface") != face()) {
    registered_ = false;
    log("engine-drop-target revoked");
  }
}

void EngineDropTarget::close() {
  allowed_ = nullptr;
  dropped_ = nullptr;
  text_dropped_ = nullptr;
  notice_revocation();
  // Still registered: the engine takes its own target back as its window goes.
  if (std::exchange(registered_, false)) RevokeDragDrop(window_);
  // Logs the count the coming release will leave.
  log("engine-drop-target closed references " + std::to_string(refs_ - 1));
  // May delete this object, so nothing follows it.
  release(face());
}

EngineDropTarget* EngineDropTarget::self_of(IDropTarget* face) { return reinterpret_cast<Face*>(face)->self; }

HRESULT STDMETHODCALLTYPE EngineDropTarget::query(IDropTarget* face, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDropTarget)) return E_NOINTERFACE;
  *out = face;
  add_ref(face);
  return S_OK;
}

ULONG STDMETHODCALLTYPE EngineDropTarget::add_ref(IDropTarget* face) { return ++self_of(face)->refs_; }

ULONG STDMETHODCALLTYPE EngineDropTarget::release(IDropTarget* face) {
  EngineDropTarget* self = self_of(face);
  const ULONG left = --self->refs_;
  // Once the count reaches zero the object is gone, and callers must not touch face again.
  if (left == 0) delete self;
  return left;
}

HRESULT STDMETHODCALLTYPE EngineDropTarget::drag_enter(IDropTarget* face, IDataObject* data, DWORD, POINTL,
                                                        DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  EngineDropTarget* self = self_of(face);
  // After close, allowed_ is null, so every later drag is refused.
  const bool allowed = self->allowed_ && self->allowed_();
  self->taking_ = allowed && (offered_files(data) || offered_text(data)) && (*effect & DROPEFFECT_COPY);
  *effect = self->taking_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  // The new data is AddRef'd before the old is released, so entering again with the same object
  // never drops its count to zero in between.
  if (data) data->lpVtbl->AddRef(data);
  if (IDataObject* before = std::exchange(self->held_data_, data)) before->lpVtbl->Release(before);
  log(std::string("engine DragEnter allowed ") + (allowed ? "1" : "0"));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE EngineDropTarget::drag_over(IDropTarget* face, DWORD, POINTL, DWORD* effect) {
  // Reuses the choice made in drag enter and only narrows it by the effects now permitted.
  if (!effect) return E_INVALIDARG;
  *effect = self_of(face)->taking_ && (*effect & DROPEFFECT_COPY) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE EngineDropTarget::drag_leave(IDropTarget* face) {
  EngineDropTarget* self = self_of(face);
  self->taking_ = false;
  if (IDataObject* held = std::exchange(self->held_data_, nullptr)) held->lpVtbl->Release(held);
  log("engine DragLeave");
  return S_OK;
}

HRESULT STDMETHODCALLTYPE EngineDropTarget::drop(IDropTarget* face, IDataObject* data, DWORD, POINTL, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  EngineDropTarget* self = self_of(face);
  // Cleared whatever the outcome, so no state from this drag survives.
  const bool taking = std::exchange(self->taking_, false);
  if (IDataObject* held = std::exchange(self->held_data_, nullptr)) held->lpVtbl->Release(held);
  // Files win; text is read only when the data offers no files.
  auto paths = taking ? offered_files(data) : std::nullopt;
  auto text = taking && !paths ? offered_text(data) : std::nullopt;
  // Declines when nothing could be read, when close has cleared dropped_, or when copy is not
  // permitted.
  if ((!paths && !text) || !self->dropped_ || !(*effect & DROPEFFECT_COPY)) {
    *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  *effect = DROPEFFECT_COPY;
  // The page's drop runs once the system's call has returned, as the page's scripts do.
  if (paths) {
    log("engine Drop " + std::to_string(paths->size()));
    // The callback is copied into the task, so clearing the member later does not affect it, and
    // the task never touches self, which may already be deleted.
    post([dropped = self->dropped_, paths = std::move(*paths)]() mutable { dropped(std::move(paths)); });
  } else {
    log("engine Drop text");
    post([dropped = self->text_dropped_, text = std::move(*text)]() mutable { dropped(std::move(text)); });
  }
  return S_OK;
}

}  // namespace standin
