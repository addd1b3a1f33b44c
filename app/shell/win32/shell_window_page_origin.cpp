// The main window's answers on the page's own origin: every request of the origin answered
// from the embedded assets, the answer made ahead of time for one that cannot be made, and the
// web view closed rather than a request left to go on to the network.
#include <shlwapi.h>

#include <optional>
#include <string>

#include "app/platform/win32_text.hpp"
#include "app/shell/page_asset_server.hpp"
#include "app/shell/page_navigation.hpp"
#include "app/shell/win32/com_error.hpp"
#include "app/shell/win32/engine_text.hpp"
#include "app/shell/win32/shell_window.hpp"

namespace vyre::win32 {

// --- the page's own origin ----------------------------------------------------------------

void ShellWindow::serve(ICoreWebView2WebResourceRequestedEventArgs* args, std::uint64_t generation) {
  // No request of the page's origin may go unanswered: the engine would send it on to the
  // network, where any local program listening on the loopback address could answer as the page
  // and reach the back end. Failing all else, the request is held by a deferral that is never
  // completed, and the web view is closed once the engine's call has returned.
  ComPtr<ICoreWebView2Deferral> deferral;
  if (!is_current(generation)) {
    // A request of a web view that is gone: held until the engine's call has returned.
    if (SUCCEEDED(args->GetDeferral(deferral.put())) && deferral) queue_->post([deferral] {});
    return;
  }
  if (auto reply = asset_response(args); reply && SUCCEEDED(args->put_Response(reply.get()))) return;
  const HRESULT answered = fallback_response_ ? args->put_Response(fallback_response_.get()) : E_POINTER;
  if (SUCCEEDED(answered)) return;
  const std::string reason = "无法应答页面请求: " + hresult_text(answered);
  if (FAILED(args->GetDeferral(deferral.put())) || !deferral) {
    // Without a deferral, only closing the web view inside the engine's call keeps the request.
    close_web_view();
    queue_->post([this, reason] { say_serving_failure(reason); });
    return;
  }
  // The deferral is let go only once the web view is closed.
  queue_->post([this, generation, deferral, reason] {
    if (!is_current(generation)) return;
    close_web_view();
    say_serving_failure(reason);
  });
}

ComPtr<ICoreWebView2WebResourceResponse> ShellWindow::asset_response(
    ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  EngineText uri;
  std::optional<std::string> path;
  if (SUCCEEDED(args->get_Request(request.put())) && request && SUCCEEDED(request->get_Uri(uri.put()))) {
    // The filter admits the page's origin only; anything else gets the "not found" answer.
    path = page_request_path(narrow(uri.view()), PAGE_ORIGIN);
  }
  AssetResponse response = path ? serve_page_asset(assets_, *path) : page_not_found(assets_);
  ComPtr<IStream> body = ComPtr<IStream>::attach(
      SHCreateMemStream(response.body.data(), static_cast<UINT>(response.body.size())));
  const std::wstring headers = widen(response_header_lines(response));
  ComPtr<ICoreWebView2WebResourceResponse> reply;
  if (!body || FAILED(environment_->CreateWebResourceResponse(body.get(), response.status,
                                                              response.status == 200 ? L"OK" : L"Not Found",
                                                              headers.c_str(), reply.put()))) {
    return {};
  }
  return reply;
}

HRESULT ShellWindow::make_fallback_response() {
  // The answer for a request whose own answer cannot be made: no body, with the page's policy.
  AssetResponse failure = page_not_found(assets_);
  failure.status = 500;
  failure.body.clear();
  ComPtr<IStream> empty = ComPtr<IStream>::attach(SHCreateMemStream(nullptr, 0));
  if (!empty) return E_OUTOFMEMORY;
  const std::wstring headers = widen(response_header_lines(failure));
  return environment_->CreateWebResourceResponse(empty.get(), failure.status, L"Internal Server Error",
                                                 headers.c_str(), fallback_response_.put());
}

}  // namespace vyre::win32
