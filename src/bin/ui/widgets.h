// The program's own widgets: the large accent button (emerald, amber and the
// red form of the action row), the pill button, the section caption and the
// toggle row, plus the small layout helpers the screens build on.
//
// Each draws into the current Dear ImGui window's layout at its cursor and
// keeps no state between frames. Sizes are in points; colours follow colors.h.
// The buttons, toggle rows and checkboxes are the window's controls for the
// keyboard (keyboard.h): each enabled one takes its place in the Tab order
// by being drawn, shows the focus ring while focused, and Space or Enter
// presses it then, as a click would. Given a node id, each is also a node
// of the model of the screen (screen_model.h) and a screen reader's press
// of it counts as its click.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>

#include "bin/ui/colors.h"
#include "bin/ui/screen_model.h"
#include "bin/ui/style.h"
#include "bin/ui/toolkit.h"

namespace vorna::ui {

// A button description: what add_button draws.
struct ButtonSpec {
    std::string label;
    std::string id;  // empty: the label identifies the button in its window
    float font_size = DEFAULT_TEXT_SIZE;
    std::string_view family = FAMILY_PROPORTIONAL;
    Color label_color = colors::TEXT;
    Color fill = rgba(30, 41, 59, 200);
    float outline_width = 1.0f;
    Color outline = rgba(148, 163, 184, 45);
    float rounding = 8.0f;
    ImVec2 min_size{0, 0};
    bool enabled = true;
    std::string hover_text;  // shown while the pointer rests on the button, enabled or not
    // For screen readers: the node's id (none: not in the model), its role
    // (a button or a link), its name where that is not the label (a label
    // with a symbol in it), or the hover text as its name (a label that is
    // a symbol); the hover text is the description unless it is the name.
    NodeId node;
    a11y::Role role = a11y::Role::Button;
    std::string_view node_name;
    bool named_by_hover = false;
};

// What a widget did in this frame.
struct Response {
    bool clicked = false;  // primary click released over it (never while disabled)
    bool hovered = false;
    bool held = false;
    Rect rect;
};

// The size add_button gives b: the label and the toolkit's button padding,
// raised to b.min_size.
ImVec2 button_size(const ButtonSpec& b);

// Adds the button to the layout. While hovered or held its frame grows by one
// point on each side; a disabled button is drawn faded and reports no click.
Response add_button(const ButtonSpec& b);

enum class AccentScheme { Emerald, Amber, Red };

// The large accent button: label at 15.5 points, corner radius 14, at least
// 220 x 48, in the scheme's label, fill and outline colours in every state.
ButtonSpec accent_button(std::string label, bool amber);
ButtonSpec accent_button_in(AccentScheme scheme, std::string label);

// The pill button: label at 12.5 points, full round ends, at least 32 high,
// as wide as its label and the padding.
ButtonSpec pill_button(std::string label);

// 10 points of space, the caption at 11 points with 0.6 points of extra
// letter spacing in (100, 116, 139), then 6 points of space.
// Returns the caption's rectangle.
Rect section_caption(std::string_view caption);

// The toggle row's width for a region whose available width is available:
// raised to 200, then lowered to 360.
float toggle_row_width(float available);

// A full-width switch row (toggle_row_width x 48). Draws the label and the
// switch in the look of on (hovering, pressing and the enabled flag change
// nothing in the look) and shows hover_text as a tooltip while hovered.
// True when enabled and the row was clicked in this frame; it changes nothing
// itself.
// With a node id, a switch in the model of the screen.
bool toggle_row(std::string_view label, std::string_view hover_text, bool on, bool enabled, NodeId node = {});

// A checkbox with its label, the toolkit's look except the mark, whose
// colour follows the widget's state like every widget foreground: quiet
// while idle, light while hovered, emerald while pressed. True when clicked
// in this frame (the value is flipped then). With a node id, a check box in
// the model of the screen.
bool checkbox(std::string_view label, bool* value, NodeId node = {});

// ---- layout helpers -----------------------------------------------------------

// Advances the layout cursor by points below the previous item.
void add_space(float points);

// A one-line label of the given font and colour with extra letter spacing.
Response styled_label(std::string_view text, const FontRef& font, Color color, float extra_spacing = 0.0f);

// Moves the cursor so that the next item of width centres horizontally in the
// available width (never left of the current position).
void center_next_item(float width);

// Shows text as a tooltip of the last item while the pointer rests on it
// (also when disabled; not for the keyboard's ring until the pointer moves).
// The tooltip has the popup radius, the window fill and outline and the
// normal text colour at full alpha, inside a disabled scope too.
// A wrap_width above 0 wraps it at that many points.
void hover_tooltip(std::string_view text, float wrap_width = 0.0f);

}  // namespace vorna::ui
