/*
 * Tests that ToolkitFrame carries a headless frame's close request and screen size to the code,
 * and carries repaint delays, copied text and texture uploads back to the recorded frame and the
 * UI's texture store. The second test runs the app's frame update through it, so the logo ends up
 * in that store.
 */
#include "bin/ui/app_frame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "bin/app/frame_update.h"
#include "bin/ui/headless.h"

namespace vorna::ui {
namespace {

using namespace std::chrono_literals;

TEST(ToolkitFrame, HandsTheRulesTheToolkitsFrame) {
    HeadlessUi ui(ImVec2(800, 620));
    std::optional<vorna::TextureHandle> texture;
    Frame recorded = ui.frame(
        [&](Frame& frame, const Rect&) {
            ToolkitFrame adapted(frame);
            EXPECT_TRUE(adapted.close_requested());
            EXPECT_EQ(adapted.screen_size(), (vorna::AreaSize{800, 620}));
            adapted.repaint_after(33ms);
            // Of two repaint requests, the recorded delay is the shorter one, 16 ms.
            adapted.repaint_after(16ms);
            adapted.copy_text("https://v.test/i/abc");
            // A 2 x 2 RGBA image takes 16 bytes, so this upload succeeds and the empty pixel
            // vector below is refused.
            texture = adapted.upload_texture("vornalink-logo", RgbaImage{2, 2, std::vector<std::uint8_t>(16, 9)});
            EXPECT_FALSE(adapted.upload_texture("bad", RgbaImage{2, 2, {}}));
        },
        /*close_requested=*/true);
    EXPECT_EQ(recorded.repaint_delay(), 16ms);
    EXPECT_EQ(recorded.copied_text(), std::optional<std::string>("https://v.test/i/abc"));
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->width, 2);
    EXPECT_NE(texture->id, 0u);
    EXPECT_EQ(ui.textures().live(), 1);
    EXPECT_EQ(ui.textures().last_name(), "vornalink-logo");
    // The handle holds the only upload, so resetting it takes the live count from 1 to 0.
    texture.reset();
    EXPECT_EQ(ui.textures().live(), 0) << "dropping the handle releases the toolkit's texture";
}

TEST(ToolkitFrame, TheFrameUpdateLoadsTheLogoIntoTheToolkitsStore) {
    HeadlessUi ui;
    vorna::HostApp app(vorna::AppSeams{std::make_shared<vorna::ManualClock>(), std::make_shared<vorna::RecordingJobStarter>()});
    app.first_run = true;  // nothing automatic starts
    ui.frame([&](Frame& frame, const Rect&) {
        ToolkitFrame adapted(frame);
        vorna::update_frame(app, adapted);
    });
    ASSERT_TRUE(app.logo_texture);
    // The frame update alone uploads the logo at width 128, as one live texture.
    EXPECT_EQ(app.logo_texture->width, 128);
    EXPECT_EQ(ui.textures().live(), 1);
}

}  // namespace
}  // namespace vorna::ui
