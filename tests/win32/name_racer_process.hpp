// The second process of the rename race tests: name_racer, built beside the test program, moving
// one name onto another and back until stopped.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace vyre::test {

// Moves `from` onto `to` and back from its first try until finish(); `mode` says which moves
// replace what is at their name (see name_racer.cpp): both by default. A paced racer makes only
// the tries allow() hands out, however fast it could go.
class NameRacer {
 public:
  enum class Pace { Free, Paced };

  NameRacer(const std::filesystem::path& from, const std::filesystem::path& to, const wchar_t* mode = L"both",
            Pace pace = Pace::Free) {
    const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    const std::wstring started_name = L"vyre-racer-started-" + tag;
    const std::wstring stop_name = L"vyre-racer-stop-" + tag;
    const std::wstring pace_name = L"vyre-racer-pace-" + tag;
    started_ = CreateEventW(nullptr, TRUE, FALSE, started_name.c_str());
    stop_ = CreateEventW(nullptr, TRUE, FALSE, stop_name.c_str());
    if (pace == Pace::Paced) pace_ = CreateSemaphoreW(nullptr, 0, LONG_MAX, pace_name.c_str());
    std::wstring self(MAX_PATH, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const std::wstring program = self.substr(0, self.find_last_of(L'\\') + 1) + L"name_racer.exe";
    std::wstring line = L"name_racer \"" + from.wstring() + L"\" \"" + to.wstring() + L"\" " + started_name + L" " + stop_name + L" " + mode;
    if (pace == Pace::Paced) line += L" " + pace_name;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (started_ != nullptr && stop_ != nullptr && (pace == Pace::Free || pace_ != nullptr) &&
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_)) {
      CloseHandle(process_.hThread);
    }
  }
  NameRacer(const NameRacer&) = delete;
  NameRacer& operator=(const NameRacer&) = delete;
  ~NameRacer() {
    (void)finish();
    if (started_ != nullptr) CloseHandle(started_);
    if (stop_ != nullptr) CloseHandle(stop_);
    if (pace_ != nullptr) CloseHandle(pace_);
  }

  // Lets a paced racer make `tries` more tries.
  void allow(LONG tries) {
    if (pace_ != nullptr) ReleaseSemaphore(pace_, tries, nullptr);
  }

  // True once the racer has made its first try; false when it ended or never ran.
  bool racing() const {
    if (process_.hProcess == nullptr) return false;
    const HANDLE either[] = {started_, process_.hProcess};
    return WaitForMultipleObjects(2, either, FALSE, 120'000) == WAIT_OBJECT_0;
  }

  // Stops the racer and waits for it to end; its exit code.
  DWORD finish() {
    if (process_.hProcess == nullptr) return exit_code_;
    SetEvent(stop_);
    WaitForSingleObject(process_.hProcess, INFINITE);
    GetExitCodeProcess(process_.hProcess, &exit_code_);
    CloseHandle(process_.hProcess);
    process_.hProcess = nullptr;
    return exit_code_;
  }

 private:
  HANDLE started_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE pace_ = nullptr;
  PROCESS_INFORMATION process_{};
  DWORD exit_code_ = 2;
};

}  // namespace vyre::test
