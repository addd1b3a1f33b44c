// The stand-in engine's deferrals: event arguments whose handlers may take a deferral, and
// the deferral that carries the engine on once it is completed.
// Thread-safety: the window's thread only.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "engine_parts.hpp"

namespace standin {

class Deferral final : public Object {
 public:
  // `view`: the web view whose event it defers; once that is closed, Complete fails.
  Deferral(std::function<void()> complete, Held<Part> view)
      : Object("deferral", {STANDIN_INTERFACE(ICoreWebView2Deferral)}, &table()), complete_(std::move(complete)),
        view_(std::move(view)) {}

 private:
  static HRESULT STDMETHODCALLTYPE complete(void* face) {
    auto* self = self_of<Deferral>(face);
    if (self->view_) {
      if (HRESULT closed = self->view_->after_close("Complete"); FAILED(closed)) return closed;
    }
    if (!self->complete_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // Later, as the engine carries on once the call has returned.
    post(std::exchange(self->complete_, nullptr));
    return S_OK;
  }
  static const ICoreWebView2DeferralVtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2DeferralVtbl>();
      set_slot(v.Complete, &complete);
      return v;
    }();
    return vtable;
  }
  std::function<void()> complete_;
  Held<Part> view_;
};

// Event arguments that may be deferred: `finish` runs after the handlers, or once the
// deferral they took is completed.
class DeferrableArgs : public Object {
 public:
  using Object::Object;
  // The web view that raised the event: its arguments and deferral take no calls once it is
  // closed.
  void belongs_to(Part* view) { view_ = Held<Part>(view); }
  HRESULT after_close(std::string_view method) const { return view_ ? view_->after_close(method) : S_OK; }
  void note_late_call(std::string_view method) const {
    if (view_) view_->note_late_call(method);
  }
  void finish_after_handlers(std::function<void()> finish) {
    if (deferred_) {
      finish_ = std::move(finish);
    } else {
      finish();
    }
  }
  // Deferred, and the deferral not completed yet.
  bool waiting() const { return static_cast<bool>(finish_); }
  HRESULT defer(ICoreWebView2Deferral** out) {
    note_late_call("GetDeferral");
    if (HRESULT failed = Scenario::get().failure("GetDeferral"); FAILED(failed)) return failed;
    if (!out) return E_POINTER;
    deferred_ = true;
    Held<DeferrableArgs> keep(this);
    auto* deferral = new Deferral(
        [keep] {
          if (keep->finish_) std::exchange(keep->finish_, nullptr)();
        },
        view_);
    *out = deferral->give<ICoreWebView2Deferral>();
    return S_OK;
  }

 private:
  bool deferred_ = false;
  std::function<void()> finish_;
  Held<Part> view_;
};

}  // namespace standin
