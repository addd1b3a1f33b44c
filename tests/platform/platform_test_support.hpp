// Test support for the platform layer's interface tests, which build for Linux and for Windows
// (run there under Wine): a temporary folder, whole-file helpers and UTF-8 literals, all through
// the standard library so the same test source serves both systems. Single-threaded use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <span>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vyre::test {

// UTF-8 text from a u8 literal, as the page and the vault carry it.
inline std::string utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

// The bytes of a text, viewed in place.
inline std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class ScratchDir {
 public:
  ScratchDir() {
    std::random_device entropy;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 16; ++attempt) {
      auto candidate = base / ("vyre-platform-" + std::to_string(entropy()) + std::to_string(entropy()));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) {
        path_ = std::move(candidate);
        return;
      }
    }
    throw std::runtime_error("no temporary folder could be made");
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("test file not written");
}

// Nothing for a file that cannot be opened; read in blocks, not a character at a time.
inline std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  return std::move(bytes).str();
}

// How many names a folder holds.
inline std::size_t entry_count(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// True when the name itself is a link (the standard library cannot tell on Windows).
inline bool is_link(const std::filesystem::path& path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
#endif
}

// A symbolic link, or the reason the system would not make one (Wine and unprivileged Windows
// accounts may refuse). On Windows the standard library makes none, so the system is asked.
inline std::error_code try_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                                   bool to_folder) {
  std::error_code ec;
#ifdef _WIN32
  constexpr DWORD ALLOW_UNPRIVILEGED_CREATE = 0x2;
  const DWORD flags = (to_folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | ALLOW_UNPRIVILEGED_CREATE;
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
  }
#else
  if (to_folder) {
    std::filesystem::create_directory_symlink(target, link, ec);
  } else {
    std::filesystem::create_symlink(target, link, ec);
  }
  if (ec) return ec;
#endif
  // Wine's CreateSymbolicLinkW answers success and makes nothing.
  if (!is_link(link)) {
    return std::make_error_code(std::errc::function_not_supported);
  }
  return {};
}

}  // namespace vyre::test
