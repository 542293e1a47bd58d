// The images the window program carries inside itself: the logo (PNG,
// 128 × 128 RGBA) and the window icon (PNG, 256 × 256 RGBA), the files of
// assets/ linked in at build time as exact bytes. The views point into
// read-only program data and stay valid for the life of the process; any
// thread may read them.
#pragma once

#include <string_view>

namespace vorna {

// assets/vornalink-logo.png
std::string_view embedded_logo_png();

// assets/vornalink-icon.png
std::string_view embedded_icon_png();

}  // namespace vorna
