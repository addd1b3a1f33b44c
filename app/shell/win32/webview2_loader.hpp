// The WebView2 loader (WebView2Loader.dll beside the program), loaded at run time so that the
// program starts where the WebView2 runtime is missing and can say so itself.
// Thread-safety: load once on the main thread; the functions are then callable from it.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <expected>
#include <string>

#include "WebView2.h"

namespace vyre::win32 {

class WebView2Loader {
 public:
  // Loads the loader from the program's own folder only (never the working folder or PATH).
  // Errors: "找不到 WebView2Loader.dll: {system text}", or a missing entry point.
  static std::expected<WebView2Loader, std::string> load();

  WebView2Loader(WebView2Loader&& other) noexcept;
  WebView2Loader& operator=(WebView2Loader&&) = delete;
  ~WebView2Loader();

  // The installed runtime's version, or the failure to find one (HRESULT).
  std::expected<std::wstring, HRESULT> runtime_version() const;

  // Starts creating the environment; `done` is called on this thread with the outcome.
  HRESULT create_environment(const std::wstring& user_data_folder,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const;

 private:
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
      PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

  WebView2Loader(HMODULE module, CreateEnvironment create, GetVersion version)
      : module_(module), create_(create), version_(version) {}

  HMODULE module_;
  CreateEnvironment create_;
  GetVersion version_;
};

}  // namespace vyre::win32

#endif  // _WIN32
