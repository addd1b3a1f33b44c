// The stand-in engine's shared helpers: texts and values handed out, filters matched, flags' defaults.
#include "engine_parts.hpp"

namespace standin {

// Gives the program a copy of `text` made by engine_text; if that copy comes back null, *out is
// left null and the call answers E_OUTOFMEMORY.
HRESULT put_text(LPWSTR* out, std::wstring_view text) {
  if (!out) return E_POINTER;
  *out = engine_text(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // Each byte becomes two lowercase digits, the high four bits first: 0xA7 gives "a7". An empty
    // vector gives an empty string.
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

bool matches(std::wstring_view pattern, std::wstring_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == L'*') {
    // A star tries every split, from consuming nothing up to all the text, so "*" alone matches ""
    // too; "a*c" against "abc" fails after skipping nothing ("c" against "bc") and succeeds after
    // skipping one ("c" against "c").
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (matches(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  return !text.empty() && pattern.front() == text.front() && matches(pattern.substr(1), text.substr(1));
}

void release_held_script_completions(const std::function<bool(const WebView*)>& which) {
  auto& held = page().held_script_completions;
  for (auto entry = held.begin(); entry != held.end();) {
    if (which(entry->first)) {
      // The completion is posted before its entry is erased; erase returns the next entry, so none
      // is skipped while removing.
      post(std::move(entry->second));
      entry = held.erase(entry);
    } else {
      ++entry;
    }
  }
}

bool flag_default(std::string_view name) {
  // These two names start off; any other name, including an unknown one, starts on.
  return name != "IsPasswordAutosaveEnabled" && name != "IsNonClientRegionSupportEnabled";
}

}  // namespace standin
