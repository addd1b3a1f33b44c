// Settings of the single window "main", fixed at build time. Constant data: safe from any thread.
#pragma once

#include <string_view>

namespace vyre {

struct MainWindowSettings {
  std::string_view label;
  std::string_view page;  // start page among the embedded assets
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool center;
  bool dark_theme;  // native frame drawn dark whatever the system setting
  bool resizable;
  bool decorations;
  bool drag_drop_enabled;
};

inline constexpr MainWindowSettings MAIN_WINDOW{
    .label = "main",
    .page = "index.html",
    .title = "维岩 Vyrestone",
    .width = 1180,
    .height = 760,
    .min_width = 980,
    .min_height = 640,
    .center = true,
    .dark_theme = true,
    .resizable = true,
    .decorations = true,
    .drag_drop_enabled = true,
};

}  // namespace vyre
