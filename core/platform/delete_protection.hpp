// Delete protection of a vault file: an access entry that denies the current user the right
// to delete it, set after creation and lifted before destruction. On Windows this runs the
// system's whoami and icacls; elsewhere there is no such mechanism and the calls do nothing.
// Safe from any thread; blocks while the helper programs run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vyre {

// The current account name as the system's whoami prints it, or nothing.
std::optional<std::string> current_user_name();

// Denies the current user the delete right on the file. Failures are not reported.
void protect_from_delete(const std::filesystem::path& path);

// Lifts what protect_from_delete set. Failures are not reported.
void allow_delete(const std::filesystem::path& path);

}  // namespace vyre
