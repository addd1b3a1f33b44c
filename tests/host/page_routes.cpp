#include "page_routes.hpp"

namespace vyre::host {

// The page is not served yet: every path is answered 404 by the host.
std::optional<HttpResponse> serve_page_asset(std::string_view, std::string_view) { return std::nullopt; }

}  // namespace vyre::host
