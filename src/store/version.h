// The product's name and this build's version.
#pragma once

#include <string_view>

namespace vorna {

inline constexpr std::string_view APP_NAME = "VornaLink";
inline constexpr std::string_view APP_VERSION = "0.5.63";

}  // namespace vorna
