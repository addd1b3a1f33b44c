// Serving the page from the test host: the one place where the host answers requests for the
// page and its assets, so a real browser can load the real page against the real back end.
// Thread-safety: called on connection threads, several at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyre::host {

// One answer of the host, before the HTTP server writes it.
struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The answer for a GET of `path` (without its query), or nothing for a path that is not part of
// the page. `token` is the host's token, for links the page must carry back.
std::optional<HttpResponse> serve_page_asset(std::string_view path, std::string_view token);

}  // namespace vyre::host
