// The screens in a Dear ImGui context without a renderer, on the window
// state's fixture: a display of the given size, fake first-run steps and
// uninstaller, and the layout of the last frame drawn.
#pragma once

#include <imgui.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_fixture.h"
#include "bin/app/background.h"
#include "bin/screens/screens.h"
#include "bin/ui/headless.h"

namespace vorna::test {

class ScreensTest : public WindowTest {
protected:
    explicit ScreensTest(ImVec2 display = ImVec2(800, 620)) : ui_(display) {
        seed_background(app_, display.x, display.y);
        steps_.exe_path = [this]() -> std::optional<fs::path> { return root() / "VornaLink-setup.exe"; };
        steps_.create_shortcuts = [](const fs::path&, bool, bool) -> Result<std::string> {
            return std::string("Desktop and Start Menu shortcut ready");
        };
        steps_.run_script = [this](std::string_view) -> Result<void> {
            ++scripts_;
            return {};
        };
        steps_.exit_soon = [] {};
        steps_.bind_lock = []() -> Result<HeldResource> { return HeldResource(std::make_shared<int>(1)); };
        uninstall_ = [this](std::string_view) -> Result<void> {
            ++uninstalls_;
            return make_error("uninstall cleanup spawn: refused");
        };
    }

    // One frame of the screens; the layout of this frame is in layout_.
    void draw() {
        ui_.frame([&](ui::Frame&, const ui::Rect& r) { draw_into(r); });
    }
    void draw_into(const ui::Rect& r) {
        layout_.clear();
        screens::ScreenContext ctx{&frame_, &layout_, &steps_, &uninstall_};
        screens::draw_screen_content(app_, ctx, r);
    }
    void signed_in() {
        app_.signed_in = true;
        app_.display_name = "Ann Example";
    }

    ui::HeadlessUi ui_;
    screens::LayoutLog layout_;
    HeadlessFrame frame_;
    FirstRunSteps steps_;
    Uninstaller uninstall_;
    int scripts_ = 0;
    int uninstalls_ = 0;
};

}  // namespace vorna::test
