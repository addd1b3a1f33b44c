/*
 * Decides whether a newer release is offered. prepare checks the settings once: the current
 * version must parse, the key must be shaped like a minisign public key, and there must be at
 * least one endpoint, each HTTPS or, when allowed, loopback HTTP. check walks the endpoints in
 * order through check_endpoint, which fetches the manifest and hands a 2xx body to
 * evaluate_manifest, where its version is compared with the parsed current one.
 */
#include "app/commands/update_check.hpp"

#include "app/ascii_text.hpp"

#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands/json_writer.hpp"
#include "app/commands/manifest_fetch.hpp"
#include "app/config/package_info.hpp"
#include "app/config/update_settings.hpp"
#include "core/base64.hpp"

namespace vyre {
namespace {

bool is_loopback_http(std::string_view url) {
  return starts_with_ascii_nocase(url, "http://127.0.0.1:") || starts_with_ascii_nocase(url, "http://127.0.0.1/");
}

}  // namespace

bool is_minisign_public_key(std::string_view pubkey) {
  const auto file = base64_decode(pubkey);
  if (!file) return false;
  std::string_view text = *file;
  // One trailing newline is dropped so a file ending in "key\n" still splits into two lines; a
  // second one leaves a newline in the key line and fails below.
  if (text.ends_with('\n')) text.remove_suffix(1);
  const std::size_t cut = text.find('\n');
  if (cut == std::string_view::npos) return false;
  const std::string_view comment = text.substr(0, cut);
  const std::string_view line = text.substr(cut + 1);
  if (!comment.starts_with("untrusted comment: ") || line.find('\n') != std::string_view::npos) return false;
  // "Ed" (the signature algorithm), the 8-byte key id, the 32-byte Ed25519 public key.
  const auto key = base64_decode(line);
  // 2 + 8 + 32 = 42 bytes in all.
  return key && key->size() == 42 && key->starts_with("Ed");
}

std::expected<UpdateChecker, std::string> UpdateChecker::prepare(UpdateCheckConfig settings) {
  auto current = parse_semver(settings.current_version);
  if (!current) return std::unexpected("版本号无效：" + settings.current_version);
  if (!is_minisign_public_key(settings.pubkey)) return std::unexpected(std::string("更新公钥无效"));
  if (settings.endpoints.empty()) return std::unexpected(std::string("未配置更新地址"));
  for (const auto& url : settings.endpoints) {
    const bool https = starts_with_ascii_nocase(url, "https://") && url.size() > 8;
    if (!https && !(settings.allow_loopback_http && is_loopback_http(url)))
      return std::unexpected("更新地址必须使用 HTTPS：" + url);
  }
  return UpdateChecker(std::move(settings), std::move(*current));
}

std::expected<std::optional<UpdateInfo>, std::string> UpdateChecker::check() const {
  std::string last_error;
  for (const auto& url : settings_.endpoints) {
    auto result = check_endpoint(url);
    // Success ends the search whether it brings an update or nothing newer; only a failure moves
    // on to the next endpoint.
    if (result) return result;
    last_error = std::move(result.error());
  }
  return std::unexpected(last_error);
}

std::expected<std::optional<UpdateInfo>, std::string> UpdateChecker::check_endpoint(
    const std::string& url) const {
  // The same loopback test as prepare, so a loopback URL accepted there is fetched here without
  // TLS.
  const bool plain_http = settings_.allow_loopback_http && is_loopback_http(url);
  auto reply = fetch_manifest(url, settings_, plain_http);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const long status = reply->status;
  if (status == 204) return std::nullopt;  // the server's way of saying "nothing newer"
  // Any other 2xx reads the body; e.g. 301 or 500 becomes an error and check tries the next
  // endpoint.
  if (status < 200 || status >= 300)
    return std::unexpected("更新服务器返回状态 " + std::to_string(status));
  return evaluate_manifest(reply->body);
}

std::expected<std::optional<UpdateInfo>, std::string> UpdateChecker::evaluate_manifest(
    const std::string& body) const {
  const auto manifest = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (manifest.is_discarded() || !manifest.is_object())
    return std::unexpected(std::string("更新清单不是有效的 JSON"));
  const auto version_it = manifest.find("version");
  if (version_it == manifest.end() || !version_it->is_string())
    return std::unexpected(std::string("更新清单缺少版本号"));
  const std::string version = version_it->get<std::string>();
  const auto offered = parse_semver(version);
  if (!offered) return std::unexpected("更新清单的版本号无效：" + version);

  // A release must name this platform's package, either in `platforms` or at the top level.
  if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    // When platforms is present it alone decides: a top-level url does not make up for a missing
    // target.
    if (!platforms->is_object() || !platforms->contains(settings_.target))
      return std::unexpected("更新清单未提供平台 " + settings_.target);
  } else if (!manifest.contains("url")) {
    return std::unexpected(std::string("更新清单未提供下载地址"));
  }

  // An equal or older version, e.g. 1.4.0 against 1.4.0, gives nothing, but only after the
  // manifest has passed every check above.
  if (compare_semver(*offered, current_) != std::strong_ordering::greater) return std::nullopt;
  UpdateInfo info;
  info.version = version;
  // A missing or non-string notes field leaves notes empty.
  if (const auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string())
    info.notes = notes->get<std::string>();
  return info;
}

void write_update_info_json(const UpdateInfo& info, std::string& out) {
  out += '{';
  append_json_key(out, "version");
  append_json_text(out, info.version);
  out += ',';
  append_json_key(out, "notes");
  append_json_text(out, info.notes);
  out += '}';
}

UpdateCheckConfig product_update_check_config() {
  // Loopback HTTP and extra certificates stay off, and the timeouts and size limit keep their
  // defaults.
  UpdateCheckConfig config;
  config.endpoints = {std::string(UPDATE_SETTINGS.endpoint)};
  config.pubkey = std::string(UPDATE_SETTINGS.pubkey);
  config.current_version = std::string(PACKAGE_INFO.version);
  config.target = std::string(UPDATE_SETTINGS.target);
  return config;
}

}  // namespace vyre
