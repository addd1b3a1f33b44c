#include "app/platform/xdg_autostart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "app/commands/text_format.hpp"
#include "app/config/package_info.hpp"

namespace vyre {
namespace fs = std::filesystem;
namespace {

std::string error_code_text(const std::error_code& ec) { return os_error_text(ec.value()); }

// A key's value in the [Desktop Entry] group, trimmed of blanks around "=".
std::optional<std::string> entry_value(const std::string& text, std::string_view key) {
  std::size_t pos = 0;
  bool in_entry_group = false;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line{text.data() + pos, end - pos};
    pos = end + 1;
    if (line.starts_with('[')) {
      in_entry_group = line.starts_with("[Desktop Entry]");
      continue;
    }
    if (!in_entry_group || !line.starts_with(key)) continue;
    auto rest = line.substr(key.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (!rest.starts_with('=')) continue;
    rest.remove_prefix(1);
    while (!rest.empty() && (rest.front() == ' ')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.remove_suffix(1);
    return std::string(rest);
  }
  return std::nullopt;
}

// Writes the whole file beside its final name, flushes it and renames it into place, so the
// entry is either the old one or the complete new one.
std::expected<void, std::string> write_file_atomically(const fs::path& path,
                                                       const std::string& text) {
  const fs::path temp = path.string() + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(os_error_text(code));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(code));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(code));
  }
  return {};
}

}  // namespace

XdgAutostart::XdgAutostart(fs::path config_home, fs::path executable)
    : entry_path_(std::move(config_home) / "autostart" /
                  (std::string(PACKAGE_INFO.product_name) + ".desktop")),
      executable_(std::move(executable)) {}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
  std::error_code ec;
  if (!fs::is_regular_file(entry_path_, ec)) {
    // No entry can exist under a missing folder or under a file in the folder's place.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
      return std::unexpected(error_code_text(ec));
    }
    return false;
  }
  std::ifstream in(entry_path_, std::ios::binary);
  if (!in) return std::unexpected(os_error_text(errno));
  std::string text{std::istreambuf_iterator<char>(in), {}};
  // The two ways desktops switch an entry off without deleting it.
  if (entry_value(text, "Hidden") == "true") return false;
  if (entry_value(text, "X-GNOME-Autostart-enabled") == "false") return false;
  return true;
}

std::expected<void, std::string> XdgAutostart::enable() {
  auto exec = desktop_entry_exec(executable_);
  if (!exec) return std::unexpected(exec.error());
  std::error_code ec;
  fs::create_directories(entry_path_.parent_path(), ec);
  if (ec) return std::unexpected(error_code_text(ec));
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + std::string(PACKAGE_INFO.product_name) + "\n";
  text += "Comment=" + std::string(PACKAGE_INFO.description) + "\n";
  text += "Exec=" + *exec + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return write_file_atomically(entry_path_, text);
}

std::expected<void, std::string> XdgAutostart::disable() {
  std::error_code ec;
  fs::remove(entry_path_, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(error_code_text(ec));
  return {};
}

std::optional<fs::path> xdg_config_home() {
  // Relative values are invalid by the base directory rules and are ignored.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    return fs::path(config);
  }
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return fs::path(home) / ".config";
  }
  return std::nullopt;
}

std::expected<std::string, std::string> desktop_entry_exec(const fs::path& program) {
  const std::string path = program.string();
  if (path.empty() || path.front() != '/') {
    return std::unexpected("the program path is not absolute: " + path);
  }
  std::string exec = "\"";
  for (char c : path) {
    switch (c) {
      case '\n':
      case '\r':
      case '\t':
        return std::unexpected("the program path cannot be written to a desktop entry: " + path);
      // Inside a quoted argument these four take a backslash, and every backslash is doubled
      // again because the value itself is an escaped string.
      case '"':
      case '`':
      case '$':
        exec += "\\\\";
        exec += c;
        break;
      case '\\':
        exec += "\\\\\\\\";
        break;
      case '%':
        exec += "%%";
        break;
      default:
        exec += c;
    }
  }
  exec += '"';
  return exec;
}

}  // namespace vyre
