// The headless frame.
#include "bin/app/frame_adapter.h"

namespace vorna {

void HeadlessFrame::repaint_after(std::chrono::milliseconds delay) {
    if (delay.count() < 0) delay = std::chrono::milliseconds(0);
    if (!repaint_ || delay < *repaint_) repaint_ = delay;
}

std::optional<TextureHandle> HeadlessFrame::upload_texture(std::string_view name, const RgbaImage& image) {
    if (fail_uploads_ || !image.valid()) return std::nullopt;
    uploads_.push_back(Upload{std::string(name), image.width, image.height, image.pixels});
    // Each handle shares the counter, so live_textures() sees the held ones.
    return TextureHandle{next_id_++, image.width, image.height, std::shared_ptr<void>(live_)};
}

void HeadlessFrame::next_frame() {
    close_requested_ = false;
    repaint_.reset();
    copied_.reset();
    uploads_.clear();
}

}  // namespace vorna
