// The background's still parts and the cards' shadows painted once into
// textures, on a store that keeps no pixels: what is painted when, what the
// frame starts with, and the whole drawing where the layers cannot serve.
// (The pictures themselves are compared with the whole drawing's in the
// real window: window_shots.sh.)
#include <gtest/gtest.h>

#include <chrono>

#include "bin/screens/layout.h"
#include "screens_fixture.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

// A store whose paints all fail (a driver without framebuffers).
class RefusingStore final : public ui::TextureStore {
public:
    ui::TextureId upload(std::string_view, const RgbaImage&, ui::TextureFilter) override { return ui::TextureId{7}; }
    void free(ui::TextureId) override {}
    ui::TextureId paint(ui::TextureId, int, int, ImVec2, ImVec4, ImDrawList&) override {
        ++paints;
        return ui::TextureId{};
    }
    void backdrop(ui::TextureId layer) override { backdrop_asked = layer.v != 0; }
    int paints = 0;
    bool backdrop_asked = false;
};

class StillLayers : public test::ScreensTest {
protected:
    StillLayers() {
        signed_in();
        app_.first_run = false;
        ensure_orb_textures(app_, frame_);
    }

    // One frame of the screens drawn with the layers and shadows given.
    void draw_with(screens::BackgroundLayers& layers, screens::ShadowImages& shadows) {
        ui_.frame([&](ui::Frame&, const ui::Rect& r) {
            layout_.clear();
            screens::ScreenContext ctx{&frame_, &layout_, &steps_, &uninstall_, &layers, &shadows};
            screens::draw_screen_content(app_, ctx, r);
        });
    }
    void draw_layered() { draw_with(layers_, shadows_); }

    screens::BackgroundLayers layers_{&ui_.textures()};
    screens::ShadowImages shadows_{&ui_.textures()};
};

TEST_F(StillLayers, TheStillPartsArePaintedOnceAndEveryFrameStartsWithThem) {
    draw_layered();
    ASSERT_TRUE(layers_.still_layer());
    EXPECT_EQ(layers_.vignette_paints(), 1);
    EXPECT_EQ(layers_.still_paints(), 1);
    EXPECT_EQ(ui_.textures().backdrop(), layers_.still_layer()->id()) << "the frame starts with the still layer";
    EXPECT_EQ(layers_.still_layer()->width(), 800);
    EXPECT_EQ(layers_.still_layer()->height(), 620);

    // The clock stands still: nothing is painted again, whatever the frames.
    for (int i = 0; i < 5; ++i) draw_layered();
    EXPECT_EQ(layers_.vignette_paints(), 1);
    EXPECT_EQ(layers_.still_paints(), 1);
    EXPECT_EQ(shadows_.paints(), 1) << "the reachability card's shadow, once";
}

TEST_F(StillLayers, TheGlowsMoveAStepAtATimeAndTheVignetteOnlyWithTheWindow) {
    draw_layered();
    clock_->advance(std::chrono::milliseconds(static_cast<int>(GLOW_STEP_MS)) - 1ms);
    draw_layered();
    EXPECT_EQ(layers_.still_paints(), 1) << "within a step the glows stay";
    clock_->advance(1ms);
    draw_layered();
    EXPECT_EQ(layers_.still_paints(), 2) << "a step later they are painted where they are now";
    EXPECT_EQ(layers_.vignette_paints(), 1) << "the vignette does not move";

    ImGui::SetCurrentContext(ui_.context());
    ImGui::GetIO().DisplaySize = ImVec2(851, 650);
    draw_layered();
    EXPECT_EQ(layers_.vignette_paints(), 2) << "a new size: a new vignette";
    EXPECT_EQ(layers_.still_paints(), 3);
    EXPECT_EQ(layers_.still_layer()->width(), 851);
    EXPECT_EQ(shadows_.paints(), 2) << "the card moved by half a pixel: its shadow is painted anew";

    // Twice the pixels per point: textures of twice the pixels.
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(2, 2);
    draw_layered();
    EXPECT_EQ(layers_.vignette_paints(), 3);
    EXPECT_EQ(layers_.still_layer()->width(), 1702);
    EXPECT_EQ(layers_.still_layer()->height(), 1300);
}

TEST_F(StillLayers, ShadowsFollowTheirPlaceWithinAPixel) {
    auto paint_at = [&](float x) {
        ui_.frame([&](ui::Frame&, const ui::Rect&) {
            shadows_.paint("card", ImGui::GetWindowDrawList(), ui::Rect{ImVec2(x, 300), ImVec2(x + 400, 548)}, 20);
        });
    };
    paint_at(200);
    paint_at(200);
    EXPECT_EQ(shadows_.paints(), 1);
    paint_at(231);
    EXPECT_EQ(shadows_.paints(), 1) << "moved by whole pixels: the same texture serves";
    paint_at(231.5f);
    EXPECT_EQ(shadows_.paints(), 2) << "moved within a pixel: painted anew";
    ui_.frame([&](ui::Frame&, const ui::Rect&) {
        shadows_.paint("page", ImGui::GetWindowDrawList(), ui::Rect{ImVec2(200, 60), ImVec2(600, 400)}, 20);
    });
    EXPECT_EQ(shadows_.paints(), 3) << "each region has its own";
}

TEST_F(StillLayers, WhereTheLayersCannotServeTheWholeBackgroundIsDrawn) {
    RefusingStore refusing;
    screens::BackgroundLayers layers(&refusing);
    screens::ShadowImages shadows(&refusing);
    draw_with(layers, shadows);
    EXPECT_FALSE(refusing.backdrop_asked) << "no backdrop from a store that cannot paint";
    EXPECT_FALSE(layers.still_layer());
    EXPECT_GT(refusing.paints, 0);
    EXPECT_TRUE(layout_.has("card.primary")) << "the screens are drawn all the same";

    // Without a glow texture the glows' stand-ins are drawn, not the layers.
    app_.orb_textures[1].reset();
    bool served = true;
    ui_.frame([&](ui::Frame&, const ui::Rect& r) { served = layers_.draw(app_, ImGui::GetWindowDrawList(), r); });
    EXPECT_FALSE(served);
    EXPECT_EQ(layers_.still_paints(), 0);
}

}  // namespace
}  // namespace vorna
