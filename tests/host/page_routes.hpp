// Serving the page from the test host: the one place where the host answers requests for the
// page and its assets, so a real browser can load the real page against the real back end.
// Thread-safety: called on connection threads, several at once.
#pragma once

#include <optional>
#include <string_view>

#include "http_server.hpp"

namespace vyre::host {

// The answer for a GET of `path` (without its query), or nothing for a path that is not part of
// the page. `token` is the host's token, for links the page must carry back.
std::optional<HttpResponse> serve_page_asset(std::string_view path, std::string_view token);

}  // namespace vyre::host
