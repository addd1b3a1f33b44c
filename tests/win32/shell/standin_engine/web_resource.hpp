// The stand-in engine's web resource requests: the request the page makes, the response the
// program makes for it (its stream read back for the log), and the event arguments that carry
// both, which may be deferred.
// Thread-safety: the window's thread only.
#pragma once

#include <string>
#include <vector>

#include "deferral.hpp"
#include "engine_parts.hpp"

namespace standin {

// The request handed to the program's WebResourceRequested handlers. Its URI is fixed at
// construction, its method is always GET and it has no body.
class Request final : public Object {
 public:
  explicit Request(std::wstring uri)
      : Object("request", {STANDIN_INTERFACE(ICoreWebView2WebResourceRequest)}, &table()), uri_(std::move(uri)) {}

 private:
  static HRESULT STDMETHODCALLTYPE get_uri(void* face, LPWSTR* out) {
    // The scenario may fail get_Uri, and each call counts toward that fail directive.
    if (HRESULT failed = Scenario::get().failure("get_Uri"); FAILED(failed)) return failed;
    return put_text(out, self_of<Request>(face)->uri_);
  }
  static HRESULT STDMETHODCALLTYPE get_method(void*, LPWSTR* out) { return put_text(out, L"GET"); }
  // Reports no content stream.
  static HRESULT STDMETHODCALLTYPE get_content(void*, IStream** out) { return put_value<IStream*>(out, nullptr); }
  // Built once on first use. Every slot not set here keeps what refusing_vtable gave it.
  static const ICoreWebView2WebResourceRequestVtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2WebResourceRequestVtbl>();
      set_slot(v.get_Uri, &get_uri);
      set_slot(v.get_Method, &get_method);
      set_slot(v.get_Content, &get_content);
      return v;
    }();
    return vtable;
  }
  std::wstring uri_;
};

// A response the program puts on a request; WebView::fetch turns it into the log's response line
// through describe.
class Response final : public Object {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : Object("response", {STANDIN_INTERFACE(ICoreWebView2WebResourceResponse)}, &table()),
        content_(content), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {}

  // What the engine would send to the page: status, reason, headers and the body read back.
  std::string describe() {
    std::vector<std::uint8_t> body;
    // Reads from the stream's current position (there is no Seek first) in 64 KiB chunks until
    // Read fails or gives no bytes. Bytes returned by a failing Read are still kept. With no
    // stream the body stays empty.
    if (content_) {
      auto* stream = content_.as<IStream>();
      std::uint8_t buffer[65536];
      for (;;) {
        ULONG got = 0;
        const HRESULT read = stream->lpVtbl->Read(stream, buffer, sizeof(buffer), &got);
        body.insert(body.end(), buffer, buffer + got);
        if (FAILED(read) || got == 0) break;
      }
    }
    // Tab-separated fields: the status, the reason as given, the headers escaped so any line
    // breaks stay on one log line, then the body in hex.
    return std::to_string(status_) + "\t" + utf8(reason_) + "\t" + escaped(utf8(headers_)) + "\t" + hex(body);
  }

 private:
  static HRESULT STDMETHODCALLTYPE get_status(void* face, int* out) { return put_value(out, self_of<Response>(face)->status_); }
  // Only the status can change after construction; describe shows the last value put.
  static HRESULT STDMETHODCALLTYPE put_status(void* face, int status) {
    self_of<Response>(face)->status_ = status;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_reason(void* face, LPWSTR* out) { return put_text(out, self_of<Response>(face)->reason_); }
  static const ICoreWebView2WebResourceResponseVtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2WebResourceResponseVtbl>();
      set_slot(v.get_StatusCode, &get_status);
      set_slot(v.put_StatusCode, &put_status);
      set_slot(v.get_ReasonPhrase, &get_reason);
      return v;
    }();
    return vtable;
  }
  Unknown content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

// Listed under both the args interface and its second version, and served by one table, because
// the second version's vtable begins with the first's slots.
class ResourceRequestedArgs final : public DeferrableArgs {
 public:
  ResourceRequestedArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source)
      : DeferrableArgs("resource-requested",
                       {STANDIN_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs),
                        STANDIN_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs2)},
                       &table()),
        request_(new Request(std::move(uri))), context_(context), source_(source) {}
  // Null until a handler puts a response.
  Response* response() const { return response_.get(); }

 private:
  // Gives the same Request object on every call, after the scenario has had its chance to fail it.
  static HRESULT STDMETHODCALLTYPE get_request(void* face, ICoreWebView2WebResourceRequest** out) {
    if (HRESULT failed = Scenario::get().failure("get_Request"); FAILED(failed)) return failed;
    if (!out) return E_POINTER;
    *out = self_of<ResourceRequestedArgs>(face)->request_->give<ICoreWebView2WebResourceRequest>();
    return S_OK;
  }
  // With no response put yet, this gives null and still returns S_OK.
  static HRESULT STDMETHODCALLTYPE get_response(void* face, ICoreWebView2WebResourceResponse** out) {
    if (!out) return E_POINTER;
    auto* self = self_of<ResourceRequestedArgs>(face);
    *out = self->response_ ? self->response_->give<ICoreWebView2WebResourceResponse>() : nullptr;
    return S_OK;
  }
  // A later put replaces the earlier response. self_of reads the given interface as a Response
  // object, and that object is what describe later reads.
  static HRESULT STDMETHODCALLTYPE put_response(void* face, ICoreWebView2WebResourceResponse* response) {
    if (HRESULT failed = Scenario::get().failure("put_Response"); FAILED(failed)) return failed;
    if (!response) return E_INVALIDARG;
    self_of<ResourceRequestedArgs>(face)->response_ = Held<Response>(self_of<Response>(response));
    return S_OK;
  }
  // Deferral handling lives in DeferrableArgs; a deferral taken here is what puts the request on
  // the web view's deferred list.
  static HRESULT STDMETHODCALLTYPE get_deferral(void* face, ICoreWebView2Deferral** out) {
    return self_of<ResourceRequestedArgs>(face)->defer(out);
  }
  // The context and source kind are fixed when the web view raises the request.
  static HRESULT STDMETHODCALLTYPE get_context(void* face, COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) {
    return put_value(out, self_of<ResourceRequestedArgs>(face)->context_);
  }
  static HRESULT STDMETHODCALLTYPE get_source(void* face, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* out) {
    return put_value(out, self_of<ResourceRequestedArgs>(face)->source_);
  }
  // The second version's table, which adds RequestedSourceKind to the first version's slots.
  static const ICoreWebView2WebResourceRequestedEventArgs2Vtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2WebResourceRequestedEventArgs2Vtbl>();
      set_slot(v.get_RequestedSourceKind, &get_source);
      set_slot(v.get_Request, &get_request);
      set_slot(v.get_Response, &get_response);
      set_slot(v.put_Response, &put_response);
      set_slot(v.GetDeferral, &get_deferral);
      set_slot(v.get_ResourceContext, &get_context);
      return v;
    }();
    return vtable;
  }
  Held<Request> request_;
  Held<Response> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source_;
};

}  // namespace standin
