// Where the update check looks for the maker's release manifest. Constant data: safe from any
// thread.
#pragma once

#include <string_view>

namespace vyre {

struct UpdateSettings {
  std::string_view endpoint;  // HTTPS only
};

inline constexpr UpdateSettings UPDATE_SETTINGS{
    .endpoint = "https://vyrestone.tolvek.com/downloads/vyrestone/latest.json",
};

}  // namespace vyre
