/*
 * Loads WebView2Loader.dll at run time and keeps its module handle together with two entry points
 * resolved from it. load is the only way to build one. A failed lookup frees the module before the
 * error is returned. The object owns the module: a move hands the handle over and leaves the
 * source null, so only one destructor frees it. runtime_version and create_environment call
 * straight through the stored pointers.
 */
#include "app/shell/win32/webview2_loader.hpp"

#include <utility>

#include "app/platform/win32_text.hpp"

namespace vyre::win32 {

std::expected<WebView2Loader, std::string> WebView2Loader::load() {
  HMODULE module = LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                                  LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return std::unexpected("找不到 WebView2Loader.dll: " + os_error_text(GetLastError()));
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  auto version = reinterpret_cast<GetVersion>(
      reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (!create || !version) {
    // Read before FreeLibrary, which may set its own last error and hide the lookup's.
    const DWORD error = GetLastError();
    FreeLibrary(module);
    return std::unexpected("WebView2Loader.dll 不完整: " + os_error_text(error));
  }
  return WebView2Loader(module, create, version);
}

WebView2Loader::WebView2Loader(WebView2Loader&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)), create_(other.create_), version_(other.version_) {}

WebView2Loader::~WebView2Loader() {
  if (module_) FreeLibrary(module_);
}

std::expected<std::wstring, HRESULT> WebView2Loader::runtime_version() const {
  LPWSTR text = nullptr;
  const HRESULT result = version_(nullptr, &text);
  if (FAILED(result) || !text) {
    // A string handed back alongside a failure is still freed.
    if (text) CoTaskMemFree(text);
    // Success with no text still becomes a failure code, so the caller never sees an empty
    // version.
    return std::unexpected(FAILED(result) ? result : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  }
  std::wstring version(text);
  CoTaskMemFree(text);
  return version;
}

HRESULT WebView2Loader::create_environment(
    const std::wstring& user_data_folder,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const {
  // Only the user data folder is chosen here; the other two arguments are passed as null.
  return create_(nullptr, user_data_folder.c_str(), nullptr, done);
}

}  // namespace vyre::win32
