// Maps a request path of the page's origin to an embedded asset, its content type and the
// content security policy. Stateless over a read-only table: safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/shell/asset_table.hpp"

namespace vyre {

struct AssetResponse {
  int status;  // 200 or 404
  std::string content_type;
  std::vector<std::uint8_t> body;
  std::string content_security_policy;
};

// The table key for a request path: query and fragment dropped, "/" meaning "/index.html".
std::string asset_key_for_path(std::string_view request_path);

// Content type by the key's extension; unknown ones are served as opaque bytes.
std::string_view content_type_for_key(std::string_view key);

// The "not found" response (404, plain text, with the page's policy).
AssetResponse page_not_found(const AssetTable& table);

// The response's headers as HTTP header lines, each ended by CRLF: its content type and the
// page's policy, the headers every shell sends with an asset.
std::string response_header_lines(const AssetResponse& response);

// The response for a request path. Every response carries the page's policy, so an asset
// opened on its own is held to the same rules as the page.
AssetResponse serve_page_asset(const AssetTable& table, std::string_view request_path);

}  // namespace vyre
