// The carried images, between the begin and end labels of the assembled
// assets file.
#include "bin/app/embedded_assets.h"

#include <cstddef>

extern "C" {
extern const char vorna_asset_logo_begin[];
extern const char vorna_asset_logo_end[];
extern const char vorna_asset_icon_begin[];
extern const char vorna_asset_icon_end[];
}

namespace vorna {

std::string_view embedded_logo_png() {
    return {vorna_asset_logo_begin, static_cast<std::size_t>(vorna_asset_logo_end - vorna_asset_logo_begin)};
}

std::string_view embedded_icon_png() {
    return {vorna_asset_icon_begin, static_cast<std::size_t>(vorna_asset_icon_end - vorna_asset_icon_begin)};
}

}  // namespace vorna
