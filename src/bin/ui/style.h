// The window's fonts and dark style.
//
// Fonts come in families looked up by name: "proportional" (all ordinary
// text), "monospace" and "brand" (the home card's title). A family is a list
// of font faces; the first face draws every character it has and the later
// ones fill in the characters it lacks. Dear ImGui bakes glyphs at fixed
// sizes, so each family is baked at a few sizes and a text at another size is
// drawn from the nearest larger bake, scaled.
//
// All of it runs on the main thread, at start-up or inside a frame, except
// FontBake's bake, which has a thread of its own.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bin/ui/colors.h"

namespace vorna::ui {

inline constexpr std::string_view FAMILY_PROPORTIONAL = "proportional";
inline constexpr std::string_view FAMILY_MONOSPACE = "monospace";
inline constexpr std::string_view FAMILY_BRAND = "brand";

// The size of text that sets none of its own (Dear ImGui's own widgets).
inline constexpr float DEFAULT_TEXT_SIZE = 13.0f;

// Text from outside the program (account and viewer names, the service's
// messages) is set at sizes from 11.5 to 13.5 points: only the proportional
// bakes of these sizes hold the letters of other scripts (Greek, Cyrillic,
// the extended Latin ranges), which keeps the font texture small and the
// bake short. The other sizes carry the program's own titles, captions and
// labels.
inline constexpr float NAME_TEXT_MIN_SIZE = 11.5f;
inline constexpr float NAME_TEXT_MAX_SIZE = 13.5f;

// One face: the bytes of a TrueType/OpenType file, or, without bytes, the
// toolkit's built-in font.
struct FontData {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    bool builtin() const { return !bytes || bytes->empty(); }
};

struct FontDefinitions {
    std::map<std::string, FontData, std::less<>> data;                     // face name -> face
    std::map<std::string, std::vector<std::string>, std::less<>> families;  // family -> face names
    std::map<std::string, std::vector<float>, std::less<>> sizes;           // family -> baked sizes
};

// The toolkit's font set: "proportional" and "monospace" from the system's
// faces (the Windows folder's Segoe UI and Consolas, else DejaVu or Liberation
// from the usual Debian font folders, else the toolkit's built-in font).
FontDefinitions default_font_definitions();

// True when bytes look like a font file the toolkit can load: an sfnt header
// whose table directory lies inside the data and that the TrueType reader
// accepts.
bool is_usable_font(const std::vector<std::uint8_t>& bytes);

// The brand face: the first of {WINDIR}\Fonts\seguibl.ttf, segoeuib.ttf and
// seguisb.ttf that reads whole and is a usable font; WINDIR falls back to the
// system's Windows folder when unset or not valid Unicode.
std::optional<std::vector<std::uint8_t>> read_brand_face();

// Builds the font set (the defaults plus the family "brand": the face alone
// when given and usable, else a copy of the proportional family), installs it
// into ctx's font atlas and installs the dark style. The atlas is built by the
// renderer before the next frame (or by the caller without one). Cannot fail.
void apply_brand_style(ImGuiContext* ctx, std::optional<std::vector<std::uint8_t>> brand_face);

// apply_brand_style's font set read and baked on a thread of its own
// ("vorna-fonts"), so that the work overlaps the window's creation. The bake
// allocates through the toolkit, which counts allocations in whatever context
// is current, so it is started while no context exists and waited for before
// the first one is made (the window's runner does both).
class FontBake {
public:
    // Starts the bake with read_brand_face(); when no thread can be started
    // it runs here. The fonts are baked for `scale` pixels per point.
    static std::shared_ptr<FontBake> start_brand(float scale = 1.0f);
    float scale() const;
    ~FontBake();  // waits for the bake; an atlas no context took is freed
    FontBake(const FontBake&) = delete;
    FontBake& operator=(const FontBake&) = delete;

    void wait();
    // Waits, then puts the baked atlas into ctx in place of the context's own
    // and makes the proportional font at DEFAULT_TEXT_SIZE the default. False
    // when it was taken before or ctx does not own its atlas.
    bool install(ImGuiContext* ctx);

private:
    FontBake();
    struct State;
    std::shared_ptr<State> state_;
};

// apply_brand_style with the set `fonts` baked; when the bake cannot be
// installed, the set is read and installed here.
void apply_brand_style(ImGuiContext* ctx, FontBake& fonts);

// Installs fonts into ctx's atlas (replacing what it held); each baked font is
// named "{family}@{size}" with its size in points. The default font becomes
// proportional at DEFAULT_TEXT_SIZE.
//
// Sizes are points. On a scaled display (150 % gives 1.5 pixels per point)
// the fonts are baked at `scale` pixels per point, so that text drawn in
// points stays sharp on the screen; the toolkit's global font scale is then
// 1 / scale, which keeps its own text sizes in points too.
void install_fonts(ImGuiContext* ctx, const FontDefinitions& fonts, float scale = 1.0f);

// A monitor's content scale as pixels per point, within what a display can
// have: a reading outside 0.25 to 8 (a broken one) counts as 1.
float usable_pixels_per_point(float scale);

// The pixels per point ctx's fonts are baked for (1 without fonts).
float font_scale(ImGuiContext* ctx);

// Sets ctx's fonts for `scale` pixels per point: the same font objects, the
// atlas to be built again when next asked for (on this thread, by the
// toolkit or the caller). Nothing when they already are. The window follows
// a change of its scale through WindowFonts (font_atlas.h) instead, which
// bakes off the main thread.
void set_font_scale(ImGuiContext* ctx, float scale);

// The dark style with the program's replacements.
ImGuiStyle brand_style();

// Named values of the style that have no Dear ImGui slot of their own.
namespace style_values {
inline constexpr Color HYPERLINK = rgb(56, 189, 248);
inline constexpr Color EXTREME_BG = rgb(2, 6, 23);
inline constexpr Color PANEL_FILL = rgba(0, 0, 0, 0);
inline constexpr Color WINDOW_FILL = rgba(8, 12, 24, 230);
inline constexpr Color WINDOW_OUTLINE = rgba(52, 211, 153, 70);
// Lines and icons of widgets by state: idle, under the pointer, pressed.
inline constexpr Color FOREGROUND_INACTIVE = rgb(148, 163, 184);
inline constexpr Color FOREGROUND_HOVERED = rgb(241, 245, 249);
inline constexpr Color FOREGROUND_ACTIVE = rgb(167, 243, 208);
}  // namespace style_values

// ---- font lookup ---------------------------------------------------------------

// A font at a size: the baked font and the size to draw it at.
struct FontRef {
    ImFont* font = nullptr;
    float size = DEFAULT_TEXT_SIZE;
    explicit operator bool() const { return font != nullptr; }
};

// The family's font for size in the current context: the smallest bake at
// least that large, else the largest. An unknown family gives the proportional
// family; without any installed family, the context's current font.
FontRef font_for(std::string_view family, float size);
inline FontRef proportional(float size) { return font_for(FAMILY_PROPORTIONAL, size); }

// The faces of a baked font: its family and size as installed.
std::string_view font_family_of(const ImFont* font);
float font_baked_size(const ImFont* font);

// One line of text (no wrapping) with extra_spacing points added between
// characters.
ImVec2 text_size(const FontRef& font, std::string_view text, float extra_spacing = 0.0f);
void draw_text(ImDrawList* draw_list, const FontRef& font, ImVec2 pos, ImU32 color, std::string_view text,
               float extra_spacing = 0.0f);

// Makes f the current font of Dear ImGui's own widgets (text, tooltips) until
// the end of the scope.
class ScopedFont {
public:
    explicit ScopedFont(const FontRef& f);
    ~ScopedFont();
    ScopedFont(const ScopedFont&) = delete;
    ScopedFont& operator=(const ScopedFont&) = delete;

private:
    ImFont* font_ = nullptr;
    float saved_scale_ = 1.0f;
};

}  // namespace vorna::ui
