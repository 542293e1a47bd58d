// Fonts, the dark style, the colour convention and the texture handles.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bin/ui/code_points.h"
#include "bin/ui/colors.h"
#include "bin/ui/headless.h"
#include "bin/ui/style.h"
#include "bin/ui/toolkit.h"
#include "platform/utf8.h"
#include "support/test_env.h"

namespace vorna::ui {

void PrintTo(const Color& c, std::ostream* os) {
    *os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

namespace {

namespace fs = std::filesystem;

bool within_one(Color a, Color b) {
    return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1 && a.a == b.a;
}

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A TrueType face of the system that lacks the gear sign, to stand in for a
// brand face; empty when the machine has none.
std::vector<std::uint8_t> sample_face() {
    for (const char* p : {"/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
                          "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"}) {
        if (fs::exists(p)) return read_bytes(p);
    }
    return {};
}

bool same_face(const ImFont* a, const ImFont* b) {
    if (a->ConfigDataCount != b->ConfigDataCount) return false;
    for (int i = 0; i < a->ConfigDataCount; ++i) {
        const ImFontConfig& x = a->ConfigData[i];
        const ImFontConfig& y = b->ConfigData[i];
        if (x.FontDataSize != y.FontDataSize) return false;
        if (x.FontData != y.FontData && std::memcmp(x.FontData, y.FontData, static_cast<std::size_t>(x.FontDataSize)))
            return false;
    }
    return true;
}

TEST(BrandStyle, ReplacesTheTableValuesAndKeepsTheRest) {
    ImGuiStyle dark;
    ImGui::StyleColorsDark(&dark);
    const ImGuiStyle s = brand_style();
    auto eq = [](ImVec4 a, ImVec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; };

    EXPECT_TRUE(eq(s.Colors[ImGuiCol_Text], to_vec4(rgb(241, 245, 249))));
    EXPECT_TRUE(eq(s.Colors[ImGuiCol_FrameBg], to_vec4(rgba(30, 41, 59, 200))));
    EXPECT_TRUE(eq(s.Colors[ImGuiCol_FrameBgHovered], to_vec4(rgba(51, 65, 85, 220))));
    EXPECT_TRUE(eq(s.Colors[ImGuiCol_FrameBgActive], to_vec4(rgba(6, 95, 70, 220))));
    EXPECT_TRUE(eq(s.Colors[ImGuiCol_TextSelectedBg], to_vec4(rgba(16, 185, 129, 120))));
    EXPECT_TRUE(eq(s.Colors[ImGuiCol_WindowBg], to_vec4(rgba(8, 12, 24, 230))));
    EXPECT_TRUE(eq(s.Colors[ImGuiCol_PopupBg], to_vec4(rgba(8, 12, 24, 230))));
    EXPECT_TRUE(eq(s.Colors[ImGuiCol_Border], to_vec4(rgba(52, 211, 153, 70))));
    EXPECT_TRUE(eq(s.Colors[ImGuiCol_ChildBg], ImVec4(0, 0, 0, 0)));
    EXPECT_FLOAT_EQ(s.WindowRounding, 20.0f);
    EXPECT_FLOAT_EQ(s.FrameRounding, 8.0f);
    EXPECT_FLOAT_EQ(s.WindowBorderSize, 1.0f);

    // Plain buttons, popups and every spacing keep the dark theme's values.
    for (int col : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive}) {
        EXPECT_TRUE(eq(s.Colors[col], dark.Colors[col])) << col;
    }
    EXPECT_FLOAT_EQ(s.PopupRounding, dark.PopupRounding);
    EXPECT_EQ(s.ItemSpacing.x, dark.ItemSpacing.x);
    EXPECT_EQ(s.ItemSpacing.y, dark.ItemSpacing.y);
    EXPECT_EQ(s.FramePadding.x, dark.FramePadding.x);
    EXPECT_EQ(s.WindowPadding.y, dark.WindowPadding.y);
}

TEST(BrandFonts, WithoutFaceBrandUsesTheProportionalFaces) {
    HeadlessUi ui;
    const FontRef brand = font_for(FAMILY_BRAND, 32.0f);
    const FontRef prop = proportional(13.0f);
    ASSERT_TRUE(brand && prop);
    EXPECT_EQ(font_family_of(brand.font), FAMILY_BRAND);
    EXPECT_EQ(font_family_of(prop.font), FAMILY_PROPORTIONAL);
    EXPECT_TRUE(same_face(brand.font, prop.font));
    EXPECT_EQ(ImGui::GetIO().FontDefault, prop.font);
}

TEST(BrandFonts, WithFaceBrandHasNoFallbackFaces) {
    std::vector<std::uint8_t> face = sample_face();
    if (face.empty()) GTEST_SKIP() << "no Liberation Sans face on this machine";
    HeadlessUi ui(ImVec2(800, 620), face);
    const FontRef brand = font_for(FAMILY_BRAND, 32.0f);
    ASSERT_EQ(brand.font->ConfigDataCount, 1);
    EXPECT_EQ(brand.font->ConfigData[0].FontDataSize, static_cast<int>(face.size()));

    // The face has no gear sign: brand text draws the replacement glyph,
    // while the proportional family may fill it in from a fallback face.
    const ImWchar gear = 0x2699;
    EXPECT_EQ(brand.font->FindGlyphNoFallback(gear), nullptr);
    EXPECT_EQ(brand.font->FindGlyph(gear), brand.font->FallbackGlyph);
    EXPECT_NE(brand.font->FindGlyphNoFallback(L'W'), nullptr);
}

TEST(BrandFonts, UnusableFaceFallsBackToProportional) {
    std::vector<std::uint8_t> junk(4096, 0x41);
    HeadlessUi ui(ImVec2(800, 620), junk);  // must neither crash nor assert
    EXPECT_TRUE(same_face(font_for(FAMILY_BRAND, 32.0f).font, proportional(13.0f).font));
}

TEST(BrandFonts, FaceCheckRefusesTruncatedAndForeignData) {
    EXPECT_FALSE(is_usable_font({}));
    EXPECT_FALSE(is_usable_font(std::vector<std::uint8_t>(100, 0)));
    std::vector<std::uint8_t> face = sample_face();
    if (face.empty()) GTEST_SKIP() << "no Liberation Sans face on this machine";
    EXPECT_TRUE(is_usable_font(face));
    face.resize(face.size() / 2);
    EXPECT_FALSE(is_usable_font(face));
}

TEST(BrandFonts, ReadsTheFirstUsableFaceFromTheWindowsFontsFolder) {
    std::vector<std::uint8_t> face = sample_face();
    if (face.empty()) GTEST_SKIP() << "no Liberation Sans face on this machine";
    test::TempDir dir;
    test::EnvGuard env;
    fs::create_directories(dir / "Fonts");
    std::ofstream(dir.path() / "Fonts" / "seguibl.ttf") << "not a font";
    {
        std::ofstream out(dir.path() / "Fonts" / "seguisb.ttf", std::ios::binary);
        out.write(reinterpret_cast<const char*>(face.data()), static_cast<std::streamsize>(face.size()));
    }
    env.set("WINDIR", dir.path().string());
    auto read = read_brand_face();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, face);

    env.set("WINDIR", (dir / "nothing").string());
    EXPECT_FALSE(read_brand_face());
}

TEST(BrandFonts, WindowsFolderWithCharactersBeyondTheCodePageIsFound) {
    const fs::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!fs::exists(dejavu)) GTEST_SKIP() << "no DejaVu Sans face on this machine";
    const std::vector<std::uint8_t> face = read_bytes(dejavu);
    test::TempDir dir;
    test::EnvGuard env;
    // Cyrillic and CJK: no single ANSI code page holds both.
    const fs::path windir = dir.path() / u8path("Windows \xD0\x96 \xE6\x96\x87");
    fs::create_directories(windir / "Fonts");
    {
        std::ofstream out(windir / "Fonts" / "segoeuib.ttf", std::ios::binary);
        out.write(reinterpret_cast<const char*>(face.data()), static_cast<std::streamsize>(face.size()));
    }
    env.set("WINDIR", path_utf8(windir));
    auto read = read_brand_face();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, face);
}

// The names of an atlas's fonts in order, and the default font's.
std::vector<std::string> font_names(ImGuiContext* ctx) {
    ImGuiContext* saved = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx);
    std::vector<std::string> names;
    names.push_back(ImGui::GetIO().Fonts->IsBuilt() ? "built" : "not built");
    ImGui::GetIO().Fonts->Build();  // a font knows its faces once baked
    for (const ImFont* f : ImGui::GetIO().Fonts->Fonts) names.emplace_back(f->ConfigData[0].Name);
    names.push_back(std::string("default ") + ImGui::GetIO().FontDefault->ConfigData[0].Name);
    ImGui::SetCurrentContext(saved);
    return names;
}

TEST(BrandFonts, TheBakeOffTheMainThreadGivesTheSameFontsAsTheStyleItself) {
    std::vector<std::uint8_t> face = sample_face();
    if (face.empty()) GTEST_SKIP() << "no Liberation Sans face on this machine";
    ASSERT_EQ(ImGui::GetCurrentContext(), nullptr) << "the bake starts while no context exists";
    test::TempDir dir;
    test::EnvGuard env;
    fs::create_directories(dir / "Fonts");
    {
        std::ofstream out(dir.path() / "Fonts" / "segoeuib.ttf", std::ios::binary);
        out.write(reinterpret_cast<const char*>(face.data()), static_cast<std::streamsize>(face.size()));
    }
    env.set("WINDIR", dir.path().string());

    std::shared_ptr<FontBake> bake = FontBake::start_brand();
    bake->wait();
    ImGuiContext* baked = ImGui::CreateContext();
    ImGuiContext* direct = ImGui::CreateContext();
    apply_brand_style(baked, *bake);
    apply_brand_style(direct, read_brand_face());

    std::vector<std::string> from_bake = font_names(baked);
    std::vector<std::string> from_style = font_names(direct);
    EXPECT_EQ(from_bake.front(), "built");
    EXPECT_EQ(from_style.front(), "not built");
    EXPECT_EQ(std::vector(from_bake.begin() + 1, from_bake.end()), std::vector(from_style.begin() + 1, from_style.end()));
    ImGui::SetCurrentContext(baked);
    const FontRef brand = font_for(FAMILY_BRAND, 32.0f);
    ASSERT_TRUE(brand);
    ASSERT_EQ(brand.font->ConfigDataCount, 1);
    EXPECT_EQ(brand.font->ConfigData[0].FontDataSize, static_cast<int>(face.size()));
    EXPECT_EQ(ImGui::GetStyle().FrameRounding, brand_style().FrameRounding);
    // The atlas went to the first context; another install has nothing to give.
    EXPECT_FALSE(bake->install(direct));
    ImGui::DestroyContext(direct);
    ImGui::DestroyContext(baked);  // frees the baked atlas with the context
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);

    // A bake no context took is freed with it.
    FontBake::start_brand().reset();
}

TEST(BrandFonts, SizesPickTheNearestLargerBake) {
    HeadlessUi ui;
    // Every size the screens use has a bake of its own (14: the invite button).
    for (float size : {11.0f, 11.5f, 12.0f, 12.5f, 13.0f, 13.5f, 14.0f, 15.0f, 15.5f, 18.0f, 22.0f}) {
        EXPECT_FLOAT_EQ(font_baked_size(proportional(size).font), size) << size;
    }
    EXPECT_FLOAT_EQ(font_baked_size(proportional(14.5f).font), 15.0f);
    EXPECT_FLOAT_EQ(font_baked_size(proportional(40.0f).font), 22.0f);
    EXPECT_EQ(font_family_of(font_for("no such family", 12.0f).font), FAMILY_PROPORTIONAL);
    // Text scales with the asked size, not the baked one.
    const float w145 = text_size(proportional(14.5f), "Make reachable").x;
    const float w15 = text_size(proportional(15.0f), "Make reachable").x;
    EXPECT_NEAR(w145 / w15, 14.5f / 15.0f, 1e-3);
}

TEST(BrandFonts, ScopedFontSetsTheSizeOfToolkitTextAndRestoresIt) {
    HeadlessUi ui;
    float inside = 0, nested = 0, after = 0, outside = 0;
    ui.frame([&](Frame&, const Rect&) {
        outside = ImGui::GetFontSize();
        {
            ScopedFont big(proportional(14.5f));  // drawn from the 15 bake
            inside = ImGui::GetFontSize();
            {
                ScopedFont same_bake(proportional(15.0f));
                nested = ImGui::GetFontSize();
            }
            after = ImGui::GetFontSize();
        }
        EXPECT_EQ(ImGui::GetFont()->Scale, 1.0f);
    });
    EXPECT_FLOAT_EQ(outside, DEFAULT_TEXT_SIZE);
    EXPECT_FLOAT_EQ(inside, 14.5f);
    EXPECT_FLOAT_EQ(nested, 15.0f);
    EXPECT_FLOAT_EQ(after, 14.5f);
    EXPECT_FLOAT_EQ(proportional(14.5f).font->Scale, 1.0f);
}

TEST(BrandFonts, ProgramTextsHaveTheirGlyphs) {
    if (default_font_definitions().families.at(std::string(FAMILY_PROPORTIONAL)).front() == "builtin") {
        GTEST_SKIP() << "no system face: the built-in font has Latin-1 only";
    }
    HeadlessUi ui;
    const ImFont* f = proportional(13.0f).font;
    for (ImWchar c : {ImWchar(0x2026), ImWchar(0x2014), ImWchar(0x2192), ImWchar(0x00B7), ImWchar(0x00D7),
                      ImWchar(0x2212)}) {
        EXPECT_NE(f->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    }
}

using test::code_points;

// Display names in the scripts of the faces: Greek, Cyrillic, Latin
// Extended-B (Romanian commas, Akan letters from IPA Extensions) and
// Vietnamese (Latin Extended Additional).
constexpr const char* SCRIPT_NAMES[] = {
    "\xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7 \xCE\x9A.",                         // Ελένη Κ.
    "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2",  // Иван Петров
    "\xC8\x98tefan \xC8\x9Aurcanu",                                                     // Ștefan Țurcanu
    "Kwame \xC6\x86s\xC9\x9Bi",                                                          // Kwame Ɔsɛi
    "Nguy\xE1\xBB\x85n Th\xE1\xBB\x8B \xC3\x81nh",                                      // Nguyễn Thị Ánh
};

TEST(BrandFonts, NamesInOtherScriptsHaveTheirGlyphsInTheAtlas) {
    const FontDefinitions defs = default_font_definitions();
    if (defs.families.at(std::string(FAMILY_PROPORTIONAL)).front() == "builtin") {
        GTEST_SKIP() << "no system face: the built-in font has Latin-1 only";
    }
    HeadlessUi ui;
    // Every bake names are set in: the chip (13), its initials (12), the
    // viewer buttons (12.5), the account row (13.5), the status lines.
    std::vector<const ImFont*> fonts;
    for (float size : {NAME_TEXT_MIN_SIZE, 12.0f, 12.5f, 13.0f, NAME_TEXT_MAX_SIZE}) {
        fonts.push_back(proportional(size).font);
        EXPECT_FLOAT_EQ(font_baked_size(fonts.back()), size);
    }
    fonts.push_back(ImGui::GetIO().FontDefault);  // tooltips
    for (const char* name : SCRIPT_NAMES) {
        for (const ImFont* f : fonts) {
            for (ImWchar c : code_points(name)) {
                EXPECT_NE(f->FindGlyphNoFallback(c), nullptr)
                    << name << " U+" << std::hex << c << " in " << f->ConfigData[0].Name;
            }
        }
    }
    // A character outside the baked ranges draws as the replacement glyph.
    const ImFont* chip = proportional(13.0f).font;
    EXPECT_EQ(chip->FindGlyph(ImWchar(0x6587)), chip->FallbackGlyph);  // 文
}

// What the atlas costs: the pixels the renderer uploads (RGBA, 4 bytes a
// pixel) for the whole font set at 1 and at 1.5 pixels per point; with the
// DejaVu faces 1024 x 883 (3.4 MiB) and 1024 x 1729 (6.8 MiB). A range that
// blows this up (CJK, say) needs a decision of its own.
TEST(BrandFonts, AtlasStaysWithinItsBudget) {
    HeadlessUi ui;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    auto bytes = [&] { return static_cast<long>(atlas->TexWidth) * atlas->TexHeight * 4; };
    auto glyphs = [&] {
        long n = 0;
        for (const ImFont* f : atlas->Fonts) n += f->Glyphs.Size;
        return n;
    };
    const long at_1 = bytes();
    std::printf("atlas at 1x: %d x %d pixels, %ld bytes, %ld glyphs\n", atlas->TexWidth, atlas->TexHeight, at_1,
                glyphs());
    EXPECT_LE(at_1, 6L << 20);
    set_font_scale(ui.context(), 1.5f);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
    const long at_15 = bytes();
    std::printf("atlas at 1.5x: %d x %d pixels, %ld bytes\n", w, h, at_15);
    EXPECT_LE(at_15, 12L << 20);
}

// The window at 1.5 pixels per point (150 % on Windows): the fonts are baked
// at 1.5 times their sizes, so text drawn in points stays sharp on the
// screen, while every size and width the screens see stays in points.
TEST(BrandFonts, ScaledBakeKeepsSizesInPoints) {
    HeadlessUi ui;
    ImFont* const chip = proportional(13.0f).font;
    const float width = text_size(proportional(13.0f), "Make reachable").x;
    EXPECT_FLOAT_EQ(font_scale(ui.context()), 1.0f);

    // As in the window: the pixels went to the GPU and are gone here.
    ImGui::GetIO().Fonts->ClearTexData();
    set_font_scale(ui.context(), 1.5f);
    EXPECT_FALSE(ImGui::GetIO().Fonts->IsBuilt());  // the renderer uploads it again
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    EXPECT_FLOAT_EQ(font_scale(ui.context()), 1.5f);
    // The same fonts, baked larger.
    EXPECT_EQ(proportional(13.0f).font, chip);
    EXPECT_FLOAT_EQ(chip->FontSize, 19.5f);
    EXPECT_FLOAT_EQ(font_baked_size(chip), 13.0f);
    EXPECT_FLOAT_EQ(font_baked_size(proportional(14.0f).font), 14.0f);
    EXPECT_NEAR(text_size(proportional(13.0f), "Make reachable").x, width, width * 0.03f);
    float plain = 0, scoped = 0;
    ui.frame([&](Frame&, const Rect&) {
        plain = ImGui::GetFontSize();
        ScopedFont f(proportional(15.5f));
        scoped = ImGui::GetFontSize();
    });
    EXPECT_FLOAT_EQ(plain, DEFAULT_TEXT_SIZE);
    EXPECT_FLOAT_EQ(scoped, 15.5f);

    // Back at 1, and the same as a bake at 1 from the start.
    set_font_scale(ui.context(), 1.0f);
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    EXPECT_FLOAT_EQ(chip->FontSize, 13.0f);
    EXPECT_FLOAT_EQ(text_size(proportional(13.0f), "Make reachable").x, width);
}

TEST(BrandFonts, TheBakeOffTheMainThreadBakesForItsScale) {
    ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
    std::shared_ptr<FontBake> bake = FontBake::start_brand(1.5f);
    ImGuiContext* ctx = ImGui::CreateContext();
    apply_brand_style(ctx, *bake);
    ImGui::SetCurrentContext(ctx);
    EXPECT_FLOAT_EQ(font_scale(ctx), 1.5f);
    EXPECT_FLOAT_EQ(proportional(13.0f).font->FontSize, 19.5f);
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f / 1.5f);
    ImGui::DestroyContext(ctx);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

TEST(Colors, OpaqueIsUnchangedAndAlphaPremultipliesInLinearLight) {
    EXPECT_EQ(toolkit_color(rgb(52, 211, 153)), rgb(52, 211, 153));
    EXPECT_EQ(toolkit_color(rgba(9, 9, 9, 0)), rgba(0, 0, 0, 0));
    const Color black = rgb(0, 0, 0);
    // Blended over black, the result is the colour premultiplied in linear
    // light: (100, 116, 139) at 200 gives (89, 103, 124), not (78, 91, 109).
    // (One unit of rounding: the straight colour itself has 8 bits.)
    EXPECT_TRUE(within_one(blend_over(black, rgba(100, 116, 139, 200)), rgb(89, 103, 124)));
    // Where that needs more than a straight alpha can give, the component is
    // capped: green and blue of (52, 211, 153, 70) reach 70 = 255 * 70 / 255.
    EXPECT_TRUE(within_one(blend_over(black, rgba(52, 211, 153, 70)), rgb(25, 70, 70)));
    EXPECT_EQ(to_u32(rgb(1, 2, 3)), IM_COL32(1, 2, 3, 255));
}

TEST(Colors, TexturePixelsArePremultipliedInLinearLight) {
    std::vector<std::uint8_t> px = {167, 139, 250, 71, 167, 139, 250, 71, 10, 20, 30, 255, 100, 116, 139, 200, 1, 2, 3, 0};
    premultiply_pixels(px.data(), px.size() / 4);
    auto at = [&](std::size_t i) { return Color{px[i * 4], px[i * 4 + 1], px[i * 4 + 2], px[i * 4 + 3]}; };
    // The violet glow's centre keeps its hue: no component is capped.
    EXPECT_TRUE(within_one(at(0), rgba(92, 76, 140, 71))) << int(at(0).r) << " " << int(at(0).g) << " " << int(at(0).b);
    EXPECT_EQ(at(0).a, 71);
    EXPECT_EQ(at(1), at(0));
    EXPECT_EQ(at(2), rgb(10, 20, 30));
    EXPECT_TRUE(within_one(at(3), rgba(89, 103, 124, 200)));
    EXPECT_EQ(at(4), rgba(0, 0, 0, 0));
}

TEST(Textures, HandlesReleaseOnceAndMove) {
    NullTextureStore store;
    RgbaImage img{2, 2, std::vector<std::uint8_t>(16, 255)};
    {
        auto a = load_texture(store, "vornalink-logo", img);
        ASSERT_TRUE(a);
        EXPECT_EQ(store.live(), 1);
        EXPECT_EQ(store.last_name(), "vornalink-logo");
        Texture b = std::move(*a);
        EXPECT_FALSE(*a);
        EXPECT_EQ(store.live(), 1);
        b = std::move(*load_texture(store, "vornalink-orb-0", img));
        EXPECT_EQ(store.live(), 1);  // the old one went when b was replaced
    }
    EXPECT_EQ(store.live(), 0);
    EXPECT_FALSE(load_texture(store, "bad", RgbaImage{2, 2, std::vector<std::uint8_t>(3)}));
}

TEST(Images, PngRoundTripsAndJunkIsRefused) {
    test::TempDir dir;
    RgbaImage img{3, 2, {}};
    for (int i = 0; i < 6; ++i) img.pixels.insert(img.pixels.end(), {std::uint8_t(i * 40), 7, 200, std::uint8_t(255 - i)});
    ASSERT_TRUE(write_png(dir / "a.png", img));
    const auto bytes = read_bytes(dir / "a.png");
    auto back = decode_image(bytes.data(), bytes.size());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, 3);
    EXPECT_EQ(back->height, 2);
    EXPECT_EQ(back->pixels, img.pixels);
    const std::uint8_t junk[] = {1, 2, 3, 4};
    EXPECT_FALSE(decode_image(junk, sizeof junk));
}

}  // namespace
}  // namespace vorna::ui
