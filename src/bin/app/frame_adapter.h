// What one frame of the window offers the window's rules, without the GUI:
// the close request, repaint requests, clipboard output, texture uploads and
// the screen size. The window layer adapts the toolkit's frame to it
// (src/bin/ui/app_frame.h); tests and benchmarks use HeadlessFrame.
//
// The screens' part of a frame (the glow textures, the background seeding
// and the drawing) comes in as ScreenHooks, so this folder never includes
// the screens.
//
// Threads: main thread only, for the length of one frame.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bin/app/host_app.h"
#include "image/own_image.h"

namespace vorna {

class FrameAdapter {
public:
    virtual ~FrameAdapter() = default;
    // The user or the system asked to close the window.
    virtual bool close_requested() const = 0;
    // Paint the next frame at most this long from now; the earliest request
    // of a frame wins.
    virtual void repaint_after(std::chrono::milliseconds delay) = 0;
    // Puts text on the system clipboard at the end of this frame.
    virtual void copy_text(std::string text) = 0;
    // Uploads RGBA pixels as a texture with linear filtering; nothing when
    // the upload fails. Dropping the handle releases the texture.
    virtual std::optional<TextureHandle> upload_texture(std::string_view name, const RgbaImage& image) = 0;
    // The size of the screen rectangle of this frame, in points.
    virtual AreaSize screen_size() const = 0;
};

// A frame without a window: records what the rules asked of it. Reuse it for
// the next frame after next_frame().
class HeadlessFrame final : public FrameAdapter {
public:
    explicit HeadlessFrame(AreaSize size = {800.0f, 620.0f}) : size_(size) {}

    bool close_requested() const override { return close_requested_; }
    void repaint_after(std::chrono::milliseconds delay) override;
    void copy_text(std::string text) override { copied_ = std::move(text); }
    std::optional<TextureHandle> upload_texture(std::string_view name, const RgbaImage& image) override;
    AreaSize screen_size() const override { return size_; }

    // Inputs of the next frame.
    void set_close_requested(bool on) { close_requested_ = on; }
    void set_screen_size(AreaSize size) { size_ = size; }
    // Every upload fails from now on (true) or none does (false).
    void fail_uploads(bool on) { fail_uploads_ = on; }

    // What the frame asked for.
    std::optional<std::chrono::milliseconds> repaint_delay() const { return repaint_; }
    const std::optional<std::string>& copied_text() const { return copied_; }
    struct Upload {
        std::string name;
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> pixels;
    };
    const std::vector<Upload>& uploads() const { return uploads_; }
    // Textures uploaded through this frame whose handles are still held.
    long live_textures() const { return live_.use_count() - 1; }

    // Forgets the outputs of the frame (repaint, clipboard, uploads) and the
    // close request; live textures stay counted.
    void next_frame();

private:
    AreaSize size_;
    bool close_requested_ = false;
    bool fail_uploads_ = false;
    std::optional<std::chrono::milliseconds> repaint_;
    std::optional<std::string> copied_;
    std::vector<Upload> uploads_;
    std::uintptr_t next_id_ = 1;
    std::shared_ptr<int> live_ = std::make_shared<int>(0);
};

// The screens' part of a frame, given by the window program; an empty hook
// does nothing.
struct ScreenHooks {
    // Makes the glow textures while the first is absent (frame step 4).
    std::function<void(HostApp&, FrameAdapter&)> ensure_orb_textures;
    // Seeds the animated background for an area of that size and stores it
    // in bg_seeded_size (start-up, and frame step 19).
    std::function<void(HostApp&, float width, float height)> seed_background;
    // Draws the background, the account chip and the screens (frame step 20).
    std::function<void(HostApp&, FrameAdapter&)> draw;
};

}  // namespace vorna
