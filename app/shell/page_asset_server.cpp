/*
 * Turns a request path into a response from the embedded asset table: the path becomes a table
 * key, the key's extension picks the content type, and a key with no asset gives the 404. Every
 * response, found or not, starts as the not-found one, so it carries the policy built from the
 * script hashes of /index.html.
 */
#include "app/shell/page_asset_server.hpp"

#include <array>
#include <utility>

#include "app/config/content_security_policy.hpp"

namespace vyre {

std::string asset_key_for_path(std::string_view request_path) {
  auto end = request_path.find_first_of("?#");
  std::string key{request_path.substr(0, end)};
  // Both "" and "/?x=1" (cut to "/") become "/index.html".
  if (key.empty() || key == "/") return "/index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  return key;
}

std::string_view content_type_for_key(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (auto [extension, type] : types) {
    // The first matching suffix in table order wins; "a.mjs" already matches ".js", which gives
    // the same type.
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

AssetResponse page_not_found(const AssetTable& table) {
  std::vector<std::string> hashes;
  for (const auto& hash : table.script_hashes_for_page("/index.html")) hashes.emplace_back(hash.text);
  constexpr std::string_view text = "Not found";
  return AssetResponse{.status = 404,
                       .content_type = "text/plain; charset=utf-8",
                       .body = std::vector<std::uint8_t>(text.begin(), text.end()),
                       .content_security_policy = content_security_policy(hashes)};
}

std::string response_header_lines(const AssetResponse& response) {
  return "Content-Type: " + response.content_type + "\r\nContent-Security-Policy: " +
         response.content_security_policy + "\r\n";
}

AssetResponse serve_page_asset(const AssetTable& table, std::string_view request_path) {
  // Built first, so a hit keeps this policy and replaces only status, type and body.
  AssetResponse response = page_not_found(table);
  const std::string key = asset_key_for_path(request_path);
  if (auto body = table.lookup_asset(key)) {
    response.status = 200;
    response.content_type = content_type_for_key(key);
    response.body = std::move(*body);
  }
  return response;
}

}  // namespace vyre
