// Start at login on Windows: a value named after the product under the current user's
// Software\Microsoft\Windows\CurrentVersion\Run key, with its Explorer StartupApproved entry.
// Per user only: a machine-wide entry would start the program for every user of the computer.
// Thread-safety: each call works on the registry alone and may run on any thread; enable and
// disable are not called concurrently.
#pragma once
#ifdef _WIN32

#include <string>

#include "app/platform/autostart.hpp"

namespace vyre {

class RegistryAutostart final : public Autostart {
 public:
  // `executable` is the program the entry starts, as UTF-8.
  explicit RegistryAutostart(std::string executable) : executable_(std::move(executable)) {}

  std::expected<bool, std::string> is_enabled() override;
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;

 private:
  std::string executable_;
};

}  // namespace vyre

#endif  // _WIN32
