// Fonts, font lookup and the dark style of the window.
#include "bin/ui/style.h"

#include <imgui_internal.h>
#include <stb_truetype.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "bin/ui/font_atlas.h"
#include "platform/env.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "platform/utf8.h"

namespace vorna::ui {
namespace {

// The characters the program's own texts use: Latin-1 and Latin Extended-A,
// the dashes, quotes and ellipsis of General Punctuation, arrows, the minus
// and almost-equal signs, the gear, check and cross marks. Anything a face
// lacks draws as the toolkit's replacement glyph, "?". (U+FFFD is left out on
// purpose: every baked font keeps a lookup table as long as its highest
// character, and U+FFFD would make each one 65,534 entries long, about
// 3.5 MB for the window's bakes instead of 0.5 MB.)
constexpr ImWchar PROGRAM_TEXT_RANGES[] = {
    0x0020, 0x00FF,  // Basic Latin + Latin-1 Supplement
    0x0100, 0x017F,  // Latin Extended-A (Ł, Ő, Š, Ÿ, Ž …)
    0x02BC, 0x02BC,  // ʼ (the initial of ŉ)
    0x2010, 0x2027,  // ‐ – — ‘ ’ “ ” • … and friends
    0x2030, 0x203A,  // ‰ ′ ″ ‹ ›
    0x20AC, 0x20AC,  // €
    0x2190, 0x2193,  // ← ↑ → ↓
    0x2212, 0x2212,  // −
    0x2248, 0x2248,  // ≈
    0x2699, 0x2699,  // ⚙
    0x2713, 0x2713,  // ✓
    0x2715, 0x2715,  // ✕
    0,
};

// Text from outside the program (account and viewer names, the service's
// messages) also gets the letters of the scripts the faces hold and the
// toolkit can lay out: Latin Extended-B, the IPA letters of African
// alphabets (ɓ, ɔ, ɗ, ɛ, ɲ, ŋ's neighbours), the ʻokina and the modifier
// accents, Greek, Cyrillic and Vietnamese with the rest of Latin Extended
// Additional. Scripts that need shaping or right-to-left layout (Arabic,
// Hebrew, the Indic scripts) are left out, and so is CJK, whose tens of
// thousands of glyphs would not fit one texture at every size; so are the
// combining marks (the toolkit draws no mark over its letter, and names
// come composed) and the rarer Cyrillic Supplement. Every glyph costs
// start-up time: the bake renders each at every size it is baked at.
constexpr ImWchar NAME_SCRIPT_RANGES[] = {
    0x0180, 0x024F,  // Latin Extended-B (Ș, Ț, Ǎ, Ɓ, Ɗ, Ǝ …)
    0x0253, 0x0257,  // ɓ ɔ ɕ ɖ ɗ
    0x0259, 0x025B,  // ə ɚ ɛ
    0x0263, 0x0263,  // ɣ
    0x0268, 0x0268,  // ɨ
    0x0272, 0x0272,  // ɲ
    0x0283, 0x0283,  // ʃ
    0x028B, 0x028B,  // ʋ
    0x0292, 0x0292,  // ʒ
    0x02BB, 0x02BB,  // ʻ (ʼ is in the program's own set)
    0x02C6, 0x02C7,  // ˆ ˇ
    0x02D8, 0x02DD,  // ˘ ˙ ˚ ˛ ˜ ˝
    0x0370, 0x03FF,  // Greek and Coptic
    0x0400, 0x04FF,  // Cyrillic
    0x1E00, 0x1EFF,  // Latin Extended Additional (ễ, ị, ư, ẃ, ṣ …)
    0,
};

// Two zero-ended range lists as one.
template <std::size_t A, std::size_t B>
constexpr std::array<ImWchar, A + B - 1> joined(const ImWchar (&a)[A], const ImWchar (&b)[B]) {
    std::array<ImWchar, A + B - 1> out{};
    for (std::size_t i = 0; i + 1 < A; ++i) out[i] = a[i];
    for (std::size_t i = 0; i < B; ++i) out[A - 1 + i] = b[i];
    return out;
}
constexpr auto NAME_TEXT_RANGES = joined(PROGRAM_TEXT_RANGES, NAME_SCRIPT_RANGES);

// The ranges of a bake: the scripts of names only where such text is set.
const ImWchar* glyph_ranges(std::string_view family, float size) {
    const bool names = family == FAMILY_PROPORTIONAL && size >= NAME_TEXT_MIN_SIZE && size <= NAME_TEXT_MAX_SIZE;
    return names ? NAME_TEXT_RANGES.data() : PROGRAM_TEXT_RANGES;
}

// Every size the screens set text in has a bake of its own, so no text is
// drawn scaled from a neighbour.
constexpr float PROPORTIONAL_SIZES[] = {11.0f, 11.5f, 12.0f, 12.5f, 13.0f, 13.5f, 14.0f, 15.0f, 15.5f, 18.0f, 22.0f};
constexpr float MONOSPACE_SIZES[] = {13.0f};
constexpr float BRAND_SIZES[] = {32.0f};
constexpr std::size_t MAX_FONT_FILE = 64u << 20;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// The sfnt table directory at offset lies inside the data.
bool table_directory_fits(const std::vector<std::uint8_t>& b, std::size_t offset) {
    if (offset > b.size() || b.size() - offset < 12) return false;
    const std::uint32_t tag = be32(b.data() + offset);
    if (tag != 0x00010000u && tag != 0x74727565u /* true */ && tag != 0x4F54544Fu /* OTTO */) return false;
    const std::size_t tables = be16(b.data() + offset + 4);
    if (tables == 0 || b.size() - offset - 12 < tables * 16) return false;
    for (std::size_t i = 0; i < tables; ++i) {
        const std::uint8_t* entry = b.data() + offset + 12 + i * 16;
        const std::uint64_t start = be32(entry + 8);
        const std::uint64_t length = be32(entry + 12);
        if (start + length > b.size()) return false;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> read_whole(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > MAX_FONT_FILE) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<FontData> read_face(const std::filesystem::path& path) {
    auto bytes = read_whole(path);
    if (!bytes || !is_usable_font(*bytes)) return std::nullopt;
    return FontData{std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes))};
}

std::filesystem::path windows_folder() {
    if (auto windir = env_usable("WINDIR")) return u8path(*windir);
    return default_system_root();
}

const std::filesystem::path DEBIAN_FONTS = "/usr/share/fonts/truetype";

// Every face of the atlas is set for that scale.
bool atlas_matches(const ImFontAtlas* atlas, float scale) {
    for (const ImFontConfig& cfg : atlas->ConfigData) {
        const float points = named_point_size(cfg.Name);
        if (points > 0 && std::fabs(cfg.SizePixels - points * scale) > 1e-3f) return false;
    }
    return true;
}

}  // namespace

bool is_usable_font(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 12) return false;
    std::size_t offset = 0;
    if (be32(bytes.data()) == 0x74746366u /* ttcf */) {
        if (bytes.size() < 16 || be32(bytes.data() + 8) == 0) return false;
        offset = be32(bytes.data() + 12);
    }
    if (!table_directory_fits(bytes, offset)) return false;
    const int font_offset = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
    if (font_offset < 0 || static_cast<std::size_t>(font_offset) != offset) return false;
    stbtt_fontinfo info{};
    return stbtt_InitFont(&info, bytes.data(), font_offset) != 0;
}

FontDefinitions default_font_definitions() {
    FontDefinitions defs;
    const std::filesystem::path win_fonts = windows_folder() / "Fonts";

    auto first_face = [&](std::initializer_list<std::filesystem::path> candidates,
                          std::string* chosen) -> std::optional<FontData> {
        for (const auto& path : candidates) {
            if (auto face = read_face(path)) {
                *chosen = path_utf8(path.filename());
                return face;
            }
        }
        return std::nullopt;
    };

    std::vector<std::string> proportional;
    std::string name;
    if (auto face = first_face({win_fonts / "segoeui.ttf", DEBIAN_FONTS / "dejavu" / "DejaVuSans.ttf",
                                DEBIAN_FONTS / "liberation" / "LiberationSans-Regular.ttf"},
                               &name)) {
        defs.data[name] = *face;
        proportional.push_back(name);
        // Symbols the main face may lack (the gear, check and cross marks).
        std::string symbols;
        if (auto sym = first_face({win_fonts / "seguisym.ttf", DEBIAN_FONTS / "dejavu" / "DejaVuSans.ttf"},
                                  &symbols);
            sym && symbols != name) {
            defs.data[symbols] = *sym;
            proportional.push_back(symbols);
        }
    } else {
        defs.data["builtin"] = FontData{};
        proportional.push_back("builtin");
    }

    std::vector<std::string> monospace;
    if (auto face = first_face({win_fonts / "consola.ttf", DEBIAN_FONTS / "dejavu" / "DejaVuSansMono.ttf",
                                DEBIAN_FONTS / "liberation" / "LiberationMono-Regular.ttf"},
                               &name)) {
        defs.data[name] = *face;
        monospace.push_back(name);
    } else {
        defs.data["builtin"] = FontData{};
        monospace.push_back("builtin");
    }

    defs.families[std::string(FAMILY_PROPORTIONAL)] = proportional;
    defs.families[std::string(FAMILY_MONOSPACE)] = monospace;
    defs.sizes[std::string(FAMILY_PROPORTIONAL)].assign(std::begin(PROPORTIONAL_SIZES), std::end(PROPORTIONAL_SIZES));
    defs.sizes[std::string(FAMILY_MONOSPACE)].assign(std::begin(MONOSPACE_SIZES), std::end(MONOSPACE_SIZES));
    defs.sizes[std::string(FAMILY_BRAND)].assign(std::begin(BRAND_SIZES), std::end(BRAND_SIZES));
    return defs;
}

std::optional<std::vector<std::uint8_t>> read_brand_face() {
    const std::filesystem::path fonts = windows_folder() / "Fonts";
    for (const char* file : {"seguibl.ttf", "segoeuib.ttf", "seguisb.ttf"}) {
        auto bytes = read_whole(fonts / file);
        if (bytes && is_usable_font(*bytes)) return bytes;
    }
    return std::nullopt;
}

namespace {

// Fills `atlas` with the font set (what it held goes) and gives the font that
// is to be the default one. Touches no toolkit context.
ImFont* add_fonts(ImFontAtlas* atlas, const FontDefinitions& fonts, float scale) {
    atlas->Clear();
    // Baked in steps that can run off the main thread, within the side limit
    // the atlas already has (the window's).
    use_atlas_bake(atlas, atlas_side_limit(atlas));

    // Each face's bytes go into the atlas once; the first font made from them
    // owns the copy, the others borrow it.
    std::map<std::string, void*, std::less<>> atlas_copies;
    ImFont* default_font = nullptr;

    for (const auto& [family, faces] : fonts.families) {
        std::vector<float> sizes{DEFAULT_TEXT_SIZE};
        if (auto it = fonts.sizes.find(family); it != fonts.sizes.end() && !it->second.empty()) sizes = it->second;
        for (float size : sizes) {
            ImFont* font = nullptr;
            bool merge = false;
            for (const auto& face_name : faces) {
                auto face = fonts.data.find(face_name);
                if (face == fonts.data.end()) continue;
                ImFontConfig cfg;
                cfg.SizePixels = size * scale;
                cfg.OversampleH = 1;
                cfg.OversampleV = 1;
                cfg.MergeMode = merge;
                cfg.GlyphRanges = glyph_ranges(family, size);
                std::snprintf(cfg.Name, sizeof cfg.Name, "%s", font_name(family, size).c_str());
                ImFont* added = nullptr;
                if (face->second.builtin()) {
                    added = atlas->AddFontDefault(&cfg);
                } else {
                    const auto& bytes = *face->second.bytes;
                    auto copy = atlas_copies.find(face_name);
                    if (copy == atlas_copies.end()) {
                        void* data = IM_ALLOC(bytes.size());
                        std::memcpy(data, bytes.data(), bytes.size());
                        copy = atlas_copies.emplace(face_name, data).first;
                        cfg.FontDataOwnedByAtlas = true;
                    } else {
                        cfg.FontDataOwnedByAtlas = false;
                    }
                    added = atlas->AddFontFromMemoryTTF(copy->second, static_cast<int>(bytes.size()),
                                                        cfg.SizePixels, &cfg, cfg.GlyphRanges);
                    if (!cfg.FontDataOwnedByAtlas && !atlas->ConfigData.empty()) {
                        // The toolkit copies data it does not own; the copy
                        // goes again and the font borrows the face's one
                        // copy, which the atlas frees with its whole input.
                        ImFontConfig& stored = atlas->ConfigData.back();
                        if (stored.FontData != copy->second) IM_FREE(stored.FontData);
                        stored.FontData = copy->second;
                        stored.FontDataOwnedByAtlas = false;
                    }
                }
                if (!merge) font = added;
                merge = true;
            }
            if (font != nullptr && family == FAMILY_PROPORTIONAL && size == DEFAULT_TEXT_SIZE) default_font = font;
        }
    }
    if (atlas->Fonts.Size == 0) {
        ImFontConfig cfg;
        cfg.SizePixels = DEFAULT_TEXT_SIZE * scale;
        cfg.GlyphRanges = NAME_TEXT_RANGES.data();
        std::snprintf(cfg.Name, sizeof cfg.Name, "%s", font_name(FAMILY_PROPORTIONAL, DEFAULT_TEXT_SIZE).c_str());
        default_font = atlas->AddFontDefault(&cfg);
    }
    return default_font != nullptr ? default_font : atlas->Fonts[0];
}

// The font set of apply_brand_style: the defaults, and "brand" as the face
// alone when it is usable, else as the proportional family.
FontDefinitions brand_font_definitions(std::optional<std::vector<std::uint8_t>> brand_face) {
    FontDefinitions fonts = default_font_definitions();
    if (brand_face && is_usable_font(*brand_face)) {
        fonts.data["brand_face"] = FontData{std::make_shared<const std::vector<std::uint8_t>>(std::move(*brand_face))};
        fonts.families[std::string(FAMILY_BRAND)] = {"brand_face"};
    } else {
        fonts.families[std::string(FAMILY_BRAND)] = fonts.families[std::string(FAMILY_PROPORTIONAL)];
    }
    return fonts;
}

}  // namespace

float usable_pixels_per_point(float scale) { return scale >= 0.25f && scale <= 8.0f ? scale : 1.0f; }

void install_fonts(ImGuiContext* ctx, const FontDefinitions& fonts, float scale) {
    ScopedImGuiContext scope(ctx);
    scale = usable_pixels_per_point(scale);
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ImGui::GetIO().FontDefault = add_fonts(atlas, fonts, scale);
    ImGui::GetIO().FontGlobalScale = 1.0f / scale;
}

float font_scale(ImGuiContext* ctx) {
    ScopedImGuiContext scope(ctx);
    if (ImGui::GetCurrentContext() == nullptr) return 1.0f;
    return atlas_scale(ImGui::GetIO().Fonts);
}

void set_font_scale(ImGuiContext* ctx, float scale) {
    ScopedImGuiContext scope(ctx);
    if (ImGui::GetCurrentContext() == nullptr) return;
    scale = usable_pixels_per_point(scale);
    ImGuiIO& io = ImGui::GetIO();
    io.FontGlobalScale = 1.0f / scale;
    if (std::fabs(font_scale(ctx) - scale) < 1e-4f && atlas_matches(io.Fonts, scale)) return;
    // The fonts stay the same objects: each face is baked again at its size
    // in points times the scale, from the face data the atlas keeps.
    set_atlas_scale(io.Fonts, scale);
}

// ---- the font bake off the main thread -----------------------------------------

struct FontBake::State {
    std::mutex mu;
    std::condition_variable done_cv;
    bool done = false;
    ImFontAtlas* atlas = nullptr;  // baked, until a context takes it
    ImFont* default_font = nullptr;
    float scale = 1.0f;  // pixels per point of the bake
};

FontBake::FontBake() : state_(std::make_shared<State>()) {}

FontBake::~FontBake() {
    wait();
    if (state_->atlas != nullptr) IM_DELETE(state_->atlas);
}

std::shared_ptr<FontBake> FontBake::start_brand(float scale) {
    std::shared_ptr<FontBake> bake(new FontBake());
    scale = usable_pixels_per_point(scale);
    bake->state_->scale = scale;
    std::function<void()> body = [state = bake->state_, scale] {
        ImFontAtlas* atlas = nullptr;
        ImFont* default_font = nullptr;
        try {
            atlas = IM_NEW(ImFontAtlas)();
            default_font = add_fonts(atlas, brand_font_definitions(read_brand_face()), scale);
            // Baked with its pixels, which the window uploads as they are.
            if (!atlas->Build()) throw std::runtime_error("no font bake fits");
        } catch (...) {
            // Nothing baked: the creator reads and installs the fonts itself.
            if (atlas != nullptr) IM_DELETE(atlas);
            atlas = nullptr;
            default_font = nullptr;
        }
        {
            std::lock_guard lock(state->mu);
            state->atlas = atlas;
            state->default_font = default_font;
            state->done = true;
        }
        state->done_cv.notify_all();
    };
    if (!start_named_thread("vorna-fonts", body)) body();
    return bake;
}

void FontBake::wait() {
    std::unique_lock lock(state_->mu);
    state_->done_cv.wait(lock, [this] { return state_->done; });
}

float FontBake::scale() const { return state_->scale; }

bool FontBake::install(ImGuiContext* ctx) {
    wait();
    if (ctx == nullptr || state_->atlas == nullptr || !ctx->FontAtlasOwnedByContext) return false;
    ScopedImGuiContext scope(ctx);
    ImGuiIO& io = ImGui::GetIO();
    // The context frees whichever atlas it holds; its own, empty one goes now.
    IM_DELETE(io.Fonts);
    io.Fonts = std::exchange(state_->atlas, nullptr);
    io.FontDefault = state_->default_font;
    // The scale it was baked for, which may be below the one asked for.
    io.FontGlobalScale = 1.0f / atlas_scale(io.Fonts);
    return true;
}

ImGuiStyle brand_style() {
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;

    c[ImGuiCol_Text] = to_vec4(rgb(241, 245, 249));

    const ImVec4 noninteractive_bg = to_vec4(rgba(15, 23, 42, 180));
    c[ImGuiCol_TitleBg] = c[ImGuiCol_TitleBgActive] = c[ImGuiCol_TitleBgCollapsed] = noninteractive_bg;
    c[ImGuiCol_MenuBarBg] = c[ImGuiCol_TableHeaderBg] = noninteractive_bg;

    // Checkbox frames, tabs and scroll bar handles; plain buttons keep the
    // dark theme's own weaker fill.
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Tab] = c[ImGuiCol_ScrollbarGrab] = to_vec4(rgba(30, 41, 59, 200));
    // The toolkit has one check mark colour; ui::checkbox picks the hovered
    // and pressed ones itself.
    c[ImGuiCol_CheckMark] = c[ImGuiCol_SliderGrab] = c[ImGuiCol_ResizeGrip] = c[ImGuiCol_PlotLines] =
        to_vec4(style_values::FOREGROUND_INACTIVE);

    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_HeaderHovered] = c[ImGuiCol_TabHovered] =
        c[ImGuiCol_ScrollbarGrabHovered] = to_vec4(rgba(51, 65, 85, 220));
    c[ImGuiCol_ResizeGripHovered] = c[ImGuiCol_PlotLinesHovered] = to_vec4(style_values::FOREGROUND_HOVERED);

    c[ImGuiCol_FrameBgActive] = c[ImGuiCol_HeaderActive] = c[ImGuiCol_TabActive] =
        c[ImGuiCol_ScrollbarGrabActive] = to_vec4(rgba(6, 95, 70, 220));
    c[ImGuiCol_SliderGrabActive] = c[ImGuiCol_ResizeGripActive] = to_vec4(style_values::FOREGROUND_ACTIVE);

    // Widget corners; opened menus and combo boxes (popups) keep the theme's.
    style.FrameRounding = 8.0f;
    style.GrabRounding = 8.0f;
    style.TabRounding = 8.0f;

    c[ImGuiCol_TextSelectedBg] = c[ImGuiCol_Header] = to_vec4(rgba(16, 185, 129, 120));
    c[ImGuiCol_ScrollbarBg] = to_vec4(style_values::EXTREME_BG);
    c[ImGuiCol_ChildBg] = to_vec4(style_values::PANEL_FILL);
    c[ImGuiCol_WindowBg] = c[ImGuiCol_PopupBg] = to_vec4(style_values::WINDOW_FILL);
    c[ImGuiCol_Border] = to_vec4(style_values::WINDOW_OUTLINE);
    style.WindowBorderSize = 1.0f;
    style.PopupBorderSize = 1.0f;
    style.WindowRounding = 20.0f;
    return style;
}

void apply_brand_style(ImGuiContext* ctx, std::optional<std::vector<std::uint8_t>> brand_face) {
    ScopedImGuiContext scope(ctx);
    install_fonts(ctx, brand_font_definitions(std::move(brand_face)));
    ImGui::GetStyle() = brand_style();
}

void apply_brand_style(ImGuiContext* ctx, FontBake& fonts) {
    ScopedImGuiContext scope(ctx);
    if (!fonts.install(ctx)) install_fonts(ctx, brand_font_definitions(read_brand_face()), fonts.scale());
    ImGui::GetStyle() = brand_style();
}

// ---- lookup and text -------------------------------------------------------------

std::string_view font_family_of(const ImFont* font) {
    if (font == nullptr || font->ConfigData == nullptr || font->ConfigDataCount <= 0) return {};
    const char* name = font->ConfigData[0].Name;
    const char* at = std::strrchr(name, '@');
    if (at == nullptr) return {};
    return std::string_view(name, static_cast<std::size_t>(at - name));
}

float font_baked_size(const ImFont* font) {
    if (font == nullptr) return DEFAULT_TEXT_SIZE;
    if (font->ConfigData != nullptr && font->ConfigDataCount > 0) {
        if (const float points = named_point_size(font->ConfigData[0].Name); points > 0) return points;
        return font->ConfigData[0].SizePixels;
    }
    return font->FontSize > 0 ? font->FontSize : DEFAULT_TEXT_SIZE;
}

FontRef font_for(std::string_view family, float size) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (ctx == nullptr) return FontRef{nullptr, size};
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    auto pick = [&](std::string_view fam) -> ImFont* {
        ImFont* larger = nullptr;
        ImFont* largest = nullptr;
        for (ImFont* f : atlas->Fonts) {
            if (font_family_of(f) != fam) continue;
            const float baked = font_baked_size(f);
            if (baked >= size && (larger == nullptr || baked < font_baked_size(larger))) larger = f;
            if (largest == nullptr || baked > font_baked_size(largest)) largest = f;
        }
        return larger != nullptr ? larger : largest;
    };
    ImFont* font = pick(family);
    if (font == nullptr && family != FAMILY_PROPORTIONAL) font = pick(FAMILY_PROPORTIONAL);
    if (font == nullptr) font = ImGui::GetFont();
    return FontRef{font, size};
}

namespace {

template <class Fn>
void for_each_char(std::string_view text, Fn&& fn) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        unsigned int c = 0;
        const int n = ImTextCharFromUtf8(&c, p, end);
        if (n <= 0) break;
        p += n;
        fn(c > IM_UNICODE_CODEPOINT_MAX ? ImWchar(IM_UNICODE_CODEPOINT_INVALID) : static_cast<ImWchar>(c));
    }
}

}  // namespace

ImVec2 text_size(const FontRef& f, std::string_view text, float extra_spacing) {
    if (f.font == nullptr || text.empty()) return ImVec2(0.0f, f.size);
    ImVec2 size = f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    if (extra_spacing != 0.0f) {
        int count = 0;
        for_each_char(text, [&](ImWchar) { ++count; });
        if (count > 1) size.x = std::max(0.0f, size.x + extra_spacing * static_cast<float>(count - 1));
    }
    return size;
}

void draw_text(ImDrawList* draw_list, const FontRef& f, ImVec2 pos, ImU32 color, std::string_view text,
               float extra_spacing) {
    if (draw_list == nullptr || f.font == nullptr || text.empty()) return;
    if (extra_spacing == 0.0f) {
        draw_list->AddText(f.font, f.size, pos, color, text.data(), text.data() + text.size());
        return;
    }
    const float scale = f.size / f.font->FontSize;
    float x = pos.x;
    for_each_char(text, [&](ImWchar c) {
        if (c < 0x20) return;
        const ImFontGlyph* glyph = f.font->FindGlyph(c);
        f.font->RenderChar(draw_list, f.size, ImVec2(x, pos.y), color, c);
        if (glyph != nullptr) x += glyph->AdvanceX * scale;
        x += extra_spacing;
    });
}

ScopedFont::ScopedFont(const FontRef& f) : font_(f.font != nullptr ? f.font : ImGui::GetFont()) {
    saved_scale_ = font_->Scale;
    font_->Scale = f.size / font_baked_size(font_);
    ImGui::PushFont(font_);
}

ScopedFont::~ScopedFont() {
    font_->Scale = saved_scale_;
    ImGui::PopFont();
}

}  // namespace vorna::ui
