// The web view's settings and its profile: flags the program turns on and off, each change
// logged, and the profile's colour scheme.
// Thread-safety: the window's thread only.
#pragma once

#include "engine_parts.hpp"

namespace standin {

// One object answers for all nine settings interface versions through a single table.
class Settings final : public Part {
 public:
  Settings()
      : Part("settings",
             {STANDIN_INTERFACE(ICoreWebView2Settings), STANDIN_INTERFACE(ICoreWebView2Settings2),
              STANDIN_INTERFACE(ICoreWebView2Settings3), STANDIN_INTERFACE(ICoreWebView2Settings4),
              STANDIN_INTERFACE(ICoreWebView2Settings5), STANDIN_INTERFACE(ICoreWebView2Settings6),
              STANDIN_INTERFACE(ICoreWebView2Settings7), STANDIN_INTERFACE(ICoreWebView2Settings8),
              STANDIN_INTERFACE(ICoreWebView2Settings9)},
             &table()) {}

 private:
  // Built once and shared. Every boolean setting goes through `STANDIN_FLAG`, and slots not named
  // here keep what `refusing_vtable` set.
  static const ICoreWebView2Settings9Vtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2Settings9Vtbl>();
      STANDIN_FLAG(v, IsScriptEnabled);
      STANDIN_FLAG(v, IsWebMessageEnabled);
      STANDIN_FLAG(v, AreDefaultScriptDialogsEnabled);
      STANDIN_FLAG(v, IsStatusBarEnabled);
      STANDIN_FLAG(v, AreDevToolsEnabled);
      STANDIN_FLAG(v, AreDefaultContextMenusEnabled);
      STANDIN_FLAG(v, AreHostObjectsAllowed);
      STANDIN_FLAG(v, IsZoomControlEnabled);
      STANDIN_FLAG(v, IsBuiltInErrorPageEnabled);
      STANDIN_FLAG(v, AreBrowserAcceleratorKeysEnabled);
      STANDIN_FLAG(v, IsPasswordAutosaveEnabled);
      STANDIN_FLAG(v, IsGeneralAutofillEnabled);
      STANDIN_FLAG(v, IsPinchZoomEnabled);
      STANDIN_FLAG(v, IsSwipeNavigationEnabled);
      STANDIN_FLAG(v, IsReputationCheckingRequired);
      STANDIN_FLAG(v, IsNonClientRegionSupportEnabled);
      return v;
    }();
    return vtable;
  }
};

// Answers for eight profile interface versions. The name is always "Default", and InPrivate mode
// is always FALSE.
class Profile final : public Part {
 public:
  Profile()
      : Part("profile",
             {STANDIN_INTERFACE(ICoreWebView2Profile), STANDIN_INTERFACE(ICoreWebView2Profile2),
              STANDIN_INTERFACE(ICoreWebView2Profile3), STANDIN_INTERFACE(ICoreWebView2Profile4),
              STANDIN_INTERFACE(ICoreWebView2Profile5), STANDIN_INTERFACE(ICoreWebView2Profile6),
              STANDIN_INTERFACE(ICoreWebView2Profile7), STANDIN_INTERFACE(ICoreWebView2Profile8)},
             &table()) {}

 private:
  static HRESULT STDMETHODCALLTYPE get_name(void*, LPWSTR* out) { return put_text(out, L"Default"); }
  static HRESULT STDMETHODCALLTYPE get_private(void*, BOOL* out) { return put_value<BOOL>(out, FALSE); }
  static HRESULT STDMETHODCALLTYPE get_scheme(void* face, COREWEBVIEW2_PREFERRED_COLOR_SCHEME* out) {
    return put_value(out, self_of<Profile>(face)->scheme_);
  }
  // The scenario failure is checked before logging, so a failed call logs nothing and keeps the
  // old scheme. The scheme is logged as its integer value.
  static HRESULT STDMETHODCALLTYPE put_scheme(void* face, COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme) {
    if (HRESULT failed = Scenario::get().failure("put_PreferredColorScheme"); FAILED(failed)) return failed;
    log("profile PreferredColorScheme " + std::to_string(static_cast<int>(scheme)));
    self_of<Profile>(face)->scheme_ = scheme;
    return S_OK;
  }
  // Beyond the getters and setters, the password and autofill flags come from `STANDIN_FLAG`, and
  // the Deleted event from `STANDIN_EVENT`.
  static const ICoreWebView2Profile8Vtbl& table() {
    static const auto vtable = [] {
      auto v = refusing_vtable<ICoreWebView2Profile8Vtbl>();
      set_slot(v.get_ProfileName, &get_name);
      set_slot(v.get_IsInPrivateModeEnabled, &get_private);
      set_slot(v.get_PreferredColorScheme, &get_scheme);
      set_slot(v.put_PreferredColorScheme, &put_scheme);
      STANDIN_FLAG(v, IsPasswordAutosaveEnabled);
      STANDIN_FLAG(v, IsGeneralAutofillEnabled);
      STANDIN_EVENT(v, Deleted);
      return v;
    }();
    return vtable;
  }
  // Starts at AUTO and changes only through `put_scheme`.
  COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme_ = COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO;
};

}  // namespace standin
