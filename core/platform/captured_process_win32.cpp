// The child is started with an attribute list naming the only handles it inherits. Without one,
// every inheritable handle of this process would reach it, among them the ends of pipes another
// thread is just handing to a child of its own; a child holding such a write end would keep
// that thread's read from ever ending.
#ifdef _WIN32

#include <windows.h>

#include <cstdint>
#include <memory>

#include "core/platform/captured_process_win32.hpp"
#include "core/platform/command_line_win32.hpp"

namespace vyre {
namespace {

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// A process attribute list that names the handles a child inherits; the handles must stay
// open until the child has been created.
class InheritedHandleList {
 public:
  InheritedHandleList(HANDLE first, HANDLE second) : handles_{first, second} {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return;
    storage_ = std::make_unique<std::uint64_t[]>((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    ready_ = UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_, sizeof handles_,
                                       nullptr, nullptr) != FALSE;
  }
  InheritedHandleList(const InheritedHandleList&) = delete;
  InheritedHandleList& operator=(const InheritedHandleList&) = delete;
  ~InheritedHandleList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  // Nothing when the list could not be made: the child is then not started at all.
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return ready_ ? list_ : nullptr; }

 private:
  HANDLE handles_[2];  // read by the system when the child is created
  std::unique_ptr<std::uint64_t[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ready_ = false;
};

}  // namespace

std::optional<std::string> run_captured(const std::wstring& program, const std::vector<std::wstring>& args) {
  if (program.empty()) return std::nullopt;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  OwnedHandle read_end;
  OwnedHandle write_end;
  if (!CreatePipe(read_end.out(), write_end.out(), &inheritable, 0)) return std::nullopt;
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  // An input of the child's own: this process's input may be absent, not inheritable, or a
  // pipe the child must not take bytes from.
  OwnedHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                OPEN_EXISTING, 0, nullptr));
  if (input.get() == nullptr) return std::nullopt;

  PROCESS_INFORMATION pi{};
  {
    const InheritedHandleList inherited(write_end.get(), input.get());
    if (inherited.get() == nullptr) return std::nullopt;
    std::wstring line = windows_command_line(program, args);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdOutput = write_end.get();
    si.StartupInfo.hStdError = write_end.get();
    si.StartupInfo.hStdInput = input.get();
    si.lpAttributeList = inherited.get();
    const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                        &si.StartupInfo, &pi);
    // The child holds its own copies now: the read below ends when the child's write end goes.
    write_end.reset();
    input.reset();
    if (!started) return std::nullopt;
  }
  const OwnedHandle process(pi.hProcess);
  const OwnedHandle thread(pi.hThread);
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read_end.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  WaitForSingleObject(process.get(), INFINITE);
  return out;
}

}  // namespace vyre

#endif  // _WIN32
