// The layout log of the screens.
#include "bin/screens/context.h"

#include <fstream>

#include "platform/utf8.h"

namespace vorna::screens {

Box LayoutLog::at(std::string_view name) const {
    const auto it = rects_.find(name);
    return it == rects_.end() ? Box{} : it->second;
}

Result<void> LayoutLog::write(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& [name, b] : rects_) out << name << ' ' << b.x0 << ' ' << b.y0 << ' ' << b.x1 << ' ' << b.y1 << '\n';
    out.flush();
    if (!out) return make_error("write " + path_utf8(path) + ": the layout could not be written");
    return {};
}

}  // namespace vorna::screens
