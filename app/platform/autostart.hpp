// Autostart: starting the application when the user logs in (an XDG autostart entry on Linux,
// the Run key on Windows). The entry starts the executable with no arguments.
// Thread-safety: implementations must be safe to call from any thread; callers do not call
// enable and disable concurrently.
#pragma once

#include <expected>
#include <string>

namespace vyre {

class Autostart {
 public:
  virtual ~Autostart() = default;

  // Whether the login entry exists and is not disabled.
  virtual std::expected<bool, std::string> is_enabled() = 0;

  // Writes (or rewrites) the login entry for the running executable.
  virtual std::expected<void, std::string> enable() = 0;

  // Removes the login entry; removing an absent entry is not an error.
  virtual std::expected<void, std::string> disable() = 0;
};

}  // namespace vyre
