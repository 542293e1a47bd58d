// The toolkit frame adapter.
#include "bin/ui/app_frame.h"

#include <memory>
#include <utility>

namespace vorna::ui {

std::optional<vorna::TextureHandle> ToolkitFrame::upload_texture(std::string_view name, const RgbaImage& image) {
    auto texture = load_texture(frame_->textures(), name, image, TextureFilter::Linear);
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
