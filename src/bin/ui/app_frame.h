// The toolkit's frame as the window's rules see it (bin/app/frame_adapter.h):
// the close request, repaint requests, clipboard output, texture uploads into
// the frame's texture store and the screen size, for the length of one frame.
//
// Threads: main thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "bin/app/frame_adapter.h"
#include "bin/ui/toolkit.h"

namespace vorna::ui {

class ToolkitFrame final : public vorna::FrameAdapter {
public:
    explicit ToolkitFrame(Frame& frame) : frame_(&frame) {}

    bool close_requested() const override { return frame_->close_requested(); }
    void repaint_after(std::chrono::milliseconds delay) override { frame_->repaint_after(delay); }
    void copy_text(std::string text) override { frame_->copy_text(std::move(text)); }
    // A handle whose owner keeps the toolkit's Texture; dropping the last
    // copy releases it from the store. The pixels are uploaded premultiplied
    // (premultiply_pixels): draw the texture between
    // begin_premultiplied_images and end_premultiplied_images.
    std::optional<vorna::TextureHandle> upload_texture(std::string_view name, const RgbaImage& image) override;
    vorna::AreaSize screen_size() const override;

    // The toolkit's frame, for the screens' drawing hook.
    Frame& frame() const { return *frame_; }

private:
    Frame* frame_;
};

}  // namespace vorna::ui
