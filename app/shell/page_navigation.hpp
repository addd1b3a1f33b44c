// The navigation rules every shell applies: the window shows only the page's own origin, and
// only that origin reaches the back end. The origin is the toolkit's ("vyre://localhost/" on
// WebKitGTK, "http://vyrestone.localhost/" on WebView2), always given with its closing "/".
// Pure functions: safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyre {

// Whether `uri` is an address of the page's origin. The engines hand over normalised addresses
// (lower-case scheme and host), so anything else, also a longer host or a user-info part that
// merely starts with the host's name, is another origin.
bool is_page_address(std::string_view uri, std::string_view origin);

// The request path of an address of the page's origin, with its query ("/assets/a.js?v=1"),
// or nothing for another origin.
std::optional<std::string> page_request_path(std::string_view uri, std::string_view origin);

}  // namespace vyre
