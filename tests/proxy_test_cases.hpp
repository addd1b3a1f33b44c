// What both forms' proxy tests hold a transfer to, whether the proxy is named in a variable
// (Linux) or in the system's settings (Windows): proxy values a user may write that cannot be
// read as a proxy, with the words a transfer through one fails with (libcurl's own; such a value
// never sends the transfer direct), and the requests of two audit uploads made with a proxy named.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vyre::test {

inline constexpr std::string_view MALFORMED_PROXY_VALUES[] = {
    "127.0.0.1:-1", ":", "[::1", "http://", "::::", "127.0.0.1:P:P", "proxy.example:port", "proxy.example:",
};

inline std::string malformed_proxy_text(std::string_view value) {
  return "Unsupported proxy syntax in '" + std::string(value) + "'";
}

// The audit address both forms' tests upload to through the proxy, and the path of the bare
// address they upload to straight.
inline constexpr std::string_view PROXIED_AUDIT_URL = "http://audit.example.test/in/box";
inline constexpr std::string_view STRAIGHT_AUDIT_PATH = "/in";

// What the proxy and the server of the bare address were sent: the URL's request in the absolute
// form a proxy routes, the bare address's as typed, straight to its host.
inline void expect_proxied_and_straight(const std::vector<std::string>& proxied,
                                        const std::vector<std::string>& straight) {
  ASSERT_EQ(proxied.size(), 1u);
  EXPECT_TRUE(proxied[0].starts_with("POST " + std::string(PROXIED_AUDIT_URL) + " HTTP/1.1\r\n")) << proxied[0];
  ASSERT_EQ(straight.size(), 1u);
  EXPECT_TRUE(straight[0].starts_with("POST " + std::string(STRAIGHT_AUDIT_PATH) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"))
      << straight[0];
}

}  // namespace vyre::test
