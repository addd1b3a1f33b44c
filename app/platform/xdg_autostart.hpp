// Start at login on Linux: a per-user XDG autostart entry, "$XDG_CONFIG_HOME/autostart/
// Vyrestone.desktop", that starts the executable with no arguments. Never machine-wide.
// Thread-safety: each call works on the file system alone and may run on any thread; enable and
// disable are not called concurrently (the entry is replaced atomically, so a reader never sees
// half an entry).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/platform/autostart.hpp"

namespace vyre {

class XdgAutostart final : public Autostart {
 public:
  // `config_home` is the user's configuration folder ($XDG_CONFIG_HOME or ~/.config);
  // `executable` the program the entry starts.
  XdgAutostart(std::filesystem::path config_home, std::filesystem::path executable);

  std::expected<bool, std::string> is_enabled() override;
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;

  const std::filesystem::path& entry_path() const { return entry_path_; }

 private:
  std::filesystem::path entry_path_;
  std::filesystem::path executable_;
};

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; nothing when neither is set.
std::optional<std::filesystem::path> xdg_config_home();

// The Exec value of a desktop entry that runs `program` with no arguments: quoted, with the
// characters the Desktop Entry rules reserve escaped. Fails for a path no entry can carry.
std::expected<std::string, std::string> desktop_entry_exec(const std::filesystem::path& program);

}  // namespace vyre
