// Small COM objects for WebView2's completion and event handlers, each wrapping one callable:
// mingw-w64 lacks the helpers (WRL's Callback) the SDK's samples use. A handler starts with one
// reference, which the caller hands over by wrapping it in a ComPtr (ComPtr::attach).
// Thread-safety: reference counting is atomic; WebView2 calls Invoke on the UI thread only.
#pragma once
#ifdef _WIN32

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace vyre::win32 {

// An owning interface pointer: Release on destruction, AddRef on copy.
template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference the caller already holds.
  static ComPtr attach(Interface* p) {
    ComPtr out;
    out.p_ = p;
    return out;
  }
  // Takes a reference of its own.
  static ComPtr share(Interface* p) {
    if (p) p->AddRef();
    return attach(p);
  }

  void reset() {
    if (auto* p = std::exchange(p_, nullptr)) p->Release();
  }
  Interface* get() const { return p_; }
  Interface* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: releases what is held first.
  Interface** put() {
    reset();
    return &p_;
  }

  // QueryInterface for another interface of the same object; empty when it has none.
  template <typename Other>
  ComPtr<Other> query(REFIID iid) const {
    ComPtr<Other> out;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  Interface* p_ = nullptr;
};

template <typename Interface, typename Signature>
class ComHandler;

// Implements Interface (one Invoke method of the signature HRESULT(Args...)) with a callable.
template <typename Interface, typename... Args>
class ComHandler<Interface, HRESULT(Args...)> final : public Interface {
 public:
  ComHandler(REFIID iid, std::function<HRESULT(Args...)> body) : iid_(iid), body_(std::move(body)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_(args...); }

 private:
  ~ComHandler() = default;
  IID iid_;
  std::function<HRESULT(Args...)> body_;
  std::atomic<ULONG> refs_{1};
};

template <typename T>
struct InvokeSignature;
template <typename C, typename... Args>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE C::*)(Args...)> {
  using type = HRESULT(Args...);
};

// A new handler for Interface, owned by the returned pointer.
template <typename Interface, typename Body>
ComPtr<Interface> make_handler(REFIID iid, Body body) {
  using Handler = ComHandler<Interface, typename InvokeSignature<decltype(&Interface::Invoke)>::type>;
  return ComPtr<Interface>::attach(new Handler(iid, std::move(body)));
}

}  // namespace vyre::win32

#endif  // _WIN32
