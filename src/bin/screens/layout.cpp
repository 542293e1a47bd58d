// Shared layout pieces of the screens.
#include "bin/screens/layout.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace vorna::screens {
namespace {

const ImVec2 SHADOW_OFFSET{0.0f, 10.0f};
constexpr float SHADOW_BLUR = 28.0f;
constexpr int SHADOW_LAYERS = 8;
constexpr float SHADOW_CORE_ALPHA = 90.0f / 255.0f;
constexpr float SCROLL_BAR_WIDTH = 4.0f;
constexpr float SCROLL_BAR_MIN = 16.0f;
// The lines of a wrapped text sit as close as the toolkit's own: one point apart.
constexpr float LINE_GAP = 1.0f;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

ui::Rect last_item_rect() { return ui::Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}; }

void scroll_into_view(const ui::Rect& rect) {
    ImGui::ScrollToRectEx(ImGui::GetCurrentWindow(), ImRect(rect.min, rect.max), ImGuiScrollFlags_KeepVisibleEdgeY);
}

FrameStyle card_frame(ui::Color fill) {
    FrameStyle s;
    s.fill = fill;
    s.outline = ui::rgba(52, 211, 153, 70);
    return s;
}

std::vector<ShadowLayer> shadow_layers(const ui::Rect& rect, float rounding) {
    // Each layer grows by a step less than the one before; half the blur
    // spreads outside the offset rectangle and half inside.
    const float layer_alpha = 1.0f - std::pow(1.0f - SHADOW_CORE_ALPHA, 1.0f / SHADOW_LAYERS);
    const ui::Color color = ui::rgba(0, 0, 0, static_cast<int>(std::lround(layer_alpha * 255.0f)));
    const ImVec2 min(rect.min.x + SHADOW_OFFSET.x, rect.min.y + SHADOW_OFFSET.y);
    const ImVec2 max(rect.max.x + SHADOW_OFFSET.x, rect.max.y + SHADOW_OFFSET.y);
    std::vector<ShadowLayer> layers;
    for (int k = 0; k < SHADOW_LAYERS; ++k) {
        const float grow = SHADOW_BLUR * 0.5f * (1.0f - 2.0f * static_cast<float>(k) / SHADOW_LAYERS);
        layers.push_back(ShadowLayer{ui::Rect{ImVec2(min.x - grow, min.y - grow), ImVec2(max.x + grow, max.y + grow)},
                                     std::max(0.0f, rounding + grow), color});
    }
    return layers;
}

void paint_shadow(ImDrawList* draw_list, const ui::Rect& rect, float rounding) {
    if (draw_list == nullptr) return;
    for (const ShadowLayer& layer : shadow_layers(rect, rounding)) {
        draw_list->AddRectFilled(layer.rect.min, layer.rect.max, ui::to_u32(layer.color), layer.rounding);
    }
}

ui::Rect shadow_extent(const ui::Rect& rect) {
    const float reach = SHADOW_BLUR * 0.5f;
    return ui::Rect{ImVec2(rect.min.x + SHADOW_OFFSET.x - reach, rect.min.y + SHADOW_OFFSET.y - reach),
                    ImVec2(rect.max.x + SHADOW_OFFSET.x + reach, rect.max.y + SHADOW_OFFSET.y + reach)};
}

void ShadowImages::paint(std::string_view region, ImDrawList* dl, const ui::Rect& rect, float rounding) {
    if (dl == nullptr) return;
    const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
    const ui::Rect extent = shadow_extent(rect);
    // The texture starts and ends on the screen's pixel edges, so the
    // layers lie on its pixels as they would on the screen's.
    const float x0 = std::floor(extent.min.x * scale.x), y0 = std::floor(extent.min.y * scale.y);
    const int width = static_cast<int>(std::ceil(extent.max.x * scale.x) - x0);
    const int height = static_cast<int>(std::ceil(extent.max.y * scale.y) - y0);
    if (store_ == nullptr || width <= 0 || height <= 0 || scale.x <= 0 || scale.y <= 0) {
        paint_shadow(dl, rect, rounding);
        return;
    }
    const ImVec2 origin(x0 / scale.x, y0 / scale.y);
    const ImVec2 area(static_cast<float>(width) / scale.x, static_cast<float>(height) / scale.y);
    const ui::Rect at{ImVec2(rect.min.x - origin.x, rect.min.y - origin.y),
                      ImVec2(rect.max.x - origin.x, rect.max.y - origin.y)};
    const std::array<float, 7> key{at.min.x, at.min.y, at.width(), at.height(), rounding, scale.x, scale.y};
    auto found = images_.find(region);
    if (found == images_.end()) found = images_.emplace(std::string(region), Image{}).first;
    Image& image = found->second;
    if (!image.texture || image.key != key) {
        ui::LayerList layer(area);
        paint_shadow(layer.get(), at, rounding);
        ++paints_;
        if (!ui::paint_layer(*store_, image.texture, "vornalink-shadow", width, height, area, ImVec4(0, 0, 0, 0),
                             *layer)) {
            paint_shadow(dl, rect, rounding);
            return;
        }
        image.key = key;
    }
    ui::begin_premultiplied_images(dl);
    ui::add_layer_image(dl, *image.texture, origin, area, origin, ImVec2(origin.x + area.x, origin.y + area.y));
    ui::end_premultiplied_images(dl);
}

void framed_region(const char* id, const Box& rect, const FrameStyle& style, const std::function<void()>& body,
                   ShadowImages* shadows) {
    const ui::Rect r = to_rect(rect);
    if (style.shadow) {
        ImGui::PushID(id);
        paint_only_region("##shadow", to_box(shadow_extent(r)), [&](ImDrawList* dl) {
            if (shadows != nullptr) {
                shadows->paint(id, dl, r, style.rounding);
            } else {
                paint_shadow(dl, r, style.rounding);
            }
        });
        ImGui::PopID();
    }
    ImGui::SetCursorScreenPos(r.min);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, style.margin);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, style.rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, style.outline_width);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::to_vec4(style.fill));
    ImGui::PushStyleColor(ImGuiCol_Border, ui::to_vec4(style.outline));
    const ImVec2 size(std::max(r.width(), 1.0f), std::max(r.height(), 1.0f));
    const bool visible = ImGui::BeginChild(id, size, style.outline_width > 0.0f,
                                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                               ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NavFlattened);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    if (visible) body();
    ImGui::EndChild();
}

void scroll_region(const char* id, const Box& rect, float bar_top, const std::function<void()>& body) {
    ImGui::SetCursorScreenPos(ImVec2(rect.x0, rect.y0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    const ImVec2 size(std::max(rect.width(), 1.0f), std::max(rect.height(), 1.0f));
    // The toolkit's own bar would take the content's width and run over
    // whatever lies at the region's top right (the account chip); the wheel
    // scrolls without it.
    const bool visible = ImGui::BeginChild(id, size, false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NavFlattened);
    ImGui::PopStyleVar(2);
    if (visible) {
        body();
        const ImGuiWindow* window = ImGui::GetCurrentWindow();
        const float max = window->ScrollMax.y;
        const float top = std::clamp(bar_top, rect.y0, rect.y1);
        const float track = rect.y1 - top;
        if (max > 0.0f && track > SCROLL_BAR_MIN) {
            const float content = rect.height() + max;
            const float thumb = std::max(SCROLL_BAR_MIN, track * rect.height() / content);
            const float y = top + (track - thumb) * std::clamp(window->Scroll.y / max, 0.0f, 1.0f);
            const float x1 = rect.x1 - 1.0f;
            const float x0 = x1 - SCROLL_BAR_WIDTH;
            ImDrawList* dl = ImGui::GetWindowDrawList();
            dl->AddRectFilled(ImVec2(x0, top), ImVec2(x1, rect.y1), ui::to_u32(ui::rgba(15, 23, 42, 140)),
                              SCROLL_BAR_WIDTH * 0.5f);
            dl->AddRectFilled(ImVec2(x0, y), ImVec2(x1, y + thumb), ui::to_u32(ui::rgba(148, 163, 184, 120)),
                              SCROLL_BAR_WIDTH * 0.5f);
        }
    }
    ImGui::EndChild();
}

void paint_only_region(const char* id, const Box& rect, const std::function<void(ImDrawList*)>& body) {
    ImGui::SetCursorScreenPos(ImVec2(rect.x0, rect.y0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    const ImVec2 size(std::max(rect.width(), 1.0f), std::max(rect.height(), 1.0f));
    const bool visible = ImGui::BeginChild(
        id, size, false, ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(2);
    if (visible) body(ImGui::GetWindowDrawList());
    ImGui::EndChild();
}

void wrapped_label(std::string_view text, const ui::FontRef& font, ui::Color color) {
    ui::ScopedFont scoped(font);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(color));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void centre_next(float width) {
    const float left = ImGui::GetWindowContentRegionMin().x;
    const float available = ImGui::GetWindowContentRegionMax().x - left;
    ImGui::SetCursorPosX(left + std::max(0.0f, (available - width) * 0.5f));
}

Row::Row(float height) : height_(height) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    left_ = x_ = start.x;
    top_ = start.y;
    right_ = start.x + ImGui::GetContentRegionAvail().x;
}

Row::~Row() {
    ImGui::SetCursorScreenPos(ImVec2(left_, top_));
    ImGui::Dummy(ImVec2(std::max(right_ - left_, 0.0f), height_));
}

void Row::next(ImVec2 size) {
    ImGui::SetCursorScreenPos(ImVec2(x_, top_ + (height_ - size.y) * 0.5f));
    x_ += size.x;
}

void Row::next_from_right(ImVec2 size, float from_right) {
    const float x = std::max(x_, right_ - from_right - size.x);
    ImGui::SetCursorScreenPos(ImVec2(x, top_ + (height_ - size.y) * 0.5f));
    x_ = x + size.x;
}

float Row::remaining() const { return std::max(0.0f, right_ - x_); }

WrappedText wrap_text(std::string_view text, const ui::FontRef& font, float width, std::size_t max_lines) {
    width = std::max(1.0f, width);
    const float scale = font.font != nullptr && font.font->FontSize > 0.0f ? font.size / font.font->FontSize : 1.0f;
    WrappedText out;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        // A line never runs past a line break of the text.
        const char* const paragraph_end = std::find(p, end, '\n');
        const char* stop = paragraph_end;
        if (font.font != nullptr && p < paragraph_end) {
            stop = font.font->CalcWordWrapPositionA(scale, p, paragraph_end, width);
            if (stop <= p) {
                // A word wider than the column: at least one character per line.
                unsigned int c = 0;
                stop = p + std::max(1, ImTextCharFromUtf8(&c, p, paragraph_end));
            }
        }
        // The blanks and one line break after a wrap belong to no line.
        const char* next = stop;
        while (next < end && is_blank(*next)) ++next;
        if (next < end && *next == '\n') ++next;

        const bool more = next < end;
        if (more && max_lines != 0 && out.lines.size() + 1 == max_lines) {
            // The last line there is room for: as much of its paragraph as
            // fits before the "…".
            static constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";
            const char* cut_at = p;
            if (font.font != nullptr) {
                const float room = std::max(0.0f, width - ui::text_size(font, ELLIPSIS).x);
                font.font->CalcTextSizeA(font.size, room, 0.0f, p, paragraph_end, &cut_at);
            }
            while (cut_at > p && is_blank(cut_at[-1])) --cut_at;
            out.lines.push_back(std::string(p, cut_at) + std::string(ELLIPSIS));
            out.cut = true;
            break;
        }
        const char* line_end = stop;
        while (line_end > p && is_blank(line_end[-1])) --line_end;
        // Blanks or a line break at the text's end make no line of their own.
        if (line_end > p || more) out.lines.emplace_back(p, line_end);
        p = next;
    }
    return out;
}

float lines_height(std::size_t lines, const ui::FontRef& font) {
    if (lines == 0) return 0.0f;
    return static_cast<float>(lines) * font.size + static_cast<float>(lines - 1) * LINE_GAP;
}

ui::Rect centred_lines(const std::vector<std::string>& lines, const ui::FontRef& font, ui::Color color) {
    std::optional<ui::Rect> out;
    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        if (!last) ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing.x, LINE_GAP));
        const ui::Rect r = centred_label(lines[i], font, color).rect;
        if (!last) ImGui::PopStyleVar();
        if (!out) {
            out = r;
        } else {
            out->min = ImVec2(std::min(out->min.x, r.min.x), std::min(out->min.y, r.min.y));
            out->max = ImVec2(std::max(out->max.x, r.max.x), std::max(out->max.y, r.max.y));
        }
    }
    if (!out) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        out = ui::Rect{at, at};
    }
    return *out;
}

ui::Rect centred_wrapped_label(std::string_view text, const ui::FontRef& font, ui::Color color, float margin) {
    const float width = ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowContentRegionMin().x - 2.0f * margin;
    return centred_lines(wrap_text(text, font, width).lines, font, color);
}

ui::Response centred_label(std::string_view text, const ui::FontRef& font, ui::Color color, float spacing) {
    centre_next(ui::text_size(font, text, spacing).x);
    return ui::styled_label(text, font, color, spacing);
}

ImTextureID texture_id(const TextureHandle& t) { return reinterpret_cast<ImTextureID>(t.id); }

ui::Rect draw_logo(const TextureHandle& logo, float side, float rounding) {
    const float w = static_cast<float>(std::max(logo.width, 1));
    const float h = static_cast<float>(std::max(logo.height, 1));
    const float scale = std::min(side / w, side / h);
    const ImVec2 size(w * scale, h * scale);
    centre_next(size.x);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    const ImVec2 max(min.x + size.x, min.y + size.y);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ui::begin_premultiplied_images(dl);
    dl->AddImageRounded(texture_id(logo), min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, rounding);
    ui::end_premultiplied_images(dl);
    return ui::Rect{min, max};
}

}  // namespace vorna::screens
