// The shell commands the page may call, and the addresses the opener may hand to the system.
// Constant data and pure functions: safe from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace vyre {

// Exactly what the page uses: event subscription, file dialogs and message boxes, start at
// login, and opening a web or mail link. Every other "plugin:" name is refused.
inline constexpr std::array<std::string_view, 9> ALLOWED_SHELL_COMMANDS{
    "plugin:event|listen",         "plugin:event|unlisten",   "plugin:dialog|open",
    "plugin:dialog|save",          "plugin:dialog|message",   "plugin:autostart|is_enabled",
    "plugin:autostart|enable",     "plugin:autostart|disable", "plugin:opener|open_url",
};

inline constexpr std::string_view SHELL_COMMAND_PREFIX = "plugin:";

constexpr bool is_shell_command(std::string_view name) {
  return name.starts_with(SHELL_COMMAND_PREFIX);
}

constexpr bool is_shell_command_allowed(std::string_view name) {
  return std::ranges::find(ALLOWED_SHELL_COMMANDS, name) != ALLOWED_SHELL_COMMANDS.end();
}

// The opener's URL scope: "http://*", "https://*", "mailto:*", "tel:*". The scheme is
// compared case-insensitively, as URL schemes are.
constexpr bool is_openable_url(std::string_view url) {
  constexpr std::array<std::string_view, 4> schemes{"http://", "https://", "mailto:", "tel:"};
  for (auto scheme : schemes) {
    if (url.size() <= scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size() && same; ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == scheme[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace vyre
