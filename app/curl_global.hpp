// libcurl's process-wide set-up (on Windows, Winsock and Schannel's too), made once before the
// first transfer. libcurl would otherwise make it inside the first transfer, and that is not safe
// while another thread does the same.
// Thread-safety: safe from any thread.
#pragma once

namespace vyre {

void initialize_curl_once();

}  // namespace vyre
