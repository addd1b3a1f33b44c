// EngineText: a text the WebView2 engine allocated and hands to its caller.
// Thread-safety: one owner, like the text itself.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <cwchar>
#include <string_view>

namespace vyre::win32 {

// Freed with CoTaskMemFree, wiped first when it may hold a secret.
class EngineText {
 public:
  EngineText() = default;
  ~EngineText() {
    if (text_) {
      if (wipe_) SecureZeroMemory(text_, std::wcslen(text_) * sizeof(wchar_t));
      CoTaskMemFree(text_);
    }
  }
  EngineText(const EngineText&) = delete;
  EngineText& operator=(const EngineText&) = delete;
  LPWSTR* put(bool wipe = false) {
    wipe_ = wipe;
    return &text_;
  }
  std::wstring_view view() const { return text_ ? std::wstring_view(text_) : std::wstring_view(); }

 private:
  LPWSTR text_ = nullptr;
  bool wipe_ = false;
};

}  // namespace vyre::win32

#endif  // _WIN32
