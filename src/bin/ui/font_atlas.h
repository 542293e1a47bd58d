// How the fonts' glyphs are baked into one texture, and how a window's fonts
// follow a change of its scale without a frame waiting for the bake.
//
// Dear ImGui's own bake allocates through its allocator, which counts every
// allocation in whatever context is current: it cannot run on another
// thread while the window's context is in use. The bake here comes in three
// steps instead. plan_bake (on the thread that owns the atlas) copies what
// the atlas's fonts need: the face bytes, each font's size and glyph ranges,
// the toolkit's own rectangles (the white pixel, the line ends). bake_atlas
// rasterises that with stb_truetype into pixels of its own and calls nothing
// of the toolkit, so it runs on any thread. apply_bake (on the owner's
// thread again) puts the glyphs into the atlas's same font objects. The
// atlas's builder runs the three in a row (use_atlas_bake), so the start-up
// bake, the bakes of tests and a bake after a change of scale place every
// glyph alike.
//
// The texture is MIN_ATLAS_WIDTH pixels wide, and twice as wide each time the
// glyphs would make it higher than wide, up to the side limit: the smaller of
// MAX_ATLAS_SIDE and the largest texture the driver takes. When the glyphs do
// not fit a square of the limit, they are baked for fewer pixels per point:
// text then draws a little softer, but with every glyph. The pixels are one
// byte of coverage each; the window uploads them as they are.
#pragma once

#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::ui {

inline constexpr int MAX_ATLAS_SIDE = 8192;
inline constexpr int MIN_ATLAS_WIDTH = 1024;
// Below this many pixels per point a bake gives up rather than shrink on.
inline constexpr float MIN_BAKE_SCALE = 0.25f;

// Makes ctx current until the end of the scope (nothing for none).
struct ScopedImGuiContext {
    explicit ScopedImGuiContext(ImGuiContext* ctx) : saved(ImGui::GetCurrentContext()) {
        if (ctx != nullptr) ImGui::SetCurrentContext(ctx);
    }
    ~ScopedImGuiContext() { ImGui::SetCurrentContext(saved); }
    ScopedImGuiContext(const ScopedImGuiContext&) = delete;
    ScopedImGuiContext& operator=(const ScopedImGuiContext&) = delete;
    ImGuiContext* saved;
};

// "{family}@{size}": how a baked font is named, with its size in points.
std::string font_name(std::string_view family, float size);
// The size in points a font was named for ("{family}@{size}"), or 0.
float named_point_size(const char* name);

// The pixels per point the atlas's fonts are set for (1 without named fonts).
float atlas_scale(const ImFontAtlas* atlas);
// Sets every font for `scale` pixels per point (its size in points times the
// scale) and drops the baked texture, so that the next build bakes them so.
void set_atlas_scale(ImFontAtlas* atlas, float scale);

// Makes the atlas bake through bake_atlas with sides of at most `side_limit`
// pixels (kept in the atlas's TexDesiredWidth, which the toolkit's own
// builder would read as the width).
void use_atlas_bake(ImFontAtlas* atlas, int side_limit = MAX_ATLAS_SIDE);
int atlas_side_limit(const ImFontAtlas* atlas);

// What a bake needs of one font config of the atlas.
struct PlanFace {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // the face file
    int font_no = 0;
    float points = 0.0f;          // the size in points
    int font = 0;                 // the index of the font it draws into
    std::vector<ImWchar> ranges;  // pairs of first and last character, zero-ended
    int oversample_h = 1;
    int oversample_v = 1;
    float multiply = 1.0f;
};

struct AtlasPlan {
    std::vector<PlanFace> faces;                // in the atlas's config order
    std::vector<const void*> sources;           // the configs' face data, to tell the atlas the plan is for
    std::vector<std::array<int, 2>> own_rects;  // the toolkit's own rectangles, width and height
    float scale = 1.0f;                         // pixels per point wanted
    int side_limit = MAX_ATLAS_SIDE;
    int padding = 1;
};

// One glyph as stb_truetype placed it: its quad relative to the pen on the
// baseline, its texture coordinates and its advance, in pixels.
struct BakedGlyph {
    unsigned int codepoint = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    float advance = 0;
};

struct BakedFace {
    float size_pixels = 0.0f;
    float ascent = 0.0f;
    float descent = 0.0f;
    std::vector<BakedGlyph> glyphs;
};

struct AtlasBake {
    bool ok = false;            // false: nothing fitted, even at MIN_BAKE_SCALE
    float wanted_scale = 1.0f;  // the plan's
    float scale = 1.0f;         // what it was baked for: lower when the glyphs did not fit the limit
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width x height coverage, rows top to bottom
    std::vector<BakedFace> faces;      // one per config of the plan
    std::vector<const void*> sources;
    std::vector<std::array<int, 2>> own_rects;  // where the toolkit's rectangles went
};

// On the atlas's thread: what a bake for `scale` pixels per point needs.
std::shared_ptr<const AtlasPlan> plan_bake(ImFontAtlas* atlas, float scale, int side_limit);
// On any thread; touches nothing of the toolkit.
AtlasBake bake_atlas(const AtlasPlan& plan);
// Whether the bake was planned from this atlas's fonts as they are now.
bool bake_fits(const ImFontAtlas* atlas, const AtlasBake& bake);
// On the atlas's thread, between frames: the bake's glyphs into the atlas's
// fonts and the toolkit's rectangles into the bake's pixels. With
// keep_pixels the atlas gets a copy of the pixels (as after its own build);
// without, it holds none (as after an upload). When the current context
// owns the atlas, its font scale follows the bake's, so that sizes stay in
// points.
void apply_bake(ImFontAtlas* atlas, AtlasBake& bake, bool keep_pixels);
// On the atlas's thread: the toolkit's rectangles (the white pixel, the line
// ends) into the bake's pixels as apply_bake will draw them, leaving the
// atlas as it is: so that the pixels can go to the GPU before the fonts in
// use are replaced.
void draw_own_rects(ImFontAtlas* atlas, AtlasBake& bake);

// ---- the window's fonts -------------------------------------------------------

// Where a window's font texture lives: the GPU in the real window, a
// stand-in in tests.
class FontTextureStore {
public:
    virtual ~FontTextureStore() = default;
    // A texture for width x height coverage bytes, its content to come
    // through update_rows; none when the driver refused it.
    virtual std::optional<ImTextureID> create(int width, int height) = 0;
    // Rows [first, last) of a texture made by create, from pixels of its
    // width (the whole image, rows top to bottom). False when the driver
    // failed it.
    virtual bool update_rows(ImTextureID texture, const std::uint8_t* pixels, int width, int first, int last) = 0;
    virtual void release(ImTextureID texture) = 0;
};

// How much of a bake goes up to the GPU in one frame: its rows in bands of
// about this many bytes, so that no frame waits for a whole texture.
inline constexpr std::size_t FONT_UPLOAD_BAND_BYTES = std::size_t{2} << 20;

// The fonts of one window's context on the GPU, at the window's scale.
//
// Threads: the window's main thread, except the bakes, which run on the
// thread "vorna-fonts" and hand their pixels back through shared state; a
// bake outlives this object harmlessly.
class WindowFonts {
public:
    // Runs a bake; the default starts the thread "vorna-fonts" (and bakes at
    // once when no thread can be started). Tests pass one that holds it.
    using BakeStarter = std::function<void(std::function<void()> bake)>;

    WindowFonts(ImGuiContext* ctx, FontTextureStore& store, int side_limit, BakeStarter start = {});
    ~WindowFonts();  // releases the texture in use
    WindowFonts(const WindowFonts&) = delete;
    WindowFonts& operator=(const WindowFonts&) = delete;

    // The context's atlas on the GPU now: baked here first when it is not,
    // holds no pixels or has a side over the limit, and baked for fewer
    // pixels per point while the driver refuses it. For the window's start
    // and whenever the fonts were installed anew. False when nothing could
    // be uploaded.
    bool upload_now();
    // The fonts are wanted for `scale` pixels per point: a bake starts on
    // its thread (after the one in flight), and the fonts in use stay until
    // poll() swaps the new ones in. Nothing when they are baked for it.
    void follow(float scale);
    // Between frames: a finished bake goes to the GPU a band of rows a
    // frame (FONT_UPLOAD_BAND_BYTES); once it is all there, its glyphs go
    // into the same font objects and the old texture is released. When the
    // driver refuses it, the fonts in use stay and a bake for fewer pixels
    // per point starts. True when new fonts were swapped in.
    bool poll();

    // A bake runs or waits to be uploaded.
    bool baking() const { return flight_ != nullptr || upload_ != nullptr; }
    // Waits until the bake in flight is done (the next polls upload it).
    void wait_for_bake() const;
    // The pixels per point the fonts in use are baked for.
    float scale() const;
    ImTextureID texture() const { return texture_; }

private:
    struct Flight;
    struct Upload;
    void start_bake(float scale, float serves);
    // A bake for the window's scale, unless the fonts in use serve it.
    void catch_up();
    // The bake could not go to the GPU: a bake for fewer pixels per point.
    void refused(const AtlasBake& bake, float serves);
    bool swap_in(Upload& upload);
    void use_texture(ImTextureID texture);

    ImGuiContext* ctx_;
    FontTextureStore& store_;
    int side_limit_;
    BakeStarter start_;
    std::shared_ptr<Flight> flight_;  // a bake on its thread
    std::unique_ptr<Upload> upload_;  // a finished bake on its way to the GPU
    float wanted_ = 0.0f;     // the window's scale (0: none asked yet)
    float baked_for_ = 0.0f;  // the scale the fonts in use were asked for
    ImTextureID texture_ = nullptr;
};

}  // namespace vorna::ui
