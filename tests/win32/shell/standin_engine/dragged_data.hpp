// Files or text dragged onto the program's window from another program, as the system delivers
// such a drag: from another apartment, on a thread of its own, which puts the pointer on the
// middle of the web view and runs OLE's drag loop with a data object offering the files as
// CF_HDROP (a file manager's drag, which lets them be copied) or the text as CF_UNICODETEXT (an
// editor's, which lets it be copied or moved), and a drop source that drops after a few checks.
// DragOptions change that: the effects the source allows, the paths offered as text as well
// (two formats), a source that cancels (as at the Escape key) instead of dropping, and one that
// goes on until end_held_drag.
// OLE gives it to the innermost window under the pointer with a registered target: the engine's
// window, or a window it sits in. Logs "drag-at X Y" (the point in the client area of the web
// view's parent window) and, once the loop has ended, "drag-ended HRESULT EFFECT references N",
// N being the references still held on the data object and the drop source besides the drag's
// own.
// Thread-safety: started from the window's thread; the drag's objects count their references
// atomically, and log is safe from any thread.
#pragma once

#ifndef CINTERFACE
#define CINTERFACE
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace standin {

struct DragOptions {
  DWORD effects = 0;       // the effects the source allows; 0: the usual ones of its kind
  bool with_text = false;  // a drag of files also offers their paths as text
  bool cancel = false;     // the source cancels where it would drop
  bool hold = false;       // the source goes on until end_held_drag
};

void drag_files_onto(HWND view, std::vector<std::wstring> paths, DragOptions options = {});
void drag_text_onto(HWND view, std::wstring text, DragOptions options = {});
// Lets a held drag end, with its drop or its cancel.
void end_held_drag();
// A drag started here has not ended yet (one drag at a time, as with one mouse).
bool drag_under_way();

}  // namespace standin
