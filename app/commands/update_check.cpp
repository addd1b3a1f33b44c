#include "app/commands/update_check.hpp"

#include "app/ascii_text.hpp"

#include <memory>
#include <optional>
#include <string_view>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "app/commands/json_writer.hpp"
#include "app/config/package_info.hpp"
#include "app/config/update_settings.hpp"

namespace vyre {
namespace {

bool is_loopback_http(std::string_view url) {
  return starts_with_ascii_nocase(url, "http://127.0.0.1:") || starts_with_ascii_nocase(url, "http://127.0.0.1/");
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Download {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  const std::size_t n = size * count;
  if (download->body.size() + n > download->limit) {
    download->too_large = true;
    return 0;  // ends the transfer
  }
  download->body.append(data, n);
  return n;
}

// Base64 text to bytes; nothing when it is not whole, padded base64.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0 || text.size() > (1 << 20)) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

}  // namespace

bool is_minisign_public_key(std::string_view pubkey) {
  const auto file = decode_base64(pubkey);
  if (!file) return false;
  std::string_view text = *file;
  if (text.ends_with('\n')) text.remove_suffix(1);
  const std::size_t cut = text.find('\n');
  if (cut == std::string_view::npos) return false;
  const std::string_view comment = text.substr(0, cut);
  const std::string_view line = text.substr(cut + 1);
  if (!comment.starts_with("untrusted comment: ") || line.find('\n') != std::string_view::npos) return false;
  // "Ed" (the signature algorithm), the 8-byte key id, the 32-byte Ed25519 public key.
  const auto key = decode_base64(line);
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
    if (result) return result;
    last_error = std::move(result.error());
  }
  return std::unexpected(last_error);
}

std::expected<std::optional<UpdateInfo>, std::string> UpdateChecker::check_endpoint(
    const std::string& url) const {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("无法初始化网络连接"));
  const bool plain_http = settings_.allow_loopback_http && is_loopback_http(url);
  const char* protocols = plain_http ? "http" : "https";
  Download download;
  download.limit = settings_.max_manifest_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string agent = "Vyrestone/" + settings_.current_version;

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob extra_ca{};
  if (!settings_.ca_certificates_pem.empty()) {
    extra_ca = curl_blob{.data = const_cast<char*>(settings_.ca_certificates_pem.data()),
                         .len = settings_.ca_certificates_pem.size(),
                         .flags = CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &extra_ca);
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings_.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(settings_.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings_.max_manifest_bytes));
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &download);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  struct curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  const CURLcode code = curl_easy_perform(h);
  if (download.too_large) return std::unexpected(std::string("更新清单过大"));
  if (code != CURLE_OK) {
    const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return std::unexpected("无法连接更新服务器（" + detail + "）");
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status == 204) return std::nullopt;  // the server's way of saying "nothing newer"
  if (status < 200 || status >= 300)
    return std::unexpected("更新服务器返回状态 " + std::to_string(status));
  return evaluate_manifest(download.body);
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
    if (!platforms->is_object() || !platforms->contains(settings_.target))
      return std::unexpected("更新清单未提供平台 " + settings_.target);
  } else if (!manifest.contains("url")) {
    return std::unexpected(std::string("更新清单未提供下载地址"));
  }

  if (compare_semver(*offered, current_) != std::strong_ordering::greater) return std::nullopt;
  UpdateInfo info;
  info.version = version;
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
  UpdateCheckConfig config;
  config.endpoints = {std::string(UPDATE_SETTINGS.endpoint)};
  config.pubkey = std::string(UPDATE_SETTINGS.pubkey);
  config.current_version = std::string(PACKAGE_INFO.version);
  config.target = std::string(UPDATE_SETTINGS.target);
  return config;
}

}  // namespace vyre
