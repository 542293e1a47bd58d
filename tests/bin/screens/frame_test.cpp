// The window's application object: the creator the entry point hands the
// toolkit, start-up on the creation context, and the frames it drives.
#include "bin/frame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app_fixture.h"
#include "bin/ui/headless.h"
#include "bin/ui/style.h"
#include "jobs/threads.h"
#include "support/test_env.h"

namespace vorna {
namespace {

class WindowAppTest : public test::WindowTest {};

TEST_F(WindowAppTest, TheCreatorBuildsTheStateAndKeepsTheLock) {
    ui::HeadlessUi ui;
    auto lock = std::make_shared<int>(1);
    std::weak_ptr<int> held = lock;
    screens::LayoutLog layout;
    ui::AppCreator creator = app_creator(lock, AppSeams{clock_, jobs_}, screens::ScreenOptions{&layout});
    lock.reset();
    EXPECT_FALSE(held.expired()) << "the creator owns the lock until it runs";

    ui::CreationContext ctx{ui.context(), &ui.textures()};
    std::unique_ptr<ui::App> made = creator(ctx);
    creator = nullptr;
    ASSERT_TRUE(made);
    auto* window = dynamic_cast<WindowApp*>(made.get());
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(held.expired()) << "then the state holds it";
    EXPECT_TRUE(window->state().first_run) << "a fresh machine";
    EXPECT_EQ(window->state().bg_seeded_size, (AreaSize{1280, 720}));
    // The renderer builds the new font atlas before the first frame.
    ImGui::SetCurrentContext(ui.context());
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1)));
    EXPECT_EQ(ui::font_family_of(ui::font_for(ui::FAMILY_BRAND, 32.0f).font), ui::FAMILY_BRAND)
        << "the brand style is installed";

    // A frame: the rules re-seed for the window, make the glow textures and draw.
    ui.frame([&](ui::Frame& frame, const ui::Rect&) { made->update(frame); });
    EXPECT_EQ(window->state().bg_seeded_size, (AreaSize{800, 620}));
    EXPECT_TRUE(window->state().orb_textures[2]);
    EXPECT_TRUE(layout.has("first_run.install"));

    made.reset();
    EXPECT_TRUE(held.expired()) << "the lock closes with the window's state";
}

TEST_F(WindowAppTest, ACreatorDroppedUncalledClosesTheLock) {
    auto lock = std::make_shared<int>(1);
    std::weak_ptr<int> held = lock;
    {
        ui::AppCreator creator = app_creator(lock, AppSeams{clock_, jobs_});
        lock.reset();
    }
    EXPECT_TRUE(held.expired());
}

TEST(LayoutFile, RectanglesInPointsAreWrittenInScreenCoordinates) {
    test::TempDir dir;
    screens::LayoutLog log;
    log.add("card.gear", Box{200, 358, 248, 406.5f});
    ASSERT_TRUE(log.write(dir / "points"));
    ASSERT_TRUE(log.write(dir / "scaled", 1.5f));
    auto text = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(text(dir / "points"), "card.gear 200 358 248 406.5\n");
    EXPECT_EQ(text(dir / "scaled"), "card.gear 300 537 372 609.75\n");
}

// Items drawn in a region 36 to 350 high: the file has what is in view.
TEST(LayoutFile, ItemsTheirRegionClipsAreMarkedOrLeftOut) {
    test::TempDir dir;
    const Box region{190, 36, 610, 350};
    screens::LayoutLog log;
    log.add("in_view", Box{320, 300, 480, 328}, region);
    log.add("cut_at_the_bottom", Box{320, 335, 480, 363}, region);
    log.add("cut_at_the_top", Box{320, 20, 480, 48}, region);
    log.add("below", Box{320, 405, 480, 433}, region);
    log.add("touching_the_end", Box{320, 350, 480, 378}, region);
    log.add("empty_line_inside", Box{400, 200, 400, 200}, region);
    ASSERT_TRUE(log.write(dir / "layout", 2.0f));
    std::ifstream in(dir / "layout");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "cut_at_the_bottom 640 670 960 700 clipped\n"
              "cut_at_the_top 640 72 960 96 clipped\n"
              "empty_line_inside 800 400 800 400\n"
              "in_view 640 600 960 656\n");
    // In memory the whole rectangle stays, beside what is shown of it.
    EXPECT_EQ(log.at("below"), (Box{320, 405, 480, 433}));
    EXPECT_FALSE(log.shown("below"));
    EXPECT_EQ(log.shown("cut_at_the_bottom"), (Box{320, 335, 480, 350}));
    EXPECT_TRUE(log.all().at("cut_at_the_top").clipped());
    EXPECT_FALSE(log.all().at("in_view").clipped());
}

TEST(WindowOptions, TitleSizesAndTheEmbeddedIcon) {
    const ui::WindowOptions o = window_options();
    EXPECT_EQ(o.title, "VornaLink");
    EXPECT_EQ(o.inner_size.x, 800.0f);
    EXPECT_EQ(o.inner_size.y, 620.0f);
    EXPECT_EQ(o.min_inner_size.x, 520.0f);
    EXPECT_EQ(o.min_inner_size.y, 460.0f);
    ASSERT_TRUE(o.icon);
    EXPECT_EQ(o.icon->width, 256);
    EXPECT_EQ(o.icon->height, 256);
}

}  // namespace
}  // namespace vorna
