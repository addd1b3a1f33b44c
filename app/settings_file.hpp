// The settings file's load and store without the in-process settings-file lock, for callers that
// already hold it around a whole read-modify-write cycle.
// Thread-safety: the caller holds AppContext::settings_file_mutex.
#pragma once

#include <expected>
#include <string>

#include "app/settings.hpp"

namespace vyre {

Settings load_settings_unlocked(const AppContext& app) noexcept;
std::expected<void, std::string> store_settings_unlocked(const AppContext& app, const Settings& settings);

}  // namespace vyre
