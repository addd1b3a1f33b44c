// A proxy configuration script read by us (proxy_script_fetch_win32) and handed on to WinHTTP,
// for a WinHttpGetProxyForUrl that fetches a script itself without holding the read to a size or
// a time (Wine's reads an endless script until memory runs out): ProxyScriptRelay serves the
// script to one connection on the loopback interface, since WinHTTP takes a script only by its
// address.
// Thread-safety: each call and each relay stands alone; a relay belongs to one thread.
#pragma once
#ifdef _WIN32

#include <winsock2.h>

#include <string>
#include <thread>

namespace vyre::win32 {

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
