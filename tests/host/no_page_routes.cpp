// Page routes for builds without the desktop shell (the sanitizer flavour): no page is
// embedded, so every page path is left to the host's 404.
#include "page_routes.hpp"

namespace vyre::host {

std::optional<HttpResponse> serve_page_asset(std::string_view, std::string_view) { return std::nullopt; }

}  // namespace vyre::host
