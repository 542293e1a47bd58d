// The font atlas on dense displays: sides within the texture limit, every
// name's glyphs baked, and a window's fonts swapped in only once their bake
// on its thread is done and uploaded.
#include "bin/ui/font_atlas.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bin/ui/code_points.h"
#include "bin/ui/headless.h"
#include "bin/ui/style.h"

namespace vorna::ui {
namespace {

// Names in the scripts the name bakes hold.
constexpr const char* CYRILLIC_NAME = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2";  // Иван Петров
constexpr const char* GREEK_NAME = "\xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7 \xCE\x9A.";  // Ελένη Κ.

bool system_faces() {
    return default_font_definitions().families.at(std::string(FAMILY_PROPORTIONAL)).front() != "builtin";
}

// Every letter of the name has a glyph of its own in the bakes names are
// set in (no replacement glyph).
void expect_name_glyphs(std::string_view name) {
    for (float size : {NAME_TEXT_MIN_SIZE, 12.5f, 13.0f, NAME_TEXT_MAX_SIZE}) {
        const ImFont* font = proportional(size).font;
        for (ImWchar c : test::code_points(name)) {
            EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << name << " U+" << std::hex << c << " at " << size;
        }
    }
}

struct DenseCase {
    float scale;
    int limit;
};

std::string dense_name(const ::testing::TestParamInfo<DenseCase>& info) {
    std::string scale = std::to_string(static_cast<int>(info.param.scale * 10.0f));
    return "scale_" + scale.substr(0, scale.size() - 1) + "_" + scale.substr(scale.size() - 1) + "_limit_" +
           std::to_string(info.param.limit);
}

class DenseDisplay : public ::testing::TestWithParam<DenseCase> {};

// 200 % to 500 % (what Windows offers), with the common limit of 8192 and
// the smaller ones of older drivers: the texture stays within the limit, the
// fonts are baked for the display's scale where that fits and for about the
// most that fits where it does not, and sizes stay in points.
TEST_P(DenseDisplay, TheAtlasFitsTheLimitAndNamesKeepTheirGlyphs) {
    const DenseCase c = GetParam();
    HeadlessUi ui;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const float width_at_1 = text_size(proportional(13.0f), "Make reachable").x;
    use_atlas_bake(atlas, c.limit);
    set_font_scale(ui.context(), c.scale);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas->GetTexDataAsAlpha8(&pixels, &w, &h);
    ASSERT_NE(pixels, nullptr);
    std::printf("scale %.1f, limit %d: %d x %d pixels, baked for %.3f pixels per point\n", c.scale, c.limit, w, h,
                font_scale(ui.context()));
    EXPECT_LE(w, c.limit);
    EXPECT_LE(h, c.limit);
    EXPECT_GE(w, MIN_ATLAS_WIDTH);
    const float baked = font_scale(ui.context());
    EXPECT_LE(baked, c.scale);
    if (c.limit >= 4096) {
        EXPECT_FLOAT_EQ(baked, c.scale) << "it fits as asked";
    } else if (c.scale >= 3.0f && system_faces()) {
        EXPECT_LT(baked, c.scale) << "it cannot fit as asked";
    }
    if (baked < c.scale) {
        EXPECT_EQ(w, c.limit);
        EXPECT_GE(h, c.limit / 2) << "no softer than the limit needs";
    }
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f / baked);
    EXPECT_FLOAT_EQ(proportional(13.0f).font->FontSize, 13.0f * baked);
    EXPECT_NEAR(text_size(proportional(13.0f), "Make reachable").x, width_at_1, width_at_1 * 0.03f);
    if (!system_faces()) GTEST_SKIP() << "no system face: the built-in font has Latin-1 only";
    expect_name_glyphs(CYRILLIC_NAME);
    expect_name_glyphs(GREEK_NAME);
}

INSTANTIATE_TEST_SUITE_P(Scales, DenseDisplay,
                         ::testing::Values(DenseCase{2.0f, 8192}, DenseCase{3.0f, 8192}, DenseCase{3.5f, 8192},
                                           DenseCase{4.0f, 8192}, DenseCase{5.0f, 8192}, DenseCase{2.0f, 4096},
                                           DenseCase{3.0f, 4096}, DenseCase{3.5f, 4096}, DenseCase{4.0f, 4096},
                                           DenseCase{5.0f, 4096}, DenseCase{2.0f, 2048}, DenseCase{3.0f, 2048},
                                           DenseCase{3.5f, 2048}, DenseCase{4.0f, 2048}, DenseCase{5.0f, 2048}),
                         dense_name);

TEST(AtlasBake, NothingFitsATinyLimitAtAllThenTheBakeSaysSo) {
    HeadlessUi ui;
    const AtlasBake bake = bake_atlas(*plan_bake(ImGui::GetIO().Fonts, 1.0f, 64));
    EXPECT_FALSE(bake.ok);
}

// ---- the window's fonts -------------------------------------------------------

// Textures kept in memory, made with junk in them as a driver may, and able
// to fail like a driver that takes less than it says.
class MemoryFontTextures final : public FontTextureStore {
public:
    struct Texture {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> pixels;
    };

    std::optional<ImTextureID> create(int width, int height) override {
        if (refuse_over > 0 && (width > refuse_over || height > refuse_over)) {
            ++refused;
            return std::nullopt;
        }
        const std::uintptr_t id = next_++;
        live[id] = Texture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, 0xAB)};
        return reinterpret_cast<ImTextureID>(id);
    }
    bool update_rows(ImTextureID texture, const std::uint8_t* pixels, int width, int first, int last) override {
        Texture& t = live.at(reinterpret_cast<std::uintptr_t>(texture));
        if (fail_rows_over > 0 && t.width > fail_rows_over) {
            ++refused;
            return false;
        }
        EXPECT_EQ(width, t.width);
        EXPECT_TRUE(first >= 0 && first < last && last <= t.height) << first << " to " << last;
        const std::size_t from = static_cast<std::size_t>(first) * width;
        std::memcpy(t.pixels.data() + from, pixels + from, static_cast<std::size_t>(last - first) * width);
        ++row_updates;
        return true;
    }
    void release(ImTextureID texture) override { live.erase(reinterpret_cast<std::uintptr_t>(texture)); }

    const Texture& of(ImTextureID texture) const { return live.at(reinterpret_cast<std::uintptr_t>(texture)); }

    int refuse_over = 0;     // refuses textures with a side over it
    int fail_rows_over = 0;  // fails the rows of textures wider than it
    int refused = 0;
    int row_updates = 0;
    std::map<std::uintptr_t, Texture> live;

private:
    std::uintptr_t next_ = 100;
};

// Bakes held until the test runs them (on its own thread: a bake touches
// nothing of the toolkit).
class HeldBakes {
public:
    WindowFonts::BakeStarter starter() {
        return [this](std::function<void()> bake) { held_.push_back(std::move(bake)); };
    }
    std::size_t size() const { return held_.size(); }
    void run() {
        auto bakes = std::move(held_);
        held_.clear();
        for (auto& bake : bakes) bake();
    }

private:
    std::vector<std::function<void()>> held_;
};

// The texture the last frame's text was drawn from.
ImTextureID drawn_texture(HeadlessUi& ui) {
    ui.frame([](Frame&, const Rect&) { ImGui::TextUnformatted("Make reachable"); });
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        for (const ImDrawCmd& cmd : data->CmdLists[i]->CmdBuffer) {
            if (cmd.ElemCount > 0) return cmd.TextureId;
        }
    }
    return nullptr;
}

// Polls frame after frame, each drawn, until new fonts are swapped in: how
// many polls that took (0: none did). Until then the fonts in use draw.
int polls_until_swap(WindowFonts& fonts, HeadlessUi& ui, ImTextureID in_use) {
    for (int n = 1; n <= 64; ++n) {
        if (fonts.poll()) return n;
        EXPECT_EQ(drawn_texture(ui), in_use) << "the fonts in use stay while the new ones go up";
        if (!fonts.baking()) return 0;
    }
    return 0;
}

class WindowFontsTest : public ::testing::Test {
protected:
    WindowFontsTest() : fonts_(ui_.context(), textures_, MAX_ATLAS_SIDE, held_.starter()) {}

    HeadlessUi ui_;
    MemoryFontTextures textures_;
    HeldBakes held_;
    WindowFonts fonts_;
};

TEST_F(WindowFontsTest, TheFontsInUseStayUntilTheirBakeIsDoneAndUploaded) {
    ASSERT_TRUE(fonts_.upload_now());
    const ImTextureID first = fonts_.texture();
    ASSERT_EQ(textures_.live.size(), 1u);
    EXPECT_EQ(ImGui::GetIO().Fonts->TexID, first);
    EXPECT_EQ(ImGui::GetIO().Fonts->TexPixelsAlpha8, nullptr) << "the GPU holds the pixels";
    ImFont* const chip = proportional(13.0f).font;

    fonts_.follow(4.0f);
    ASSERT_EQ(held_.size(), 1u) << "the bake runs on its thread";
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_FALSE(fonts_.poll());
        EXPECT_EQ(drawn_texture(ui_), first) << "the old atlas stays in use";
        EXPECT_FLOAT_EQ(fonts_.scale(), 1.0f);
        EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f);
        EXPECT_FLOAT_EQ(chip->FontSize, 13.0f);
    }

    held_.run();
    const int polls = polls_until_swap(fonts_, ui_, first);
    const ImTextureID second = fonts_.texture();
    ASSERT_NE(second, first);
    const MemoryFontTextures::Texture& up = textures_.of(second);
    const int band_rows = static_cast<int>(FONT_UPLOAD_BAND_BYTES / static_cast<std::size_t>(up.width));
    EXPECT_EQ(polls, (up.height + band_rows - 1) / band_rows) << "a band of rows a frame";
    EXPECT_EQ(textures_.row_updates, 1 + polls) << "the start's upload, then the bands";
    EXPECT_EQ(textures_.live.size(), 1u) << "the old texture is released";
    EXPECT_EQ(drawn_texture(ui_), second);
    EXPECT_FLOAT_EQ(fonts_.scale(), 4.0f);
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 0.25f);
    EXPECT_EQ(proportional(13.0f).font, chip) << "the same font objects, baked anew";
    EXPECT_FLOAT_EQ(chip->FontSize, 52.0f);
    EXPECT_FALSE(fonts_.poll()) << "nothing more to swap";
    EXPECT_TRUE(held_.size() == 0u && !fonts_.baking());
    if (system_faces()) expect_name_glyphs(CYRILLIC_NAME);

    // On the GPU: what the toolkit's own bake at that scale would hold, its
    // white pixel and line ends included.
    HeadlessUi reference;
    set_font_scale(reference.context(), 4.0f);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    ASSERT_EQ(up.width, w);
    ASSERT_EQ(up.height, h);
    EXPECT_TRUE(std::memcmp(up.pixels.data(), pixels, up.pixels.size()) == 0);
}

TEST_F(WindowFontsTest, OnlyTheLatestScaleIsSwappedIn) {
    ASSERT_TRUE(fonts_.upload_now());
    const ImTextureID first = fonts_.texture();
    fonts_.follow(2.0f);
    fonts_.follow(3.0f);
    ASSERT_EQ(held_.size(), 1u) << "one bake at a time";
    held_.run();
    EXPECT_FALSE(fonts_.poll()) << "a bake for a scale the window left";
    ASSERT_EQ(held_.size(), 1u) << "the next one is for the window's scale";
    held_.run();
    ASSERT_GT(polls_until_swap(fonts_, ui_, first), 0);
    EXPECT_FLOAT_EQ(fonts_.scale(), 3.0f);
    const ImTextureID second = fonts_.texture();

    // Away and back while a bake runs: nothing to swap, nothing to bake.
    fonts_.follow(1.5f);
    fonts_.follow(3.0f);
    held_.run();
    EXPECT_FALSE(fonts_.poll());
    EXPECT_EQ(held_.size(), 0u);
    EXPECT_FLOAT_EQ(fonts_.scale(), 3.0f);
    fonts_.follow(3.0f);
    EXPECT_EQ(held_.size(), 0u);

    // Away while the new fonts go up: those are dropped, half up or not.
    fonts_.follow(2.0f);
    held_.run();
    EXPECT_FALSE(fonts_.poll());
    EXPECT_EQ(textures_.live.size(), 2u) << "the new texture on its way";
    fonts_.follow(3.0f);
    EXPECT_FALSE(fonts_.poll());
    EXPECT_EQ(textures_.live.size(), 1u) << "dropped";
    EXPECT_EQ(held_.size(), 0u);
    EXPECT_EQ(fonts_.texture(), second);
    EXPECT_FALSE(fonts_.baking());
    EXPECT_EQ(drawn_texture(ui_), second);
}

// The texture a bake of the current context's fonts for `scale` needs.
struct TextureSize {
    int width = 0;
    int height = 0;
    int longest() const { return std::max(width, height); }
};
TextureSize bake_size(float scale) {
    const AtlasBake bake = bake_atlas(*plan_bake(ImGui::GetIO().Fonts, scale, MAX_ATLAS_SIDE));
    return TextureSize{bake.width, bake.height};
}

// A driver that takes less than it says: it refuses the texture the fonts
// need at 4 pixels per point, or fails the rows of one that wide.
struct RefusalCase {
    const char* what;
    bool rows_fail;
};

class RefusedTexture : public WindowFontsTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedTexture, TheFontsInUseStayAndABakeForFewerPixelsFollows) {
    ASSERT_TRUE(fonts_.upload_now());
    const ImTextureID first = fonts_.texture();
    const TextureSize at_4 = bake_size(4.0f);
    if (GetParam().rows_fail) {
        textures_.fail_rows_over = at_4.width - 1;
    } else {
        textures_.refuse_over = at_4.longest() - 1;
    }
    fonts_.follow(4.0f);
    held_.run();
    EXPECT_EQ(polls_until_swap(fonts_, ui_, first), 0);
    EXPECT_EQ(textures_.refused, 1);
    EXPECT_EQ(textures_.live.size(), 1u) << "nothing half made is kept";
    EXPECT_EQ(fonts_.texture(), first);
    EXPECT_FLOAT_EQ(fonts_.scale(), 1.0f);
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f);
    ASSERT_EQ(held_.size(), 1u) << "a bake for fewer pixels per point";
    int polls = 0;
    for (int tries = 0; tries < 10 && polls == 0; ++tries) {
        held_.run();
        polls = polls_until_swap(fonts_, ui_, first);
    }
    ASSERT_GT(polls, 0);
    const MemoryFontTextures::Texture& up = textures_.of(fonts_.texture());
    if (GetParam().rows_fail) {
        EXPECT_LT(up.width, at_4.width);
    } else {
        EXPECT_LT(std::max(up.width, up.height), at_4.longest());
    }
    EXPECT_LT(fonts_.scale(), 4.0f);
    EXPECT_GT(fonts_.scale(), 1.0f);
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f / fonts_.scale());
    fonts_.follow(4.0f);
    EXPECT_EQ(held_.size(), 0u) << "the window's scale is served as well as the driver lets it";
}

INSTANTIATE_TEST_SUITE_P(Drivers, RefusedTexture,
                         ::testing::Values(RefusalCase{"refused", false}, RefusalCase{"rows_failed", true}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.what); });

TEST(WindowFonts, AtTheStartAnAtlasOverTheLimitIsBakedAgainWithinIt) {
    HeadlessUi ui;
    // Baked for 5 pixels per point before the driver's limit was known,
    // which turns out to be half the texture's longer side.
    set_font_scale(ui.context(), 5.0f);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    const int limit = std::max(w, h) / 2;
    MemoryFontTextures textures;
    HeldBakes held;
    WindowFonts fonts(ui.context(), textures, limit, held.starter());
    ASSERT_TRUE(fonts.upload_now());
    ASSERT_EQ(textures.live.size(), 1u);
    const MemoryFontTextures::Texture& up = textures.of(fonts.texture());
    EXPECT_LE(up.width, limit);
    EXPECT_LE(up.height, limit);
    if (w * h > limit * limit) {
        EXPECT_LT(fonts.scale(), 5.0f) << "the glyphs do not fit the limit's square as they were";
    }
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f / fonts.scale());
    // The window at 5: served as well as the limit lets it, no bake again.
    fonts.follow(5.0f);
    EXPECT_EQ(held.size(), 0u);
    if (system_faces()) expect_name_glyphs(CYRILLIC_NAME);
}

TEST(WindowFonts, AtTheStartARefusedTextureIsBakedForFewerPixels) {
    HeadlessUi ui;
    set_font_scale(ui.context(), 2.0f);
    MemoryFontTextures textures;
    textures.refuse_over = bake_size(2.0f).longest() - 1;
    WindowFonts fonts(ui.context(), textures, MAX_ATLAS_SIDE);
    ASSERT_TRUE(fonts.upload_now());
    EXPECT_GE(textures.refused, 1);
    const MemoryFontTextures::Texture& up = textures.of(fonts.texture());
    EXPECT_LE(up.width, textures.refuse_over);
    EXPECT_LE(up.height, textures.refuse_over);
    EXPECT_LT(fonts.scale(), 2.0f);

    textures.refuse_over = 1;  // nothing at all
    set_font_scale(ui.context(), 1.0f);
    EXPECT_FALSE(fonts.upload_now());
}

TEST(WindowFonts, ABakeOnItsOwnThreadIsSwappedInAtALaterPoll) {
    HeadlessUi ui;
    MemoryFontTextures textures;
    WindowFonts fonts(ui.context(), textures, MAX_ATLAS_SIDE);
    ASSERT_TRUE(fonts.upload_now());
    const ImTextureID first = fonts.texture();
    fonts.follow(2.0f);
    EXPECT_TRUE(fonts.baking());
    fonts.wait_for_bake();
    EXPECT_GT(polls_until_swap(fonts, ui, first), 0);
    EXPECT_FLOAT_EQ(fonts.scale(), 2.0f);
    EXPECT_EQ(textures.live.size(), 1u);
}

}  // namespace
}  // namespace vorna::ui
