// The layout log of the screens.
#include "bin/screens/context.h"

#include <fstream>

#include "platform/utf8.h"

namespace vorna::screens {

Box LayoutLog::at(std::string_view name) const {
    const auto it = rects_.find(name);
    return it == rects_.end() ? Box{} : it->second;
}

Result<void> LayoutLog::write(const std::filesystem::path& path, float scale) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& [name, b] : rects_) {
        out << name << ' ' << b.x0 * scale << ' ' << b.y0 * scale << ' ' << b.x1 * scale << ' ' << b.y1 * scale << '\n';
    }
    out.flush();
    if (!out) return make_error("write " + path_utf8(path) + ": the layout could not be written");
    return {};
}

}  // namespace vorna::screens
