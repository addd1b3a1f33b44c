// A proxy configuration script read by us and handed on to WinHTTP, for a WinHttpGetProxyForUrl
// that fetches a script itself without holding the read to a size or a time (Wine's reads an
// endless script until memory runs out). fetch_proxy_script reads it within a cap and a deadline;
// ProxyScriptRelay serves what was read to one connection on the loopback interface, since
// WinHTTP takes a script only by its address.
// Thread-safety: each call and each relay stands alone; a relay belongs to one thread.
#pragma once
#ifdef _WIN32

#include <winsock2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace vyre::win32 {

// The most of a configuration script that is read; a longer one is not used.
inline constexpr std::size_t MAX_PROXY_SCRIPT_BYTES = 1 << 20;

// The script at `address` (http:// or https://), read directly (no proxy) with status 200, in full
// by `deadline`; nullopt otherwise, or when it is longer than MAX_PROXY_SCRIPT_BYTES.
std::optional<std::string> fetch_proxy_script(const std::wstring& address,
                                              std::chrono::steady_clock::time_point deadline);

class ProxyScriptRelay {
 public:
  explicit ProxyScriptRelay(std::string script);
  ~ProxyScriptRelay();
  ProxyScriptRelay(const ProxyScriptRelay&) = delete;
  ProxyScriptRelay& operator=(const ProxyScriptRelay&) = delete;

  // "http://127.0.0.1:{port}/proxy.pac"; empty when no listening socket could be had.
  const std::wstring& address() const { return address_; }

 private:
  void serve();

  std::string script_;
  bool started_ = false;
  SOCKET listener_ = INVALID_SOCKET;
  std::wstring address_;
  std::thread thread_;
};

}  // namespace vyre::win32

#endif  // _WIN32
