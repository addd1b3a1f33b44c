// The update settings of the application configuration: where the update check looks for the
// maker's release manifest, the public key that release packages are signed against, and the
// platform key this build asks the manifest for. Constant data: safe from any thread.
#pragma once

#include <string_view>

namespace vyre {

struct UpdateSettings {
  std::string_view endpoint;  // HTTPS only
  // Base64 of a two-line minisign public-key file (a comment naming the key id, then the key).
  // Handed to the update checker with the endpoint; nothing installs a release yet.
  std::string_view pubkey;
  std::string_view target;  // this build's key in the manifest's `platforms`
};

inline constexpr UpdateSettings UPDATE_SETTINGS{
    .endpoint = "https://vyrestone.tolvek.com/downloads/vyrestone/latest.json",
    .pubkey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjRDOTkwMDM5RUQzNkRCNApSV1MwYmRPZUE1REpa"
              "Q0tOMnp5MkdsUjBmN0p4MFJ2aTJDYlZlei9HS3RySWFXMnlVQlFNOGxpawo=",
#ifdef _WIN32
    .target = "windows-x86_64",
#else
    .target = "linux-x86_64",
#endif
};

}  // namespace vyre
