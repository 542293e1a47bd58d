// Headless Dear ImGui frames for in-process tests.
#include "bin/ui/headless.h"

#include "bin/ui/keyboard.h"
#include "bin/ui/style.h"

namespace vorna::ui {

HeadlessUi::HeadlessUi(ImVec2 display, std::optional<std::vector<std::uint8_t>> brand_face)
    : previous_(ImGui::GetCurrentContext()) {
    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 30.0f;
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    enable_keyboard_navigation(ctx_);
    apply_brand_style(ctx_, std::move(brand_face));
    build_fonts();
}

void HeadlessUi::build_fonts() {
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1)));
}

HeadlessUi::~HeadlessUi() {
    ImGui::DestroyContext(ctx_);
    ImGui::SetCurrentContext(previous_ == ctx_ ? nullptr : previous_);
}

Frame HeadlessUi::frame(const std::function<void(Frame&, const Rect&)>& body, bool close_requested) {
    return frame_with(close_requested, [&](Frame& f) { full_window_panel([&](const Rect& panel) { body(f, panel); }); });
}

Frame HeadlessUi::bare_frame(const std::function<void(Frame&)>& body) { return frame_with(false, body); }

Frame HeadlessUi::frame_with(bool close_requested, const std::function<void(Frame&)>& body) {
    ImGui::SetCurrentContext(ctx_);
    ImGui::GetIO().DeltaTime = 1.0f / 30.0f;
    time_ += 1.0 / 30.0;
    Frame f(textures_, close_requested, time_);
    ImGui::NewFrame();
    body(f);
    ImGui::Render();
    return f;
}

void HeadlessUi::move_mouse(ImVec2 pos) {
    ImGui::SetCurrentContext(ctx_);
    ImGui::GetIO().MousePos = pos;
}

void HeadlessUi::mouse_down(bool down) {
    ImGui::SetCurrentContext(ctx_);
    ImGui::GetIO().MouseDown[0] = down;
}

void HeadlessUi::key_down(ImGuiKey key, bool down) {
    ImGui::SetCurrentContext(ctx_);
    ImGui::GetIO().KeysDown[key] = down;
}

void HeadlessUi::shift_down(bool down) {
    ImGui::SetCurrentContext(ctx_);
    ImGui::GetIO().KeyShift = down;
}

void HeadlessUi::press_key(ImGuiKey key, const std::function<void(const Rect&)>& body, bool shift) {
    auto run = [&] { frame([&](Frame&, const Rect& panel) { body(panel); }); };
    shift_down(shift);
    key_down(key, true);
    run();
    key_down(key, false);
    shift_down(false);
    run();
}

int HeadlessUi::click_at(ImVec2 pos, const std::function<bool(const Rect&)>& body) {
    int clicks = 0;
    auto run = [&] { frame([&](Frame&, const Rect& panel) { clicks += body(panel) ? 1 : 0; }); };
    move_mouse(pos);
    run();
    mouse_down(true);
    run();
    mouse_down(false);
    run();
    run();
    return clicks;
}

}  // namespace vorna::ui
