/*
 * Reads the scenario file named by VYRE_STANDIN_SCENARIO once into a process-wide Scenario. It
 * keeps every log line in memory for logged() and also appends it to the file VYRE_STANDIN_LOG
 * names. Posted work runs one item per message on a hidden message-only window, which belongs to
 * the thread that first calls post. A HandlerRunning object held around each of the program's
 * handlers makes that window hold back its wakes until the outermost handler returns. The logged
 * lines, their mutex, the scenario and the queue are heap objects that are never freed, so they
 * still work while the process's static objects are destroyed.
 */
#include "standin.hpp"

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace standin {

// Measures the UTF-8 length with a first call given no buffer, then converts into a string of
// exactly that size. An empty view returns at once without calling the API.
std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// The same measure-then-convert pair of calls as utf8, in the other direction.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Keeps a text on a single log line, so a line break inside it cannot split one entry into two.
// For example "a\nb" (three characters) becomes a, backslash, n, b.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Allocates one wchar_t more than the view holds and writes the terminator itself, because a
// string_view need not end in one. Returns null if CoTaskMemAlloc fails.
LPWSTR engine_text(std::wstring_view text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
  copy[text.size()] = L'\0';
  return copy;
}

namespace {

// Reads into a fixed 4096-character buffer. A missing or empty variable gives an empty string. So
// does a value of 4096 characters or more, because GetEnvironmentVariableW then returns the size
// it would need rather than a length below 4096.
std::wstring environment_value(const wchar_t* name) {
  wchar_t value[4096] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, 4096);
  return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring();
}

// Allocated with new and never deleted, so no destructor runs at exit and log can still lock it
// from the destructors of other static objects.
std::mutex& log_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Every line logged, kept whether or not a log file is set, so logged() can answer from memory.
std::vector<std::string>& logged_lines() {
  static auto* lines = new std::vector<std::string>;
  return *lines;
}

}  // namespace

// The path is read once, on the first call; with no VYRE_STANDIN_LOG the line is only kept in
// memory. Each call opens the file for appending, writes the line and its newline, and closes it.
// If the open fails, only the file write is skipped; the line stays in memory.
void log(const std::string& line) {
  static const std::wstring path = environment_value(L"VYRE_STANDIN_LOG");
  std::lock_guard lock(log_mutex());
  logged_lines().push_back(line);
  if (path.empty()) return;
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// Scans every line logged so far under the same mutex as log, so it may run while another thread
// logs.
bool logged(std::string_view prefix) {
  std::lock_guard lock(log_mutex());
  for (const auto& line : logged_lines()) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

Scenario& Scenario::get() {
  static auto* scenario = new Scenario;  // lives as long as the process, past its static objects
  return *scenario;
}

// Parses the scenario once, line by line. Trailing CR and spaces are trimmed, and blank lines and
// lines starting with # are skipped. The first word picks a directive; a line whose first word is
// no directive is kept whole as a step, in file order. With no VYRE_STANDIN_SCENARIO, every
// default holds and there are no steps.
Scenario::Scenario() {
  const std::wstring path = environment_value(L"VYRE_STANDIN_SCENARIO");
  if (path.empty()) return;
  std::ifstream file{std::filesystem::path(path)};
  if (!file) {
    log("scenario unreadable");
    return;
  }
  std::string line;
  while (std::getline(file, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "fail") {
      Failure failure;
      std::string which;
      // With no count, first stays 1 and last stays ~0u, so every call fails. stoul stops at the
      // dash: "fail Navigate 3" fails the third call only, while "fail Navigate 3-" fails the
      // third and every later one.
      words >> failure.method >> which;
      if (!which.empty()) {
        failure.first = static_cast<unsigned>(std::stoul(which));
        failure.last = which.back() == '-' ? ~0u : failure.first;
      }
      failures_.push_back(failure);
    } else if (verb == "lack") {
      std::string name;
      words >> name;
      lacking_.push_back(name);
    } else if (verb == "hold-controller") {
      hold_controller_ = true;
    } else if (verb == "hold-script-added") {
      std::string until;
      words >> until;
      // Any word other than browser-exit, or no word at all, means until_closed.
      hold_script_added_ =
          until == "browser-exit" ? ScriptCompletionHold::past_browser_exit : ScriptCompletionHold::until_closed;
    } else if (verb == "renderer-exits-on-load") {
      std::string loads;
      words >> loads;
      // Without a count the limit is ~0u, which the per-page counter never reaches, so every load
      // exits.
      renderer_exits_on_load_ = loads.empty() ? ~0u : static_cast<unsigned>(std::stoul(loads));
    } else if (verb == "no-runtime") {
      no_runtime_ = true;
    } else if (verb == "engine-drop-target") {
      std::string when;
      words >> when;
      // An unknown or missing word falls back to creation.
      engine_drop_target_ = when == "drag"               ? EngineDropTargetTime::drag
                            : when == "first-navigation" ? EngineDropTargetTime::first_navigation
                                                         : EngineDropTargetTime::creation;
    } else if (verb == "engine-drop-target-again") {
      std::string when;
      words >> when;
      // Any word but drag, or none, means first_navigation.
      engine_drop_target_again_ = when == "drag" ? EngineDropTargetTime::drag : EngineDropTargetTime::first_navigation;
    } else {
      steps_.push_back(line);
    }
  }
}

// Each entry for the method counts the call and fails it when the count lies in first..last.
// Entries are checked in file order, and the first that fails returns at once, so entries after it
// do not count that call. Example: with "fail get_Uri 2", calls 1 and 3 give S_OK and call 2 gives
// E_FAIL.
HRESULT Scenario::failure(std::string_view method) {
  for (auto& failure : failures_) {
    if (failure.method != method) continue;
    ++failure.calls;
    if (failure.calls >= failure.first && failure.calls <= failure.last) {
      log("failed " + std::string(method));
      return E_FAIL;
    }
  }
  return S_OK;
}

bool Scenario::lacks(std::string_view interface_name) const {
  for (const auto& name : lacking_) {
    if (name == interface_name) return true;
  }
  return false;
}

// --- the window thread's queue --------------------------------------------------------------

namespace {

// The one message the queue window handles. Each post sends one, and each one runs at most one
// work item.
constexpr UINT RUN_WORK = WM_APP + 1;

struct Queue {
  HWND window = nullptr;
  std::deque<std::function<void()>> work;
  // Nesting depth of live HandlerRunning objects.
  int handlers_running = 0;
  std::size_t wakes_held = 0;  // wakes that came while a handler ran, given again once none runs
};

Queue& queue() {
  static auto* q = new Queue;
  return *q;
}

// Runs the oldest work item, popped before it runs so the work may post more. A wake that arrives
// while a handler runs is counted and its item left queued. Example: two items are posted, a
// handler's message box pumps both wakes, and wakes_held becomes 2. Once the handler returns, two
// new wakes run both items in their original order.
LRESULT CALLBACK queue_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == RUN_WORK) {
    auto& q = queue();
    if (q.handlers_running > 0) {
      // Only a message loop that one of the program's handlers runs dispatches this here.
      log("loop-in-handler");
      ++q.wakes_held;
      return 0;
    }
    if (!q.work.empty()) {
      auto next = std::move(q.work.front());
      q.work.pop_front();
      next();
    }
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

// The first call creates the message-only window on the calling thread, so every work item runs on
// that thread. The item is queued before its message is posted, so the wake finds it there.
void post(std::function<void()> work) {
  auto& q = queue();
  if (!q.window) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &queue_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"VyreStandinEngineQueue";
    RegisterClassW(&window_class);
    q.window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               window_class.hInstance, nullptr);
  }
  q.work.push_back(std::move(work));
  PostMessageW(q.window, RUN_WORK, 0, 0);
}

HandlerRunning::HandlerRunning() { ++queue().handlers_running; }

// Only the outermost HandlerRunning gives back the held wakes, one RUN_WORK each. Nested handlers
// therefore keep the queue paused until all of them have returned.
HandlerRunning::~HandlerRunning() {
  auto& q = queue();
  if (--q.handlers_running > 0) return;
  for (; q.wakes_held > 0; --q.wakes_held) PostMessageW(q.window, RUN_WORK, 0, 0);
}

int HandlerRunning::count() { return queue().handlers_running; }

namespace {

// Called for every window created on the hooked thread. #32770 is the system class name of dialog
// boxes, message boxes included. The log line records how many handlers were running as the dialog
// was made.
LRESULT CALLBACK watch_windows(int code, WPARAM w, LPARAM l) {
  if (code == HCBT_CREATEWND) {
    wchar_t name[16] = {};
    GetClassNameW(reinterpret_cast<HWND>(w), name, 16);
    if (std::wstring_view(name) == L"#32770") {
      log("dialog-opened handlers-running " + std::to_string(HandlerRunning::count()));
    }
  }
  return CallNextHookEx(nullptr, code, w, l);
}

}  // namespace

// The static initializer runs once, so only the first call installs a CBT hook, and only on its
// own thread. A failure is logged once and never retried.
void watch_program_dialogs() {
  static const bool watching = [] {
    if (SetWindowsHookExW(WH_CBT, &watch_windows, nullptr, GetCurrentThreadId())) return true;
    log("dialog-watch-failed");
    return false;
  }();
  // Only marks the flag as used.
  static_cast<void>(watching);
}

}  // namespace standin
