/*
 * Drags a list of files onto a window through OLE's DoDragDrop on a detached thread, offering them
 * only as CF_HDROP and allowing only a copy. Drag owns a data-object face and a drop-source face
 * that both lead back to it. Each count starts at one for the drag's own reference and never frees
 * it; once DoDragDrop returns, the thread deletes the drag only if nobody else still holds a face.
 * The source drops on its fourth check unless Escape cancels first.
 */
#include "dragged_files.hpp"

#include <ole2.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <utility>

#include "../dropped_file_list.hpp"
#include "standin.hpp"

namespace standin {
namespace {

// The drop source answers "go on" this many times, then drops: the first check enters the
// window under the pointer, the next ones move over it.
constexpr int CHECKS_BEFORE_DROP = 4;

class Drag {
 public:
  explicit Drag(std::vector<std::wstring> paths) : paths_(std::move(paths)) {}

  // The face's address is the interface pointer, its vtable pointer being its first member.
  IDataObject* data() { return reinterpret_cast<IDataObject*>(&data_face_); }
  IDropSource* source() { return reinterpret_cast<IDropSource*>(&source_face_); }
  // References beyond the drag's own one on each object.
  long others() const { return static_cast<long>(data_refs_) - 1 + static_cast<long>(source_refs_) - 1; }

 private:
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
    // Only IUnknown and IDataObject, both answered by the same face with a reference counted for
    // the caller.
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDataObject)) return E_NOINTERFACE;
    *out = face;
    data_add_ref(face);
    return S_OK;
  }
  // Counts only; reaching zero frees nothing, since deletion is decided after the loop.
  static ULONG STDMETHODCALLTYPE data_add_ref(IDataObject* face) { return ++self_of<IDataObjectVtbl>(face)->data_refs_; }
  static ULONG STDMETHODCALLTYPE data_release(IDataObject* face) { return --self_of<IDataObjectVtbl>(face)->data_refs_; }
  static HRESULT STDMETHODCALLTYPE query_data(IDataObject*, FORMATETC* format) {
    if (!format) return E_INVALIDARG;
    // A request for text, or for CF_HDROP through TYMED_ISTREAM alone, gets DV_E_FORMATETC.
    return format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
  }
  static HRESULT STDMETHODCALLTYPE get_data(IDataObject* face, FORMATETC* format, STGMEDIUM* medium) {
    if (!medium) return E_INVALIDARG;
    // Shares its test with QueryGetData, which also rejects a null format.
    if (HRESULT offered = query_data(face, format); offered != S_OK) return offered;
    const auto& paths = self_of<IDataObjectVtbl>(face)->paths_;
    return vyre::test::dropped_file_list(paths, medium);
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
    // Escape cancels on any check.
    if (escape) return DRAGDROP_S_CANCEL;
    // Checks 1 to 3 answer S_OK; the fourth and any later one drop.
    return ++self_of<IDropSourceVtbl>(face)->checks_ >= CHECKS_BEFORE_DROP ? DRAGDROP_S_DROP : S_OK;
  }
  static HRESULT STDMETHODCALLTYPE give_feedback(IDropSource*, DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }

  static constexpr IDropSourceVtbl SOURCE_TABLE = {.QueryInterface = &source_query,
                                                   .AddRef = &source_add_ref,
                                                   .Release = &source_release,
                                                   .QueryContinueDrag = &query_continue,
                                                   .GiveFeedback = &give_feedback};

  Face<IDataObjectVtbl> data_face_{&DATA_TABLE, this};
  Face<IDropSourceVtbl> source_face_{&SOURCE_TABLE, this};
  std::vector<std::wstring> paths_;
  // One for the drag's own reference, which others() subtracts.
  std::atomic<ULONG> data_refs_{1};
  std::atomic<ULONG> source_refs_{1};
  // Touched only by query_continue, on the drag's thread.
  int checks_ = 0;
};

}  // namespace

void drag_files_onto(HWND view, std::vector<std::wstring> paths) {
  RECT area{};
  GetWindowRect(view, &area);
  // Screen coordinates: a view from (100,200) to (500,600) gives (300,400).
  const POINT middle{(area.left + area.right) / 2, (area.top + area.bottom) / 2};
  POINT client = middle;
  // Converted into the parent's client coordinates for the log only; the cursor still goes to the
  // screen point.
  ScreenToClient(GetParent(view), &client);
  log("drag-at " + std::to_string(client.x) + " " + std::to_string(client.y));
  std::thread([middle, paths = std::move(paths)]() mutable {
    // Gives this thread an apartment of its own, which DoDragDrop needs.
    OleInitialize(nullptr);
    auto* drag = new Drag(std::move(paths));
    // Puts the pointer over the view before the loop, so the first check enters that window.
    SetCursorPos(middle.x, middle.y);
    DWORD effect = DROPEFFECT_NONE;
    // Blocks this thread until the source drops or cancels, offering copy as the only effect.
    const HRESULT result = DoDragDrop(drag->data(), drag->source(), DROPEFFECT_COPY, &effect);
    const long others = drag->others();
    log("drag-ended " + std::to_string(static_cast<long>(result)) + " " + std::to_string(effect) + " references " +
        std::to_string(others));
    // Still referenced: left alone rather than freed under a holder.
    if (others == 0) delete drag;
    // Balances OleInitialize on this thread.
    OleUninitialize();
  }).detach();
}

}  // namespace standin
