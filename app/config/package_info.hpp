// The application's identity, fixed at build time. Constant data: safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/config/version.hpp"

namespace vyre {

struct SemanticVersion {
  std::uint32_t major;
  std::uint32_t minor;
  std::uint32_t patch;
};

struct PackageInfo {
  std::string_view product_name;
  std::string_view version;
  SemanticVersion semantic_version;
  std::string_view identifier;
  std::string_view description;
  std::string_view package_name;
};

// The start-at-login entry is named after product_name; the data folder after identifier.
inline constexpr PackageInfo PACKAGE_INFO{
    .product_name = "Vyrestone",
    .version = VYRE_VERSION_TEXT,
    .semantic_version = {VYRE_VERSION_MAJOR, VYRE_VERSION_MINOR, VYRE_VERSION_PATCH},
    .identifier = "com.tolvek.vyrestone",
    .description = "Vyrestone - AES-256 文件加密保险箱",
    .package_name = "vyrestone",
};

}  // namespace vyre
