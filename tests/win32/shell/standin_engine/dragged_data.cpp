/*
 * Builds a drag of files or text and runs it through OLE's DoDragDrop on a detached thread, so the
 * window on the calling thread receives it as a drop from another apartment. Drag owns two COM
 * faces, a data object and a drop source, each pointing back to it. Their counts start at one for
 * the drag itself and never free it, so the thread deletes the drag only when nobody else still
 * holds either face. Offer decides which formats and effects are available, and the options decide
 * when the source drops, cancels or waits for end_held_drag.
 */
#include "dragged_data.hpp"

#include <ole2.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "../dropped_file_list.hpp"
#include "standin.hpp"

namespace standin {
namespace {

// The drop source answers "go on" this many times, then drops: the first check enters the
// window under the pointer, the next ones move over it.
constexpr int CHECKS_BEFORE_DROP = 4;

// What the drag offers: files (and maybe their paths as text as well), or text.
struct Offer {
  // Set only for a drag of files; its presence is what offers CF_HDROP and what picks the default
  // effects.
  std::optional<std::vector<std::wstring>> paths;
  std::wstring text;
  DragOptions options;
  // CF_HDROP when there are paths; CF_UNICODETEXT for a drag of text alone, or of files with
  // with_text; any other format never. For example, files without with_text offer only CF_HDROP.
  bool offers(CLIPFORMAT format) const {
    return format == CF_HDROP ? paths.has_value() : format == CF_UNICODETEXT && (!paths || options.with_text);
  }
  // An explicit mask wins; otherwise files allow copying only, and text allows copying or moving.
  DWORD effects() const {
    if (options.effects) return options.effects;
    return paths ? DROPEFFECT_COPY : DROPEFFECT_COPY | DROPEFFECT_MOVE;
  }
};

// Written by end_held_drag on the window's thread and read by query_continue on the drag's thread,
// hence atomic.
std::atomic<bool> held_drag_ended{false};

// Copies the text with its terminating null into movable global memory; L"ab" takes 3 wide
// characters, 6 bytes. A null pUnkForRelease leaves freeing to the receiver through
// ReleaseStgMedium.
HRESULT text_medium(const std::wstring& text, STGMEDIUM* medium) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (!memory) return E_OUTOFMEMORY;
  std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  medium->tymed = TYMED_HGLOBAL;
  medium->hGlobal = memory;
  medium->pUnkForRelease = nullptr;
  return S_OK;
}

class Drag {
 public:
  explicit Drag(Offer offer) : offer_(std::move(offer)) {}

  IDataObject* data() { return reinterpret_cast<IDataObject*>(&data_face_); }
  IDropSource* source() { return reinterpret_cast<IDropSource*>(&source_face_); }
  // References beyond the drag's own one on each object.
  long others() const { return static_cast<long>(data_refs_) - 1 + static_cast<long>(source_refs_) - 1; }

 private:
  // The vtable pointer comes first, as COM lays an interface out, so the face's address serves as
  // the interface pointer and self leads back to the drag.
  template <typename Vtbl>
  struct Face {
    const Vtbl* vtable;
    Drag* self;
  };
  template <typename Vtbl>
  static Drag* self_of(void* face) {
    return static_cast<Face<Vtbl>*>(face)->self;
  }

  // --- the data object ------------------------------------------------------------------------

  static HRESULT STDMETHODCALLTYPE data_query(IDataObject* face, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The same face answers both IIDs, with a reference counted for the caller.
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDataObject)) return E_NOINTERFACE;
    *out = face;
    data_add_ref(face);
    return S_OK;
  }
  // Counts only; the drag is never freed here, whatever the count reaches.
  static ULONG STDMETHODCALLTYPE data_add_ref(IDataObject* face) { return ++self_of<IDataObjectVtbl>(face)->data_refs_; }
  static ULONG STDMETHODCALLTYPE data_release(IDataObject* face) { return --self_of<IDataObjectVtbl>(face)->data_refs_; }
  static HRESULT STDMETHODCALLTYPE query_data(IDataObject* face, FORMATETC* format) {
    if (!format) return E_INVALIDARG;
    const Offer& offer = self_of<IDataObjectVtbl>(face)->offer_;
    // Needs a format the offer carries and a medium mask that includes TYMED_HGLOBAL: CF_HDROP
    // with TYMED_HGLOBAL|TYMED_ISTREAM passes, with TYMED_ISTREAM alone it fails.
    return offer.offers(format->cfFormat) && (format->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
  }
  static HRESULT STDMETHODCALLTYPE get_data(IDataObject* face, FORMATETC* format, STGMEDIUM* medium) {
    if (!medium) return E_INVALIDARG;
    // Going through query_data keeps GetData and QueryGetData in agreement and rejects a null
    // format before cfFormat is read.
    if (HRESULT offered = query_data(face, format); offered != S_OK) return offered;
    const Offer& offer = self_of<IDataObjectVtbl>(face)->offer_;
    // Only CF_HDROP and CF_UNICODETEXT get past query_data, so the other branch is text, and paths
    // is set whenever CF_HDROP passed.
    return format->cfFormat == CF_HDROP ? vyre::test::dropped_file_list(*offer.paths, medium)
                                        : text_medium(offer.text, medium);
  }
  static HRESULT STDMETHODCALLTYPE get_data_here(IDataObject*, FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }
  static HRESULT STDMETHODCALLTYPE canonical_format(IDataObject*, FORMATETC*, FORMATETC* out) {
    // Clears ptd for the caller even though the call is refused.
    if (out) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  static HRESULT STDMETHODCALLTYPE set_data(IDataObject*, FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }
  static HRESULT STDMETHODCALLTYPE enum_formats(IDataObject*, DWORD, IEnumFORMATETC** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  static HRESULT STDMETHODCALLTYPE advise(IDataObject*, FORMATETC*, DWORD, IAdviseSink*, DWORD*) {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  static HRESULT STDMETHODCALLTYPE unadvise(IDataObject*, DWORD) { return OLE_E_ADVISENOTSUPPORTED; }
  static HRESULT STDMETHODCALLTYPE enum_advise(IDataObject*, IEnumSTATDATA**) { return OLE_E_ADVISENOTSUPPORTED; }

  // Designated initializers must follow the field order of IDataObjectVtbl or the build fails.
  static constexpr IDataObjectVtbl DATA_TABLE = {.QueryInterface = &data_query,
                                                 .AddRef = &data_add_ref,
                                                 .Release = &data_release,
                                                 .GetData = &get_data,
                                                 .GetDataHere = &get_data_here,
                                                 .QueryGetData = &query_data,
                                                 .GetCanonicalFormatEtc = &canonical_format,
                                                 .SetData = &set_data,
                                                 .EnumFormatEtc = &enum_formats,
                                                 .DAdvise = &advise,
                                                 .DUnadvise = &unadvise,
                                                 .EnumDAdvise = &enum_advise};

  // --- the drop source ------------------------------------------------------------------------

  static HRESULT STDMETHODCALLTYPE source_query(IDropSource* face, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDropSource)) return E_NOINTERFACE;
    *out = face;
    source_add_ref(face);
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE source_add_ref(IDropSource* face) { return ++self_of<IDropSourceVtbl>(face)->source_refs_; }
  static ULONG STDMETHODCALLTYPE source_release(IDropSource* face) { return --self_of<IDropSourceVtbl>(face)->source_refs_; }
  static HRESULT STDMETHODCALLTYPE query_continue(IDropSource* face, BOOL escape, DWORD) {
    // Escape cancels at once, before the check count or a hold is looked at.
    if (escape) return DRAGDROP_S_CANCEL;
    Drag* self = self_of<IDropSourceVtbl>(face);
    const DragOptions& options = self->offer_.options;
    // Without hold, checks 1 to 3 return S_OK and the fourth drops or cancels. With hold, every
    // later check also goes on until end_held_drag has set the flag.
    if (++self->checks_ < CHECKS_BEFORE_DROP || (options.hold && !held_drag_ended)) return S_OK;
    return options.cancel ? DRAGDROP_S_CANCEL : DRAGDROP_S_DROP;
  }
  static HRESULT STDMETHODCALLTYPE give_feedback(IDropSource*, DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }

  static constexpr IDropSourceVtbl SOURCE_TABLE = {.QueryInterface = &source_query,
                                                   .AddRef = &source_add_ref,
                                                   .Release = &source_release,
                                                   .QueryContinueDrag = &query_continue,
                                                   .GiveFeedback = &give_feedback};

  Face<IDataObjectVtbl> data_face_{&DATA_TABLE, this};
  Face<IDropSourceVtbl> source_face_{&SOURCE_TABLE, this};
  Offer offer_;
  // One for the drag's own reference, which others() subtracts.
  std::atomic<ULONG> data_refs_{1};
  std::atomic<ULONG> source_refs_{1};
  // Touched only by query_continue, on the drag's thread.
  int checks_ = 0;
};

// Raised before the thread starts and lowered as its last step, so drag_under_way covers the whole
// loop and its cleanup.
std::atomic<bool> dragging{false};

void drag_onto(HWND view, Offer offer) {
  dragging = true;
  // Cleared here, before the thread exists, so an earlier end_held_drag cannot end this drag at
  // once.
  held_drag_ended = false;
  RECT area{};
  GetWindowRect(view, &area);
  // Screen coordinates: a view from (100,200) to (500,600) gives (300,400).
  const POINT middle{(area.left + area.right) / 2, (area.top + area.bottom) / 2};
  POINT client = middle;
  // Converted into the parent's client coordinates for the log only; the cursor still goes to the
  // screen point.
  ScreenToClient(GetParent(view), &client);
  log("drag-at " + std::to_string(client.x) + " " + std::to_string(client.y));
  std::thread([middle, offer = std::move(offer)]() mutable {
    // Gives this thread an apartment of its own, which DoDragDrop needs.
    OleInitialize(nullptr);
    // Read before the offer is moved into the drag.
    const DWORD effects = offer.effects();
    auto* drag = new Drag(std::move(offer));
    // Puts the pointer over the view before the loop, so the first check enters that window.
    SetCursorPos(middle.x, middle.y);
    DWORD effect = DROPEFFECT_NONE;
    // Blocks this thread until the source drops or cancels; effect receives the target's answer.
    const HRESULT result = DoDragDrop(drag->data(), drag->source(), effects, &effect);
    const long others = drag->others();
    log("drag-ended " + std::to_string(static_cast<long>(result)) + " " + std::to_string(effect) + " references " +
        std::to_string(others));
    // Still referenced: left alone rather than freed under a holder.
    if (others == 0) delete drag;
    OleUninitialize();
    dragging = false;
  }).detach();
}

}  // namespace

void drag_files_onto(HWND view, std::vector<std::wstring> paths, DragOptions options) {
  std::wstring text;
  // Joins the paths with CRLF for the text form, used only with with_text; "a" and "b" give
  // "a\r\nb".
  for (const auto& path : paths) text += (text.empty() ? L"" : L"\r\n") + path;
  drag_onto(view, Offer{.paths = std::move(paths), .text = std::move(text), .options = options});
}

void drag_text_onto(HWND view, std::wstring text, DragOptions options) {
  drag_onto(view, Offer{.text = std::move(text), .options = options});
}

// Read by the held source on its next check, which then drops or cancels.
void end_held_drag() { held_drag_ended = true; }

bool drag_under_way() { return dragging; }

}  // namespace standin
