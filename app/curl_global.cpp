/*
 * Runs libcurl's global set-up at most once, however many threads call.
 */
#include "app/curl_global.hpp"

#include <curl/curl.h>

#include <mutex>

namespace vyre {

void initialize_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace vyre
