// The scenario's steps, played on the page one after another once it has loaded: requests (the
// page's and its workers'), messages, drops, drags from other programs, navigations, new windows,
// process failures and dialogs.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dragged_data.hpp"
#include "engine_parts.hpp"
#include "web_view.hpp"

namespace standin {

namespace {

std::vector<std::wstring> split_paths(std::string_view text) {
  std::vector<std::wstring> paths;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('|', start), text.size());
    if (end > start) paths.push_back(wide(text.substr(start, end - start)));
    start = end + 1;
  }
  return paths;
}

// A dialog box the program shows (a message box, a file dialog) on this thread, if any.
HWND program_dialog() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM out) -> BOOL {
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        if (std::wstring_view(name) != L"#32770" || !IsWindowVisible(window)) return TRUE;
        *reinterpret_cast<HWND*>(out) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// How the next drag goes (drag-with).
DragOptions next_drag;

DragOptions drag_options(std::string_view words) {
  DragOptions options;
  std::size_t start = 0;
  while (start < words.size()) {
    const std::size_t end = std::min(words.find(' ', start), words.size());
    const std::string_view word = words.substr(start, end - start);
    if (word == "copy") options.effects |= DROPEFFECT_COPY;
    if (word == "move") options.effects |= DROPEFFECT_MOVE;
    if (word == "link") options.effects |= DROPEFFECT_LINK;
    if (word == "text") options.with_text = true;
    if (word == "cancel") options.cancel = true;
    if (word == "hold") options.hold = true;
    start = end + 1;
  }
  return options;
}

// A step's suffix that makes a process exit right after the step's own event, and that
// process's failure kind.
struct ExitAfterStep {
  std::string_view suffix;
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
};
constexpr ExitAfterStep EXITS_AFTER_STEP[] = {
    {"-and-browser-exit", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
    {"-and-renderer-exit", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
};

// The process exit that `verb` asks for after its own event, its suffix taken off `verb`.
std::optional<COREWEBVIEW2_PROCESS_FAILED_KIND> take_exit_after_step(std::string& verb) {
  for (const auto& [suffix, kind] : EXITS_AFTER_STEP) {
    if (!verb.ends_with(suffix)) continue;
    const std::string_view step = std::string_view(verb).substr(0, verb.size() - suffix.size());
    if (step != "message" && step != "dialog" && step != "process-failed") return std::nullopt;
    verb.resize(step.size());
    return kind;
  }
  return std::nullopt;
}

void run_step(const std::string& step) {
  const std::size_t blank = step.find(' ');
  std::string verb = step.substr(0, blank);
  const std::string rest = blank == std::string::npos ? std::string() : step.substr(blank + 1);
  auto& p = page();
  WebView& view = *p.view.get();
  // A drag waits for the one before it to end.
  if ((verb == "drag-files" || verb == "drag-text") && drag_under_way()) {
    --p.next_step;
    Sleep(10);
    return;
  }
  // Waits, without saying so again, until the line is there.
  if (verb == "await-log" && !logged(rest)) {
    --p.next_step;
    Sleep(10);
    return;
  }
  log("step " + step);
  // The step's own event and then, in the same turn of the engine, the browser's or the
  // renderer's exit: the program's handlers for the first have returned, but nothing it queued
  // there has run.
  const auto exit_after = take_exit_after_step(verb);
  if (verb == "request") {
    view.fetch(wide(rest), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, [](bool) {});
  } else if (verb == "worker-request") {
    const std::size_t split = rest.find(' ');
    const auto source = rest.substr(0, split) == "service" ? COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER
                                                            : COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER;
    view.fetch(wide(rest.substr(split + 1)), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, [](bool) {}, source);
  } else if (verb == "message") {
    view.receive_message(view.source(), wide(rest), std::vector<std::wstring>{});
  } else if (verb == "message-from") {
    const std::size_t split = rest.find(' ');
    view.receive_message(wide(rest.substr(0, split)), wide(rest.substr(split + 1)), std::vector<std::wstring>{});
  } else if (verb == "drop") {
    view.receive_message(view.source(), L"{\"kind\":\"drop\"}", split_paths(rest));
  } else if (verb == "drop-without-objects") {
    view.receive_message(view.source(), L"{\"kind\":\"drop\"}", std::nullopt);
  } else if (verb == "drag-files" || verb == "drag-text") {
    if (p.view_drop_target) {
      if (Scenario::get().engine_drop_target() == EngineDropTargetTime::drag) p.view_drop_target->register_once();
      if (Scenario::get().engine_drop_target_again() == EngineDropTargetTime::drag) {
        p.view_drop_target->register_again();
      }
      p.view_drop_target->notice_revocation();
    }
    const DragOptions options = std::exchange(next_drag, {});
    if (verb == "drag-files") {
      drag_files_onto(p.view_window, split_paths(rest), options);
    } else {
      drag_text_onto(p.view_window, wide(rest), options);
    }
  } else if (verb == "drag-with") {
    next_drag = drag_options(rest);
  } else if (verb == "end-drag") {
    end_held_drag();
  } else if (verb == "await-log") {
    // There already (see above).
  } else if (verb == "navigate") {
    view.navigate_to(wide(rest), true);
  } else if (verb == "new-window") {
    view.request_new_window(wide(rest));
  } else if (verb == "process-failed") {
    view.fail_process(rest == "unreadable" ? std::nullopt
                                           : std::optional(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(std::stoi(rest))));
  } else if (verb == "dialog") {
    const std::size_t split = rest.find(' ');
    const std::string kind = rest.substr(0, split);
    const std::wstring message = split == std::string::npos ? std::wstring() : wide(rest.substr(split + 1));
    const auto which = kind == "confirm"        ? COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM
                       : kind == "prompt"       ? COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT
                       : kind == "beforeunload" ? COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD
                                                : COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    view.open_dialog(which, message);
  } else if (verb == "close-dialog") {
    // Looked for again until it shows.
    if (!close_program_dialog()) {
      --p.next_step;
      Sleep(10);
      return;
    }
  } else if (verb == "close-dialog-at-next-controller") {
    p.close_dialog_at_next_controller = true;
  } else if (verb == "await") {
    const bool seen = std::any_of(p.posted.begin(), p.posted.end(),
                                  [&](const std::string& text) { return text.find(rest) != std::string::npos; });
    if (!seen) p.awaiting = rest;
  } else {
    log("unknown-step " + step);
  }
  if (exit_after) view.fail_process(*exit_after);
}

}  // namespace

bool close_program_dialog() {
  HWND dialog = program_dialog();
  if (!dialog) return false;
  wchar_t title[128] = {};
  GetWindowTextW(dialog, title, 128);
  log("dialog-closing " + utf8(title));
  page().closing_dialog = dialog;
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  return true;
}

void controller_made() {
  if (!std::exchange(page().close_dialog_at_next_controller, false)) return;
  if (!close_program_dialog()) log("no-dialog-at-controller");
}

void continue_steps() {
  auto& p = page();
  if (p.step_posted) return;
  p.step_posted = true;
  post([] {
    auto& p = page();
    p.step_posted = false;
    const auto& steps = Scenario::get().steps();
    if (!p.ready || !p.awaiting.empty() || !p.view || p.next_step >= steps.size()) return;
    if (p.closing_dialog) {
      if (IsWindow(p.closing_dialog)) {
        Sleep(10);
        continue_steps();
        return;
      }
      p.closing_dialog = nullptr;
      log("dialog-gone");
    }
    run_step(steps[p.next_step++]);
    if (p.next_step == steps.size()) log("steps-done");
    continue_steps();
  });
}

}  // namespace standin
