// Proxy values a user may write that cannot be read as a proxy, and the words a transfer through
// one fails with (libcurl's own) on both forms: on Linux in a proxy variable, on Windows in the
// system's settings. Such a value never sends the transfer direct.
#pragma once

#include <string>
#include <string_view>

namespace vyre::test {

inline constexpr std::string_view MALFORMED_PROXY_VALUES[] = {
    "127.0.0.1:-1", ":", "[::1", "http://", "::::", "127.0.0.1:P:P", "proxy.example:port", "proxy.example:",
};

inline std::string malformed_proxy_text(std::string_view value) {
  return "Unsupported proxy syntax in '" + std::string(value) + "'";
}

}  // namespace vyre::test
