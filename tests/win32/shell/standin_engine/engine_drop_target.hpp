// The engine's own drop target, on the window it makes inside the program's: another program's
// drag of files or of text is taken when the controller allows external drops (else refused with
// DROPEFFECT_NONE). Dropped files go to the page, whose own drop event hands them to the program
// as File objects; dropped text goes into the page's field under the pointer. The target is
// registered at the scenario's time ("engine-drop-target") and revoked by the engine when its
// controller closes, unless someone else revoked it first, which it tells by the window no longer
// naming it in OLE's property "OleDropTargetInterface". The scenario may have the engine register
// it a second time ("engine-drop-target-again"): whatever its window holds then is revoked first.
// As OLE's drop targets do, it holds the drag's data object from DragEnter until DragLeave or
// Drop, and only there lets go of it: one it still holds when it is freed is never given back.
// Logs "engine-drop-target registered HRESULT", "engine-drop-target registered-again HRESULT",
// "engine-drop-target revoked" (by someone else, seen at a drag's start, a second registration or
// at the close), "engine-drop-target closed references N" (N: the references others still hold
// once it is closed), "engine-drop-target freed" (its last reference given back; with
// " holding-data" when that came between a DragEnter and its DragLeave or Drop), "engine DragEnter allowed 0|1" (once it holds the data), "engine DragLeave",
// "engine Drop N" (N files) and "engine Drop text".
// Thread-safety: made, registered and called on the window's thread; its reference count is
// atomic and log is safe from any thread.
#pragma once

#ifndef CINTERFACE
#define CINTERFACE
#endif
#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace standin {

class EngineDropTarget {
 public:
  using Allowed = std::function<bool()>;
  using Dropped = std::function<void(std::vector<std::wstring> paths)>;
  using TextDropped = std::function<void(std::wstring text)>;

  // Starts with the one reference its maker holds (released with `close`).
  EngineDropTarget(HWND window, Allowed allowed, Dropped dropped, TextDropped text_dropped);
  EngineDropTarget(const EngineDropTarget&) = delete;
  EngineDropTarget& operator=(const EngineDropTarget&) = delete;

  // Registers the target on its window, the first time only.
  void register_once();
  // Registers it again, once: whatever the window holds (the program's target) is revoked.
  void register_again();
  // Says so once when someone else has revoked the target since it was registered.
  void notice_revocation();
  // The controller is closing: the target is revoked if it is still registered, takes no more
  // drags, and its maker's reference is given back.
  void close();

 private:
  ~EngineDropTarget();
  IDropTarget* face() { return reinterpret_cast<IDropTarget*>(&face_); }
  static EngineDropTarget* self_of(IDropTarget* face);
  static HRESULT STDMETHODCALLTYPE query(IDropTarget* face, REFIID iid, void** out);
  static ULONG STDMETHODCALLTYPE add_ref(IDropTarget* face);
  static ULONG STDMETHODCALLTYPE release(IDropTarget* face);
  static HRESULT STDMETHODCALLTYPE drag_enter(IDropTarget* face, IDataObject* data, DWORD, POINTL, DWORD* effect);
  static HRESULT STDMETHODCALLTYPE drag_over(IDropTarget* face, DWORD, POINTL, DWORD* effect);
  static HRESULT STDMETHODCALLTYPE drag_leave(IDropTarget* face);
  static HRESULT STDMETHODCALLTYPE drop(IDropTarget* face, IDataObject* data, DWORD, POINTL, DWORD* effect);

  struct Face {
    const IDropTargetVtbl* vtable;
    EngineDropTarget* self;
  };
  Face face_{};
  HWND window_;
  Allowed allowed_;
  Dropped dropped_;
  TextDropped text_dropped_;
  std::atomic<ULONG> refs_{1};
  bool registered_ = false;
  bool tried_ = false;
  bool tried_again_ = false;
  IDataObject* held_data_ = nullptr;  // from DragEnter to DragLeave or Drop
  bool taking_ = false;  // the drag now over the window is one of files or text, allowed
};

}  // namespace standin
