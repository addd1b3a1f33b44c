// What a libcurl transfer of ours takes from its platform besides its address: the proxy it goes
// through and, on Windows, how Schannel treats a certificate's revocation. On Linux libcurl reads
// the proxy environment variables itself (http_proxy, https_proxy, ALL_PROXY, NO_PROXY), that
// platform's convention; on Windows the system's settings alone decide
// (app/platform/system_proxy_win32), and the environment is never consulted.
// Thread-safety: each call sets options on the caller's own handle; safe from any thread.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <expected>
#include <string>

namespace vyre {

// The proxy for `url` as the platform names it. On Windows the look-up counts against
// `time_limit`; it fails with the text to show when the settings lead to a configuration script
// that cannot be used and name no proxy beside it (system_proxy_win32.hpp). A
// proxy the settings name but that cannot be read is handed to libcurl as written, so the
// transfer fails in libcurl's words, as the Linux form does for the same value in its variable,
// and never goes direct.
std::expected<void, std::string> use_platform_proxy(CURL* transfer, const std::string& url,
                                                    std::chrono::milliseconds time_limit);

// Straight to the address, whatever the platform names.
void use_no_proxy(CURL* transfer);

// On Windows a certificate's revocation is not looked up, as Windows' own HTTP stack and the
// Linux form do: Schannel's look-up would run outside the transfer's deadline.
void use_platform_tls_options(CURL* transfer);

}  // namespace vyre
