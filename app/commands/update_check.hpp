// UpdateChecker: asks the maker's release manifest whether a release newer than the running
// program is offered. It only reports; nothing is downloaded or installed.
// Thread-safety: a prepared checker is immutable; check() may run on several threads at once,
// each call with its own connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/semver.hpp"

namespace vyre {

struct UpdateCheckConfig {
  std::vector<std::string> endpoints;  // manifest URLs, tried in order
  std::string pubkey;                  // release signing key (minisign, base64); for a future installer
  std::string current_version;         // the program's own version, a semantic version
  std::string target = "windows-x86_64";  // platform key in the manifest's `platforms`
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds total_timeout{30};
  std::size_t max_manifest_bytes = 1 << 20;
  // Tests only: lets endpoints on 127.0.0.1 use plain HTTP. The product leaves it off, so
  // every manifest is fetched over verified HTTPS and redirects may not leave HTTPS.
  bool allow_loopback_http = false;
  // Tests only: PEM certificates to trust for HTTPS. The product leaves it empty and trusts
  // the system's store alone.
  std::string ca_certificates_pem;
};

// `UpdateInfo`: the newer release offered.
struct UpdateInfo {
  std::string version;
  std::string notes;  // "" when the release has none
};

class UpdateChecker {
 public:
  // Fails with a text when the settings cannot make a check (no endpoint, an endpoint that is
  // not an HTTPS URL, a current version that is not a semantic version, a public key that is
  // not a minisign public key).
  static std::expected<UpdateChecker, std::string> prepare(UpdateCheckConfig settings);

  // Nothing when no newer release is offered. Fails with a text when no endpoint gave a valid
  // manifest (the last endpoint's failure).
  std::expected<std::optional<UpdateInfo>, std::string> check() const;

  // Reads a manifest body; exposed for tests.
  std::expected<std::optional<UpdateInfo>, std::string> evaluate_manifest(
      const std::string& body) const;

 private:
  UpdateChecker(UpdateCheckConfig settings, SemVer current)
      : settings_(std::move(settings)), current_(std::move(current)) {}
  std::expected<std::optional<UpdateInfo>, std::string> check_endpoint(
      const std::string& url) const;

  UpdateCheckConfig settings_;
  SemVer current_;
};

void write_update_info_json(const UpdateInfo& info, std::string& out);

// Whether `pubkey` is the base64 of a minisign public-key file: a comment line, then the key
// line (base64 of "Ed", an 8-byte key id and a 32-byte Ed25519 key).
bool is_minisign_public_key(std::string_view pubkey);

// The product's check: the configured manifest endpoint over HTTPS, the release public key,
// the program's own version and this build's platform. The desktop shell puts this, and only
// this, in CommandContext::update_check.
UpdateCheckConfig product_update_check_config();

}  // namespace vyre
