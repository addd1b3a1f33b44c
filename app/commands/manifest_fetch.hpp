// The update check's one transfer: GET a release manifest, through libcurl on both forms
// (manifest_fetch_curl.cpp).
// Thread-safety: each call has its own connection; safe from any thread.
#pragma once

#include <expected>
#include <string>

#include "app/commands/update_check.hpp"

namespace vyre {

struct ManifestReply {
  long status = 0;
  std::string body;
};

// Over verified HTTPS (or plain HTTP when `plain_http`, for tests on 127.0.0.1), following at
// most 5 redirects that keep the scheme, within the settings' time and size caps. Fails with
// "更新清单过大" or "无法连接更新服务器（{detail}）".
std::expected<ManifestReply, std::string> fetch_manifest(const std::string& url, const UpdateCheckConfig& settings,
                                                         bool plain_http);

}  // namespace vyre
