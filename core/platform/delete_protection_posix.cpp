// POSIX has no per-user "deny delete" entry on a file (deleting is a right on the folder),
// so the protection is a documented no-op here; the account name comes from the user database.
#ifndef _WIN32

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "core/platform/delete_protection.hpp"

namespace vyre {

std::optional<std::string> current_user_name() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  std::string name = found->pw_name ? found->pw_name : "";
  if (name.empty()) return std::nullopt;
  return name;
}

void protect_from_delete(const std::filesystem::path&) {}

void allow_delete(const std::filesystem::path&) {}

}  // namespace vyre

#endif  // !_WIN32
