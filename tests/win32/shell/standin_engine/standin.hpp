// The stand-in engine's surroundings: the scenario it plays (the file VYRE_STANDIN_SCENARIO
// names), the log it writes of what it saw (the file VYRE_STANDIN_LOG names, one line an
// event, appended and closed at once so a test reads it while the program runs), and the queue
// that runs its work on the window's thread after the call that asked for it has returned. As
// the engine does not call into the program again while one of the program's handlers runs, the
// queue runs nothing in a message loop a handler starts (a message box inside it): it waits
// until every handler has returned.
//
// A scenario is a text file, one directive a line ("#" starts a comment):
//   fail METHOD [N | N-]   the method fails with E_FAIL: every call, the N-th only, or from the N-th on
//                          (METHOD environment-created, controller-created or script-added:
//                          that completion reports E_FAIL instead)
//   lack INTERFACE         QueryInterface refuses the interface (e.g. ICoreWebView2_13)
//   hold-controller        the controller is not made until its parent window is gone, and then
//                          its creation completes with E_ABORT
//   hold-script-added [browser-exit]
//                          the first AddScriptToExecuteOnDocumentCreated's completion is held
//                          until its web view is closed; with browser-exit, its browser process
//                          exits meanwhile and the completion comes once the next web view has
//                          shown its document. It completes as it would have (see fail)
//   renderer-exits-on-load [N]
//                          the renderer exits (a process failure of kind 1) as each of the first
//                          N documents is shown, or every one without N
//   no-runtime             the runtime's version cannot be found
//   engine-drop-target creation|first-navigation|drag
//                          when the engine registers its own drop target on its window: as the
//                          controller is made (the default), once the first document is shown
//                          (before NavigationCompleted), or only as the scenario's first
//                          drag step starts, after every look the program takes
//   engine-drop-target-again first-navigation|drag
//                          the engine registers its target a second time (revoking what its
//                          window holds then): once the first document is shown (before
//                          NavigationCompleted), or as the first drag step starts
// and the steps the page takes, in order, each once the page has loaded:
//   request URI                     the page fetches URI (a web resource request)
//   worker-request shared|service URI  a shared or service worker of the page fetches URI
//   message JSON                    the page posts JSON from its own document
//   message-from SOURCE JSON        the same from another document's address
//   drop PATH|PATH...               the page's drop message with the files as additional objects
//   drop-without-objects PATH|...   the same on an engine without the newer message interface
//   drag-files PATH|PATH...         another program drags the files onto the middle of the web
//                                   view and drops them (dragged_data.hpp); the steps go on
//                                   while it runs, but for the next drag, which waits for its end
//   drag-text TEXT                  the same with text, which the engine's target puts into the
//                                   page's field under the pointer
//   drag-with WORD...               how the next drag goes (dragged_data.hpp): copy, move, link
//                                   (the effects its source allows, instead of its usual ones),
//                                   text (a drag of files also offers their paths as text),
//                                   cancel (the source cancels instead of dropping), hold (the
//                                   source goes on until end-drag)
//   end-drag                        lets a held drag end, with its drop or its cancel
//   await-log PREFIX                waits until the stand-in has logged a line starting with PREFIX
//   navigate URI                    the page navigates (user initiated)
//   new-window URI                  the page asks for a new window
//   process-failed KIND|unreadable  a process failure of the kind's number; with 1 (the main
//                                   frame's renderer exited) the document is gone, as the engine
//                                   shows its error page in its place, and the steps wait until
//                                   the program loads the page again (Reload)
//   dialog alert|confirm|prompt|beforeunload TEXT
//   message-and-browser-exit JSON, dialog-and-browser-exit KIND TEXT,
//   process-failed-and-browser-exit KIND
//                                   the step without "-and-browser-exit", and once its handlers
//                                   have returned the browser process exits (process-failed 0),
//                                   in the same turn of the engine: nothing the program queued
//                                   meanwhile has run
//   message-and-renderer-exit JSON, dialog-and-renderer-exit KIND TEXT,
//   process-failed-and-renderer-exit KIND
//                                   the same with the page's renderer exiting (process-failed 1)
//   await TEXT                      waits until the program posted a message holding TEXT
//   close-dialog                    presses OK in the dialog box the program shows (once it
//                                   shows), and waits until it has gone
//   close-dialog-at-next-controller presses OK in the dialog box the program shows as soon as
//                                   the next controller's creation has completed (after the
//                                   program's handler has returned, before the new web view's
//                                   first document loads); the steps after it then wait until
//                                   the box has gone ("no-dialog-at-controller" when none shows)
// A document the page loads raises ContentLoading before its steps go on.
// What the log says (one line each): "create-environment", "controller-created HRESULT",
// "settings NAME 0|1", "profile NAME 0|1", "registered OBJECT EVENT", "filter URI CONTEXT" (for
// documents only) or "filter URI CONTEXT sources KINDS" (ICoreWebView2_22's, KINDS in decimal),
// "script-added TEXT", "navigate URI", "navigation-allowed|navigation-cancelled URI",
// "response\tURI\tSTATUS\tREASON\tHEADERS\tBODY-HEX", "network URI" (a request no filter covers,
// or one the program left without a response: it would go to the network), "dropped URI" (the
// web view was closed first), "posted JSON", "new-window URI handled 0|1 window 0|1",
// "controller-closed handlers-running N" (how many of the program's handlers were running),
// "dropped-while-deferred URI" (the web view was closed while the program held the request's
// deferral), "script-added-held", "script-added-completed HRESULT", "renderer-exit-on-load",
// "dialog-opened handlers-running N" (the program made a dialog box, with N of its handlers
// running), "loop-in-handler" (a message loop ran inside one of the program's handlers),
// "called-after-close METHOD" (the program called a controller or web view it had closed, or a
// closed web view's dialog or deferral), "called-after-browser-exit METHOD" (one that had moved
// to the closed state with its browser, once the program had been told so by ProcessFailed: a
// Close among them), "called-before-browser-exit-reported METHOD" (the same before the program
// was told, which it could not know), "controller-freed" (the program gave back its last
// reference), "failed METHOD", "refused OBJECT slot N", "step …", "steps-done",
// "drag-at X Y" and "drag-ended HRESULT EFFECT references N", what the engine's own drop target
// saw (engine_drop_target.hpp), "page-text TEXT" (text dropped into the page), and at
// the process's end "leak OBJECT N" for each object the program still holds and
// "end references TOTAL". Texts are written with \\, \r and \n escaped.
// Thread-safety: the window's thread only, but for the log, which any thread may write.
#pragma once

#ifndef CINTERFACE
#define CINTERFACE
#endif
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

std::string utf8(std::wstring_view text);
std::wstring wide(std::string_view text);
// A text on one log line: backslash, CR and LF written as \\, \r and \n.
std::string escaped(std::string_view text);
// A copy the receiver frees with CoTaskMemFree, as the engine's texts are.
LPWSTR engine_text(std::wstring_view text);

void log(const std::string& line);
// Whether a line starting with `prefix` has been logged by this process.
bool logged(std::string_view prefix);

enum class EngineDropTargetTime { creation, first_navigation, drag };
enum class ScriptCompletionHold { none, until_closed, past_browser_exit };

class Scenario {
 public:
  static Scenario& get();

  // Counts a call of `method` and gives the failure the scenario asks for, else S_OK.
  HRESULT failure(std::string_view method);
  bool lacks(std::string_view interface_name) const;
  bool hold_controller() const { return hold_controller_; }
  ScriptCompletionHold hold_script_added() const { return hold_script_added_; }
  // How many documents the renderer exits at, from the first.
  unsigned renderer_exits_on_load() const { return renderer_exits_on_load_; }
  bool no_runtime() const { return no_runtime_; }
  EngineDropTargetTime engine_drop_target() const { return engine_drop_target_; }
  // When the engine registers its target a second time, if it does.
  std::optional<EngineDropTargetTime> engine_drop_target_again() const { return engine_drop_target_again_; }
  const std::vector<std::string>& steps() const { return steps_; }

 private:
  Scenario();
  struct Failure {
    std::string method;
    unsigned first = 1;
    unsigned last = ~0u;
    unsigned calls = 0;
  };
  std::vector<Failure> failures_;
  std::vector<std::string> lacking_;
  std::vector<std::string> steps_;
  bool hold_controller_ = false;
  ScriptCompletionHold hold_script_added_ = ScriptCompletionHold::none;
  unsigned renderer_exits_on_load_ = 0;
  bool no_runtime_ = false;
  EngineDropTargetTime engine_drop_target_ = EngineDropTargetTime::creation;
  std::optional<EngineDropTargetTime> engine_drop_target_again_;
};

// Runs `work` later on the thread that made the first environment (the window's), once none of
// the program's handlers is running.
void post(std::function<void()> work);

// Held while one of the program's handlers or completions runs.
class HandlerRunning {
 public:
  HandlerRunning();
  ~HandlerRunning();
  HandlerRunning(const HandlerRunning&) = delete;
  HandlerRunning& operator=(const HandlerRunning&) = delete;
  static int count();
};

// Logs every dialog box the program makes on this thread from now on ("dialog-opened").
void watch_program_dialogs();

}  // namespace standin
