// The application's icon as SVG: the window icon on Linux, and the source of the packaging
// images in icons/ (PNG sizes and the Windows icon group). Constant data: safe from any thread.
#pragma once

#include <string_view>

namespace vyre {

inline constexpr std::string_view APP_ICON_SVG = R"SVG(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <defs>
    <linearGradient id="face" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#2a1620"/>
      <stop offset="1" stop-color="#12141c"/>
    </linearGradient>
  </defs>
  <rect x="8" y="8" width="240" height="240" rx="52" fill="url(#face)" stroke="#e0475f" stroke-width="10"/>
  <path d="M88 116 V92 a40 40 0 0 1 80 0 V116" fill="none" stroke="#e0475f" stroke-width="16" stroke-linecap="round"/>
  <rect x="68" y="112" width="120" height="92" rx="18" fill="#e0475f"/>
  <circle cx="128" cy="150" r="12" fill="#12141c"/>
  <rect x="122" y="154" width="12" height="28" rx="6" fill="#12141c"/>
</svg>
)SVG";

}  // namespace vyre
