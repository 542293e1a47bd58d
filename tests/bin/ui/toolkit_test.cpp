// How the window's points map to screen coordinates and framebuffer pixels
// on scaled and unscaled displays.
#include <gtest/gtest.h>

#include "bin/ui/toolkit.h"

namespace vorna::ui {
namespace {

struct ScaleCase {
    const char* what;
    ImVec2 window;       // screen coordinates
    ImVec2 framebuffer;  // pixels
    float content_scale;
    float screen_per_point;
    float pixels_per_point;
};

TEST(PointScale, FollowsTheContentScaleWhereScreenCoordinatesArePixels) {
    const ScaleCase cases[] = {
        {"96 DPI (Windows, X11)", {800, 620}, {800, 620}, 1.0f, 1.0f, 1.0f},
        {"144 DPI on Windows: 800 x 620 points in 1200 x 930 pixels", {1200, 930}, {1200, 930}, 1.5f, 1.5f, 1.5f},
        {"200 % on Windows", {1600, 1240}, {1600, 1240}, 2.0f, 2.0f, 2.0f},
        {"Xft.dpi 120 on X11", {1000, 775}, {1000, 775}, 1.25f, 1.25f, 1.25f},
        {"a Retina display: screen coordinates are points", {800, 620}, {1600, 1240}, 2.0f, 1.0f, 2.0f},
        {"minimised: no size", {0, 0}, {0, 0}, 1.5f, 1.5f, 1.5f},
        {"a broken reading counts as 1", {800, 620}, {800, 620}, 0.0f, 1.0f, 1.0f},
        {"an absurd reading counts as 1", {800, 620}, {800, 620}, 1e9f, 1.0f, 1.0f},
    };
    for (const ScaleCase& c : cases) {
        const PointScale s = point_scale(c.window, c.framebuffer, c.content_scale);
        EXPECT_FLOAT_EQ(s.screen_per_point, c.screen_per_point) << c.what;
        EXPECT_FLOAT_EQ(s.pixels_per_point, c.pixels_per_point) << c.what;
    }
}

TEST(PointScale, FramesCarryTheirScaleAndDefaultToOne) {
    NullTextureStore store;
    EXPECT_FLOAT_EQ(Frame(store, false, 0.0).screen_per_point(), 1.0f);
    EXPECT_FLOAT_EQ(Frame(store, false, 0.0, 1.5f).screen_per_point(), 1.5f);
}

}  // namespace
}  // namespace vorna::ui
