// Dear ImGui without a window or renderer, for testing screens and widgets in
// process: a context of its own with the brand style and the window's
// keyboard use, frames driven by hand and pointer and key input fed between
// them.
#pragma once

#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bin/ui/toolkit.h"

namespace vorna::ui {

class HeadlessUi {
public:
    // A context of display points with the brand style (fonts without a brand
    // face unless given), its font atlas built and current.
    explicit HeadlessUi(ImVec2 display = ImVec2(800, 620),
                        std::optional<std::vector<std::uint8_t>> brand_face = std::nullopt);
    ~HeadlessUi();
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    ImGuiContext* context() const { return ctx_; }
    // Builds the context's font atlas (again, after fonts were installed).
    void build_fonts();
    NullTextureStore& textures() { return textures_; }

    // One frame: NewFrame, body inside the full-window panel, Render. Returns
    // the frame's record (repaint, clipboard, close).
    Frame frame(const std::function<void(Frame&, const Rect&)>& body, bool close_requested = false);
    // The same without the panel: body draws the whole frame, as the
    // window's application does.
    Frame bare_frame(const std::function<void(Frame&)>& body);

    // Pointer input for the next frame.
    void move_mouse(ImVec2 pos);
    void mouse_down(bool down);

    // Keyboard input for the next frame (io.KeyMap maps each key to its own
    // index here), with Shift held or not.
    void key_down(ImGuiKey key, bool down);
    void shift_down(bool down);

    // Runs a frame with the key down (and Shift with it when shift) and one
    // with it up again; body draws in both.
    void press_key(ImGuiKey key, const std::function<void(const Rect&)>& body, bool shift = false);

    // Runs frames in which the pointer moves to pos, presses and releases
    // there; body runs in each of them. Returns how many of those frames
    // reported (through body's return) a click.
    int click_at(ImVec2 pos, const std::function<bool(const Rect&)>& body);

private:
    Frame frame_with(bool close_requested, const std::function<void(Frame&)>& body);

    ImGuiContext* ctx_ = nullptr;
    ImGuiContext* previous_ = nullptr;
    NullTextureStore textures_;
    double time_ = 0;
};

}  // namespace vorna::ui
