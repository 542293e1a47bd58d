// The toolkit frame adapter.
#include "bin/ui/app_frame.h"

#include <memory>
#include <utility>

#include "bin/ui/colors.h"

namespace vorna::ui {

std::optional<vorna::TextureHandle> ToolkitFrame::upload_texture(std::string_view name, const RgbaImage& image) {
    if (!image.valid()) return std::nullopt;
    // Textures are kept premultiplied in linear light and drawn with the
    // premultiplied blend, so a glow keeps its colour at every alpha.
    RgbaImage converted = image;
    premultiply_pixels(converted.pixels.data(), converted.pixels.size() / 4);
    auto texture = load_texture(frame_->textures(), name, converted, TextureFilter::Linear);
    if (!texture) return std::nullopt;
    const auto id = texture->id().v;
    const int width = texture->width();
    const int height = texture->height();
    auto owner = std::make_shared<Texture>(std::move(*texture));
    return vorna::TextureHandle{id, width, height, std::shared_ptr<void>(std::move(owner))};
}

vorna::AreaSize ToolkitFrame::screen_size() const {
    const ImVec2 size = frame_->screen_size();
    return vorna::AreaSize{size.x, size.y};
}

}  // namespace vorna::ui
