// The program's own widgets, drawn with Dear ImGui's item layout.
#include "bin/ui/widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "bin/ui/keyboard.h"

namespace vorna::ui {
namespace {

ImU32 faded(Color c) { return ImGui::GetColorU32(to_u32(c)); }

ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

// The id of a widget keyed by its text; an empty text gets a fixed key, since
// the window itself owns the id of the empty string.
ImGuiID widget_id(ImGuiWindow* window, std::string_view key, const char* empty_key) {
    if (key.empty()) return window->GetID(empty_key);
    return window->GetID(key.data(), key.data() + key.size());
}

}  // namespace

ImVec2 button_size(const ButtonSpec& b) {
    const ImVec2 text = text_size(font_for(b.family, b.font_size), b.label);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    return ImVec2(std::max(b.min_size.x, text.x + 2.0f * pad.x), std::max(b.min_size.y, text.y + 2.0f * pad.y));
}

Response add_button(const ButtonSpec& b) {
    Response r;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return r;

    const FontRef font = font_for(b.family, b.font_size);
    const ImVec2 text = text_size(font, b.label);
    const ImVec2 size = button_size(b);
    const ImRect bb(window->DC.CursorPos, add(window->DC.CursorPos, size));
    r.rect = Rect{bb.Min, bb.Max};
    const std::string& key = b.id.empty() ? b.label : b.id;
    const ImGuiID id = widget_id(window, key, "##button");

    ImGui::ItemSize(size, (size.y - text.y) * 0.5f);
    const std::string_view name = b.named_by_hover ? std::string_view(b.hover_text)
                                  : b.node_name.empty() ? std::string_view(b.label)
                                                        : b.node_name;
    const ControlNode node{b.node, b.role, name, b.named_by_hover ? std::string_view() : b.hover_text};
    if (!b.enabled) ImGui::BeginDisabled();
    const ControlItem item = add_control(bb, id, b.enabled, b.node.empty() ? nullptr : &node);
    r.clicked = item.requested;
    if (item.shown) {
        r.clicked = (ImGui::ButtonBehavior(bb, id, &r.hovered, &r.held) && b.enabled) || r.clicked;
        ImRect frame = bb;
        if (r.hovered || r.held) frame.Expand(1.0f);
        ImDrawList* dl = window->DrawList;
        dl->AddRectFilled(frame.Min, frame.Max, faded(b.fill), b.rounding);
        if (b.outline_width > 0.0f) dl->AddRect(frame.Min, frame.Max, faded(b.outline), b.rounding, 0, b.outline_width);
        const ImVec2 label_pos(bb.Min.x + (size.x - text.x) * 0.5f, bb.Min.y + (size.y - text.y) * 0.5f);
        draw_text(dl, font, label_pos, faded(b.label_color), b.label);
        draw_focus_ring(bb, id, b.rounding);
        if (!b.hover_text.empty()) hover_tooltip(b.hover_text);
    }
    if (!b.enabled) ImGui::EndDisabled();
    return r;
}

ButtonSpec accent_button_in(AccentScheme scheme, std::string label) {
    ButtonSpec b;
    b.label = std::move(label);
    b.font_size = 15.5f;
    b.rounding = 14.0f;
    b.min_size = ImVec2(220, 48);
    b.outline_width = 1.0f;
    switch (scheme) {
        case AccentScheme::Emerald:
            b.label_color = rgb(167, 243, 208);
            b.fill = rgba(5, 150, 105, 230);
            b.outline = rgba(52, 211, 153, 160);
            break;
        case AccentScheme::Amber:
            b.label_color = rgb(254, 243, 199);
            b.fill = rgba(180, 83, 9, 220);
            b.outline = rgba(251, 191, 36, 160);
            break;
        case AccentScheme::Red:
            b.label_color = rgb(254, 226, 226);
            b.fill = rgba(185, 28, 28, 210);
            b.outline = rgba(248, 113, 113, 150);
            break;
    }
    return b;
}

ButtonSpec accent_button(std::string label, bool amber) {
    return accent_button_in(amber ? AccentScheme::Amber : AccentScheme::Emerald, std::move(label));
}

ButtonSpec pill_button(std::string label) {
    ButtonSpec b;
    b.label = std::move(label);
    b.font_size = 12.5f;
    b.label_color = rgb(241, 245, 249);
    b.fill = rgba(30, 41, 59, 200);
    b.outline_width = 1.0f;
    b.outline = rgba(148, 163, 184, 45);
    b.rounding = 999.0f;
    b.min_size = ImVec2(0, 32);
    return b;
}

Rect section_caption(std::string_view caption) {
    add_space(10.0f);
    const Rect rect = styled_label(caption, proportional(11.0f), colors::CAPTION, 0.6f).rect;
    add_space(6.0f);
    return rect;
}

float toggle_row_width(float available) { return std::min(std::max(available, 200.0f), 360.0f); }

bool toggle_row(std::string_view label, std::string_view hover_text, bool on, bool enabled, NodeId node) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;

    const ImVec2 size(toggle_row_width(ImGui::GetContentRegionAvail().x), 48.0f);
    const ImRect row(window->DC.CursorPos, add(window->DC.CursorPos, size));
    const ImGuiID id = widget_id(window, label, "##toggle");
    ImGui::ItemSize(size);
    const ControlNode spoken{node, a11y::Role::Switch, label, hover_text, true, on};
    const ControlItem item = add_control(row, id, enabled, node.empty() ? nullptr : &spoken);
    if (!item.shown) return item.requested;

    bool hovered = false, held = false;
    const bool clicked = ImGui::ButtonBehavior(row, id, &hovered, &held) || item.requested;
    if (!hover_text.empty()) hover_tooltip(hover_text);

    ImDrawList* dl = window->DrawList;
    const float mid = (row.Min.y + row.Max.y) * 0.5f;

    dl->AddRectFilled(row.Min, row.Max, to_u32(on ? rgba(6, 78, 59, 140) : rgba(15, 23, 42, 160)), 14.0f);
    dl->AddRect(row.Min, row.Max, to_u32(on ? rgba(52, 211, 153, 90) : rgba(148, 163, 184, 45)), 14.0f, 0, 1.0f);

    const FontRef font = proportional(13.5f);
    const ImVec2 text = text_size(font, label);
    draw_text(dl, font, ImVec2(row.Min.x + 16.0f, mid - text.y * 0.5f),
              to_u32(on ? rgb(167, 243, 208) : rgb(241, 245, 249)), label);

    const ImVec2 track_max(row.Max.x - 16.0f, mid + 13.0f);
    const ImVec2 track_min(track_max.x - 44.0f, mid - 13.0f);
    dl->AddRectFilled(track_min, track_max, to_u32(on ? rgba(16, 185, 129, 220) : rgba(51, 65, 85, 220)), 13.0f);

    const float knob_x = on ? track_max.x - 14.0f : track_min.x + 14.0f;
    dl->AddCircleFilled(ImVec2(knob_x, mid), 10.0f, to_u32(rgb(248, 250, 252)));
    draw_focus_ring(row, id, 14.0f);

    return enabled && clicked;
}

bool checkbox(std::string_view label, bool* value, NodeId node) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems || value == nullptr) return false;
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImGuiID id = widget_id(window, label, "##checkbox");
    const char* text_end = label.data() + label.size();
    const ImVec2 label_size = ImGui::CalcTextSize(label.data(), text_end, true);
    const float square = ImGui::GetFrameHeight();
    const ImVec2 pos = window->DC.CursorPos;
    const float label_w = label_size.x > 0.0f ? style.ItemInnerSpacing.x + label_size.x : 0.0f;
    const ImRect total(pos, add(pos, ImVec2(square + label_w, label_size.y + style.FramePadding.y * 2.0f)));
    ImGui::ItemSize(total, style.FramePadding.y);
    const ControlNode spoken{node, a11y::Role::CheckBox, label, {}, true, *value};
    const ControlItem item = add_control(total, id, true, node.empty() ? nullptr : &spoken);
    bool hovered = false, held = false;
    const bool pressed = (item.shown && ImGui::ButtonBehavior(total, id, &hovered, &held)) || item.requested;
    if (pressed) {
        *value = !*value;
        ImGui::MarkItemEdited(id);
    }
    if (!item.shown) return pressed;
    const ImRect box(pos, add(pos, ImVec2(square, square)));
    draw_focus_ring(total, id, style.FrameRounding);
    const ImGuiCol frame = held && hovered ? ImGuiCol_FrameBgActive : hovered ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg;
    ImGui::RenderFrame(box.Min, box.Max, ImGui::GetColorU32(frame), true, style.FrameRounding);
    if (*value) {
        const Color mark = held && hovered ? style_values::FOREGROUND_ACTIVE
                           : hovered       ? style_values::FOREGROUND_HOVERED
                                           : style_values::FOREGROUND_INACTIVE;
        const float pad = std::max(1.0f, std::floor(square / 6.0f));
        ImGui::RenderCheckMark(window->DrawList, add(box.Min, ImVec2(pad, pad)), faded(mark), square - pad * 2.0f);
    }
    if (label_size.x > 0.0f) {
        ImGui::RenderText(ImVec2(box.Max.x + style.ItemInnerSpacing.x, box.Min.y + style.FramePadding.y),
                          label.data(), text_end);
    }
    return pressed;
}

// ---- layout helpers -----------------------------------------------------------

void add_space(float points) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    window->DC.CursorPos.y += points;
    window->DC.CursorMaxPos.y =
        std::max(window->DC.CursorMaxPos.y, window->DC.CursorPos.y - ImGui::GetStyle().ItemSpacing.y);
}

Response styled_label(std::string_view text, const FontRef& font, Color color, float extra_spacing) {
    Response r;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return r;
    const ImVec2 size = text_size(font, text, extra_spacing);
    const ImRect bb(window->DC.CursorPos, add(window->DC.CursorPos, size));
    r.rect = Rect{bb.Min, bb.Max};
    ImGui::ItemSize(size);
    if (!ImGui::ItemAdd(bb, 0)) return r;
    draw_text(window->DrawList, font, bb.Min, faded(color), text, extra_spacing);
    r.hovered = ImGui::IsItemHovered();
    return r;
}

void center_next_item(float width) {
    const float available = ImGui::GetContentRegionAvail().x;
    if (available > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (available - width) * 0.5f);
}

void hover_tooltip(std::string_view text, float wrap_width) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // The hover text is the pointer's: Dear ImGui counts the control with
    // the keyboard's ring as hovered until the pointer moves, and its tooltip
    // would stand over what lies below the control (the answer to a press).
    if (g.NavDisableMouseHover) return;
    if (text.empty() || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    // A disabled scope fades whatever is drawn in it, the tooltip too; the
    // texts that explain a refusal stay readable, so the scope is lifted for
    // the tooltip (the alpha from before the scope, no disabled flag).
    const bool disabled = (g.CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
    const float faded_alpha = g.Style.Alpha;
    if (disabled) {
        g.Style.Alpha = g.DisabledAlphaBackup;
        ImGui::PushItemFlag(ImGuiItemFlags_Disabled, false);
    }
    // Dear ImGui rounds a tooltip with the window radius (20 here); tooltips
    // keep the theme's popup radius instead.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, ImGui::GetStyle().PopupRounding);
    ImGui::BeginTooltip();
    if (wrap_width > 0.0f) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap_width);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (wrap_width > 0.0f) ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
    ImGui::PopStyleVar();
    if (disabled) {
        ImGui::PopItemFlag();
        g.Style.Alpha = faded_alpha;
    }
}

}  // namespace vorna::ui
