// Layout pieces the screens share: rectangles between the window's rules
// and the toolkit, framed regions (fill, outline, corner radius, inner
// margins and a soft shadow), scrolling regions, regions that only paint,
// centring in a top-down column, and a left-to-right row whose items are
// centred vertically.
//
// Threads: main thread, inside a frame.
#pragma once

#include <imgui.h>

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bin/app/background.h"
#include "bin/ui/colors.h"
#include "bin/ui/style.h"
#include "bin/ui/toolkit.h"
#include "bin/ui/widgets.h"

namespace vorna::screens {

inline ui::Rect to_rect(const Box& b) { return ui::Rect{ImVec2(b.x0, b.y0), ImVec2(b.x1, b.y1)}; }
inline Box to_box(const ui::Rect& r) { return Box{r.min.x, r.min.y, r.max.x, r.max.y}; }

// The rectangle of the last item added.
ui::Rect last_item_rect();

// Scrolls the current region, from the next frame on, just so far that
// `rect` shows (at its nearer edge); nothing when it already shows.
void scroll_into_view(const ui::Rect& rect);

// A frame around a region's content.
struct FrameStyle {
    ui::Color fill;
    ui::Color outline;
    float outline_width = 1.0f;
    float rounding = 20.0f;
    ImVec2 margin{20.0f, 16.0f};  // inner margins: left and right, top and bottom
    bool shadow = true;           // offset (0, 10), blur 28, spread 0, (0, 0, 0, 90)
};

// The card, settings page and first-run screen frame: rounding 20,
// margins 20 / 16, outline 1 in (52, 211, 153, 70), the shadow, and the fill.
FrameStyle card_frame(ui::Color fill);

// The soft shadow of a rounded rectangle: offset (0, 10), blurred over 28
// points, (0, 0, 0, 90) at its core, as layers of rounded rectangles from
// the widest to the narrowest (their alphas add up to the core's).
struct ShadowLayer {
    ui::Rect rect;
    float rounding = 0.0f;
    ui::Color color;
};
std::vector<ShadowLayer> shadow_layers(const ui::Rect& rect, float rounding);
void paint_shadow(ImDrawList* draw_list, const ui::Rect& rect, float rounding);

// The rectangle a shadow of rect paints within (its widest layer).
ui::Rect shadow_extent(const ui::Rect& rect);

// Shadows painted once: each region's shadow goes into a texture of its
// extent's pixels (again when its size, its place within a pixel or the
// window's scale changes) and is drawn as one quad: the picture of its
// layers within the rounding of a texture copy, at an eighth of the work.
//
// Main thread, inside a frame; the textures live in the store.
class ShadowImages {
public:
    explicit ShadowImages(ui::TextureStore* store) : store_(store) {}

    // Paints the shadow of rect onto draw_list under the name of its region:
    // from its texture, or as its layers when the store cannot paint one.
    void paint(std::string_view region, ImDrawList* draw_list, const ui::Rect& rect, float rounding);

    // How many times a shadow was painted into a texture.
    int paints() const { return paints_; }

private:
    struct Image {
        std::optional<ui::Texture> texture;
        std::array<float, 7> key{};
    };
    ui::TextureStore* store_;
    std::map<std::string, Image, std::less<>> images_;
    int paints_ = 0;
};

// The regions below are flattened for the keyboard: the arrow keys move
// from a control in one to a control in another by their places.

// A child region of exactly `rect`, framed, its content laid out top-down
// inside the margins and clipped to the frame. The shadow is painted just
// before it, in a region of its own that takes no input, so it lies over
// what was drawn earlier and under the frame.
// With `shadows`, the shadow comes from its painted texture.
void framed_region(const char* id, const Box& rect, const FrameStyle& style, const std::function<void()>& body,
                   ShadowImages* shadows = nullptr);

// One line of text wrapped at the content's right edge, in that font and colour.
void wrapped_label(std::string_view text, const ui::FontRef& font, ui::Color color);

// A child region of exactly `rect`, laid out top-down from its top-left
// corner, without padding, fill or outline. Its content is clipped to it and
// takes input only inside it; when the content is taller, the region scrolls
// with the mouse wheel, and a slim bar at its right edge, from `bar_top` to
// the bottom, shows which part is in view (it paints only).
void scroll_region(const char* id, const Box& rect, float bar_top, const std::function<void()>& body);

// A child region over `rect` that only paints: it takes no input, so what
// lies beneath still reacts where nothing later covers it.
void paint_only_region(const char* id, const Box& rect, const std::function<void(ImDrawList*)>& body);

// Moves the cursor so that an item `width` wide centres in the current
// window's content width (never left of the content's left edge).
void centre_next(float width);

// The text wrapped at word boundaries to the column's width less `margin`
// on each side, each line centred in the column; the rectangle around all
// its lines.
ui::Rect centred_wrapped_label(std::string_view text, const ui::FontRef& font, ui::Color color,
                               float margin = 0.0f);

// A text broken at word boundaries (and at its line breaks) into lines no
// wider than `width`, at most `max_lines` of them (0: no limit). When the
// text needs more, the last line is cut where "…" still fits after it, and
// `cut` is set.
struct WrappedText {
    std::vector<std::string> lines;
    bool cut = false;
};
WrappedText wrap_text(std::string_view text, const ui::FontRef& font, float width, std::size_t max_lines = 0);

// The lines one point apart, each centred in the column; the rectangle
// around them (an empty one at the cursor without lines).
ui::Rect centred_lines(const std::vector<std::string>& lines, const ui::FontRef& font, ui::Color color);

// The height centred_lines takes for that many lines.
float lines_height(std::size_t lines, const ui::FontRef& font);

// A one-line label centred in the column.
ui::Response centred_label(std::string_view text, const ui::FontRef& font, ui::Color color, float spacing = 0.0f);

// The toolkit's name for a texture of ours.
ImTextureID texture_id(const TextureHandle& t);

// The logo centred in the column, scaled to fit a `side` square with its
// aspect kept, corners rounded by `rounding`; its rectangle.
ui::Rect draw_logo(const TextureHandle& logo, float side, float rounding);

// A row laid out left to right from the cursor, `height` high, each item
// centred vertically on the row; it ends (the cursor below it) when
// destroyed.
class Row {
public:
    explicit Row(float height);
    ~Row();
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;

    // Places the cursor for the next item of that size, centred vertically,
    // and advances past it.
    void next(ImVec2 size);
    // The same, with the item's right edge at the row's right edge minus
    // `from_right` (right-to-left layout).
    void next_from_right(ImVec2 size, float from_right = 0.0f);
    void space(float points) { x_ += points; }
    float left() const { return left_; }
    float x() const { return x_; }
    // What is left of the row to the right of the items so far (never negative).
    float remaining() const;

private:
    float left_ = 0.0f;
    float top_ = 0.0f;
    float x_ = 0.0f;
    float height_ = 0.0f;
    float right_ = 0.0f;
};

}  // namespace vorna::screens
