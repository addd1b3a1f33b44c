#ifdef _WIN32

#include "app/platform/proxy_script_child_win32.hpp"

#include "app/platform/proxy_script_relay_win32.hpp"  // before windows.h, for Winsock 2

#include <windows.h>
#include <shellapi.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "app/platform/proxy_script_fetch_win32.hpp"
#include "app/platform/win32_text.hpp"
#include "app/platform/winhttp_handle_win32.hpp"

namespace vyre::win32 {
namespace {

using Clock = std::chrono::steady_clock;

// The one argument that makes the program its own child.
constexpr std::wstring_view CHILD_ARGUMENT = L"--vyrestone-proxy-script-child";

// What a request asks of the child.
constexpr char RUN_SCRIPT = 'R';
constexpr char DETECT = 'D';
// How the child answers.
constexpr char ANSWERED = 'A';
constexpr char NONE_FOUND = 'N';
constexpr char FAILED = 'F';
constexpr char BAD_ANSWER = 'B';

// The most memory a child may commit: a script several times the 1 MiB cap with WinHTTP's and the
// script engine's own needs fits many times over.
constexpr SIZE_T MAX_CHILD_MEMORY_BYTES = SIZE_T{512} << 20;

// The most an address or an answer may hold; a longer answer is a bad one.
constexpr std::uint32_t MAX_FIELD_BYTES = 64 * 1024;

// Appended to the script: FindProxyForURL's answer comes back whole, through the one entry form
// WinHttpGetProxyForUrl passes on (Wine's keeps only a leading "PROXY host" and goes direct on any
// other), and an answer that is not a string never reaches WinHTTP (Wine's script host crashes on
// a number). Percent-encoding leaves no space or ';' in the entry. A NUL is encoded apart, since
// Wine's encodeURIComponent ends the text at one (and its split() misreads one as a separator),
// which would hand back an answer cut short there: "PROXY 127.0.0.1\0:P" as "PROXY 127.0.0.1", a
// proxy the script never named. The answer's reader refuses the entry that holds it.
constexpr std::string_view ANSWER_CARRIER =
    "\n;(function () {\n"
    "  var find = FindProxyForURL;\n"
    "  FindProxyForURL = function (url, host) {\n"
    "    var answer = find(url, host);\n"
    "    if (typeof answer != \"string\") return \"PROXY vyrestone-not-a-string\";\n"
    "    var carried = \"\", start = 0;\n"
    "    for (var nul = answer.indexOf(\"\\u0000\"); nul >= 0; nul = answer.indexOf(\"\\u0000\", start)) {\n"
    "      carried += encodeURIComponent(answer.substring(start, nul)) + \"%00\";\n"
    "      start = nul + 1;\n"
    "    }\n"
    "    return \"PROXY vyrestone-answer-\" + carried + encodeURIComponent(answer.substring(start));\n"
    "  };\n"
    "})();\n";
constexpr std::wstring_view CARRIED_ANSWER_PREFIX = L"vyrestone-answer-";

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

void append_field(std::string& message, std::string_view field) {
  const auto size = static_cast<std::uint32_t>(field.size());
  for (int shift = 0; shift < 32; shift += 8) message.push_back(static_cast<char>((size >> shift) & 0xFF));
  message.append(field);
}

// ---- The child's side: blocking reads and writes on its standard handles.

bool read_exactly(HANDLE from, char* data, std::uint32_t size) {
  while (size > 0) {
    DWORD read = 0;
    if (!ReadFile(from, data, size, &read, nullptr) || read == 0) return false;
    data += read;
    size -= read;
  }
  return true;
}

std::optional<std::string> read_field(HANDLE from, std::uint32_t limit) {
  unsigned char size_bytes[4];
  if (!read_exactly(from, reinterpret_cast<char*>(size_bytes), 4)) return std::nullopt;
  const std::uint32_t size = size_bytes[0] | (size_bytes[1] << 8) | (size_bytes[2] << 16) |
                             (static_cast<std::uint32_t>(size_bytes[3]) << 24);
  if (size > limit) return std::nullopt;
  std::string field(size, '\0');
  if (!read_exactly(from, field.data(), size)) return std::nullopt;
  return field;
}

void write_answer(HANDLE to, char kind, std::string_view text = {}) {
  std::string message(1, kind);
  append_field(message, text.substr(0, MAX_FIELD_BYTES));
  DWORD written = 0;
  for (std::size_t at = 0; at < message.size(); at += written) {
    if (!WriteFile(to, message.data() + at, static_cast<DWORD>(message.size() - at), &written, nullptr) ||
        written == 0)
      return;
  }
  FlushFileBuffers(to);
}

int hex_value(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

std::optional<std::string> percent_decoded(std::wstring_view text) {
  std::string decoded;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != L'%') {
      if (text[at] > 0x7E) return std::nullopt;
      decoded.push_back(static_cast<char>(text[at]));
      continue;
    }
    if (at + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[at + 1]);
    const int low = hex_value(text[at + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(high * 16 + low));
    at += 2;
  }
  return decoded;
}

void run_script_here(HANDLE in, HANDLE out) {
  const auto url = read_field(in, MAX_FIELD_BYTES);
  const auto script = url ? read_field(in, MAX_PROXY_SCRIPT_BYTES) : std::nullopt;
  if (!script) return write_answer(out, FAILED);
  ProxyScriptRelay relay(*script + std::string(ANSWER_CARRIER));
  std::wstring relay_address = relay.address();
  WinHttpHandle session(
      WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (relay_address.empty() || session.handle == nullptr) return write_answer(out, FAILED);
  // In this process, which is ended at the deadline, never in the system's auto-proxy service,
  // which would run on past it and keep results by the relay's address.
  WINHTTP_AUTOPROXY_OPTIONS relayed{.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL | WINHTTP_AUTOPROXY_RUN_INPROCESS,
                                    .lpszAutoConfigUrl = relay_address.data()};
  WINHTTP_PROXY_INFO info{};
  const bool answered = WinHttpGetProxyForUrl(session.handle, widen(*url).c_str(), &relayed, &info) != FALSE;
  const std::wstring proxy = info.lpszProxy != nullptr ? info.lpszProxy : L"";
  if (info.lpszProxy != nullptr) GlobalFree(info.lpszProxy);
  if (info.lpszProxyBypass != nullptr) GlobalFree(info.lpszProxyBypass);
  if (!answered) return write_answer(out, FAILED);
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !proxy.starts_with(CARRIED_ANSWER_PREFIX))
    return write_answer(out, BAD_ANSWER);
  const auto answer = percent_decoded(std::wstring_view(proxy).substr(CARRIED_ANSWER_PREFIX.size()));
  if (!answer || answer->size() > MAX_FIELD_BYTES) return write_answer(out, BAD_ANSWER);
  write_answer(out, ANSWERED, *answer);
}

void detect_here(HANDLE out) {
  wchar_t* detected = nullptr;
  const bool found = WinHttpDetectAutoProxyConfigUrl(WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A,
                                                     &detected) != FALSE;
  const std::wstring address = detected != nullptr ? detected : L"";
  if (detected != nullptr) GlobalFree(detected);
  if (!found || address.empty()) return write_answer(out, NONE_FOUND);
  write_answer(out, ANSWERED, narrow(address));
}

bool started_as_child() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return false;
  const bool child = count == 2 && arguments[1] == CHILD_ARGUMENT;
  LocalFree(arguments);
  return child;
}

// Set once the program's entry has passed serve_as_proxy_script_child_if_started_so(): its own
// path then serves as a child, never the program's ordinary run.
std::atomic<bool> entry_serves_children{false};

// ---- The parent's side.

long long milliseconds_left(Clock::time_point deadline) {
  return std::max<long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count(), 0);
}

// The child for one request: a process of this program in a job that kills it when closed, its
// standard handles the client end of a pipe whose server end this side reads and writes with a
// deadline.
class Child {
 public:
  // False when no child could be started.
  bool start() {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    if (length == 0 || length >= std::size(path)) return false;

    static std::atomic<unsigned> pipes_made{0};
    const std::wstring pipe_name = L"\\\\.\\pipe\\vyrestone-proxy-script-" + std::to_wstring(GetCurrentProcessId()) +
                                   L"-" + std::to_wstring(pipes_made.fetch_add(1)) + L"-" +
                                   std::to_wstring(GetTickCount64());
    pipe_.reset(CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 64 * 1024, 64 * 1024, 0, nullptr));
    if (pipe_.get() == INVALID_HANDLE_VALUE) return false;
    event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event_) return false;

    // The only handles handed down: the client end, as the child's input and output.
    SECURITY_ATTRIBUTES inherited{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr,
                                  .bInheritHandle = TRUE};
    const Handle client(CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inherited, OPEN_EXISTING,
                                    0, nullptr));
    if (client.get() == INVALID_HANDLE_VALUE) return false;

    // Killed when the job closes; held to MAX_CHILD_MEMORY_BYTES where the system keeps that limit
    // (Wine does not: there the deadline alone bounds a script that allocates without end).
    job_.reset(CreateJobObjectW(nullptr, nullptr));
    if (job_) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_PROCESS_MEMORY;
      limits.ProcessMemoryLimit = MAX_CHILD_MEMORY_BYTES;
      if (!SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
          job_.reset();
      }
    }

    std::wstring command_line = L"\"" + std::wstring(path, length) + L"\" " + std::wstring(CHILD_ARGUMENT);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = client.get();
    startup.StartupInfo.hStdOutput = client.get();
    startup.StartupInfo.hStdError = nullptr;
    HANDLE handed_down[] = {client.get()};
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<std::byte> list_storage(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    bool listed = list_size > 0 && InitializeProcThreadAttributeList(attributes, 1, 0, &list_size);
    if (listed && !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed_down,
                                             sizeof handed_down, nullptr, nullptr)) {
      DeleteProcThreadAttributeList(attributes);
      listed = false;
    }
    if (listed) startup.lpAttributeList = attributes;

    PROCESS_INFORMATION started{};
    const bool created =
        CreateProcessW(path, command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_NO_WINDOW | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr,
                       nullptr, &startup.StartupInfo, &started) != FALSE;
    if (listed) DeleteProcThreadAttributeList(attributes);
    if (!created) return false;
    process_.reset(started.hProcess);
    const Handle thread(started.hThread);
    if (job_ && !AssignProcessToJobObject(job_.get(), process_.get())) job_.reset();
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) return false;
    return true;
  }

  ~Child() {
    if (process_) {
      TerminateProcess(process_.get(), 1);
      WaitForSingleObject(process_.get(), 2000);
    }
  }

  // All of `size` bytes written (or read) by `deadline`; false past it, or when the child has gone.
  bool write(const char* data, std::size_t size, Clock::time_point deadline) {
    return move_bytes(const_cast<char*>(data), size, deadline, true);
  }
  bool read(char* data, std::size_t size, Clock::time_point deadline) { return move_bytes(data, size, deadline, false); }

  bool timed_out() const { return timed_out_; }

 private:
  bool move_bytes(char* data, std::size_t size, Clock::time_point deadline, bool writing) {
    for (std::size_t done = 0; done < size;) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = event_.get();
      ResetEvent(event_.get());
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 64 * 1024));
      const bool now = writing ? WriteFile(pipe_.get(), data + done, chunk, nullptr, &overlapped) != FALSE
                               : ReadFile(pipe_.get(), data + done, chunk, nullptr, &overlapped) != FALSE;
      if (!now && GetLastError() != ERROR_IO_PENDING) return false;
      if (!now && WaitForSingleObject(event_.get(), static_cast<DWORD>(std::min<long long>(
                                                        milliseconds_left(deadline), 0x7FFFFFFE))) != WAIT_OBJECT_0) {
        // Past the deadline: the child is ended, and the transfer with it, before its buffer goes.
        timed_out_ = true;
        TerminateProcess(process_.get(), 1);
        CancelIoEx(pipe_.get(), &overlapped);
        DWORD ignored = 0;
        GetOverlappedResult(pipe_.get(), &overlapped, &ignored, TRUE);
        return false;
      }
      DWORD moved = 0;
      if (!GetOverlappedResult(pipe_.get(), &overlapped, &moved, FALSE) || moved == 0) return false;
      done += moved;
    }
    return true;
  }

  Handle pipe_;
  Handle event_;
  Handle job_;
  Handle process_;
  bool timed_out_ = false;
};

struct ChildAnswer {
  char kind = FAILED;
  std::string text;
};

std::expected<ChildAnswer, ScriptRunFailure> ask_child(const std::string& request, Clock::time_point deadline) {
  if (milliseconds_left(deadline) <= 0) return std::unexpected(ScriptRunFailure::TimedOut);
  if (!entry_serves_children.load()) return std::unexpected(ScriptRunFailure::Failed);
  Child child;
  if (!child.start()) return std::unexpected(ScriptRunFailure::Failed);
  const auto failure = [&child, deadline] {
    return std::unexpected(child.timed_out() || milliseconds_left(deadline) <= 0 ? ScriptRunFailure::TimedOut
                                                                                 : ScriptRunFailure::Failed);
  };
  ChildAnswer answer;
  unsigned char size_bytes[4];
  if (!child.write(request.data(), request.size(), deadline) || !child.read(&answer.kind, 1, deadline) ||
      !child.read(reinterpret_cast<char*>(size_bytes), 4, deadline))
    return failure();
  const std::uint32_t size = size_bytes[0] | (size_bytes[1] << 8) | (size_bytes[2] << 16) |
                             (static_cast<std::uint32_t>(size_bytes[3]) << 24);
  if (size > MAX_FIELD_BYTES) return std::unexpected(ScriptRunFailure::Failed);
  answer.text.resize(size);
  if (!child.read(answer.text.data(), size, deadline)) return failure();
  return answer;
}

}  // namespace

void serve_as_proxy_script_child_if_started_so() {
  if (!started_as_child()) {
    entry_serves_children.store(true);
    return;
  }
  // The request comes only on the pipe the parent handed down as both standard handles.
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  char kind = 0;
  if (in != nullptr && in != INVALID_HANDLE_VALUE && in == out && GetFileType(in) == FILE_TYPE_PIPE &&
      read_exactly(in, &kind, 1)) {
    if (kind == RUN_SCRIPT) run_script_here(in, out);
    else if (kind == DETECT) detect_here(out);
  }
  TerminateProcess(GetCurrentProcess(), 0);
}

std::expected<std::string, ScriptRunFailure> run_proxy_script(const std::string& script, const std::string& url,
                                                               Clock::time_point deadline) {
  // The child refuses a longer address and answers at once, but its answer waits on this side's
  // write, which waits on the child reading the rest: the run would only end at the deadline, as
  // if the script had never answered.
  if (url.size() > MAX_FIELD_BYTES) return std::unexpected(ScriptRunFailure::Failed);
  std::string request(1, RUN_SCRIPT);
  append_field(request, url);
  append_field(request, script);
  auto answer = ask_child(request, deadline);
  if (!answer) return std::unexpected(answer.error());
  if (answer->kind == ANSWERED) return std::move(answer->text);
  if (answer->kind == BAD_ANSWER) return std::unexpected(ScriptRunFailure::BadAnswer);
  return std::unexpected(ScriptRunFailure::Failed);
}

std::expected<std::optional<std::string>, ScriptRunFailure> detect_proxy_script_address(Clock::time_point deadline) {
  auto answer = ask_child(std::string(1, DETECT), deadline);
  if (!answer) return std::unexpected(answer.error());
  if (answer->kind == NONE_FOUND) return std::nullopt;
  if (answer->kind == ANSWERED && !answer->text.empty()) return std::optional<std::string>(std::move(answer->text));
  return std::unexpected(ScriptRunFailure::Failed);
}

}  // namespace vyre::win32

#endif  // _WIN32
