/*
 * Tests an address against the slash-ended page origin and cuts its request path.
 */
#include "app/shell/page_navigation.hpp"

namespace vyre {

bool is_page_address(std::string_view uri, std::string_view origin) {
  return !origin.empty() && origin.back() == '/' && uri.starts_with(origin);
}

std::optional<std::string> page_request_path(std::string_view uri, std::string_view origin) {
  if (!is_page_address(uri, origin)) return std::nullopt;
  // Keeps the origin's last "/", so ".../a.js" gives "/a.js".
  return std::string(uri.substr(origin.size() - 1));
}

}  // namespace vyre
