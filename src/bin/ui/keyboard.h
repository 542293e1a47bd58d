// The window's keyboard use, on Dear ImGui's own navigation: the focused
// control is the toolkit's nav id, its ring the nav highlight, Space (and
// here Enter too) presses it, the arrow keys move between controls by their
// places. Dear ImGui 1.86 lets Tab reach only text fields, so the step of
// ours is Tab and Shift+Tab: they move the focus through every control of
// the previous frame in the reading order of the model of the screen
// (screen_model.h; in drawing order while it is off, and for controls it
// does not hold), wrapping at the ends, skipping the disabled ones and those
// under a page drawn over them, and scroll the control's region to show it.
// A screen reader's focus request moves the focus the same way. When the control with the ring goes away (a
// page closes), the ring goes back the way it came to the latest control
// still there (the gear that opened the page).
//
// A control is whatever the widgets add with add_control; every other item
// (labels, images, the hover areas of texts and chips) takes no focus. No
// ring shows before the first key that moves the focus, and a mouse click
// hides it again, so nothing changes for a mouse user. Esc is the screens'
// to act on (escape_pressed); Dear ImGui's own uses of Esc, Tab and Alt
// (leaving a region, the window switcher, the menu layer) are turned off.
//
// Threads: main thread, with the context current.
#pragma once

#include <imgui.h>

#include <deque>
#include <optional>

#include "bin/ui/screen_model.h"
#include "bin/ui/toolkit.h"

struct ImRect;

namespace vorna::ui {

// Turns the keyboard use and the model of the screen on for ctx; their state
// lives and dies with the context. Call once, after the context is made and
// before its first frame.
void enable_keyboard_navigation(ImGuiContext* ctx);

// What add_control made of a control this frame.
struct ControlItem {
    bool shown = false;      // not clipped away: draw it
    bool focusable = false;  // it takes the keyboard focus
    bool requested = false;  // a screen reader pressed it: it counts as clicked
};

// Adds a control at bb with id to the current window's layout in place of
// ItemAdd (after ItemSize), in drawing order, and its node (when given) to
// the model of the screen. A control that is not enabled, or that lies
// under the covering rectangle of a CoveredControls scope, takes no focus and
// is not pressed by keys or by a screen reader.
ControlItem add_control(const ImRect& bb, ImGuiID id, bool enabled = true, const ControlNode* node = nullptr);

// Draws the focus ring around the control just added when it has the
// keyboard focus and the ring shows: the toolkit's nav highlight, rounded
// like the control (rounding is the control's corner radius).
void draw_focus_ring(const ImRect& bb, ImGuiID id, float rounding);

// True when the item added last is a control that has the keyboard focus
// with its ring showing.
bool last_item_shows_focus();

// True in the frame in which Esc went down.
bool escape_pressed();

// Key presses shorter than a frame, for the window's runner. Dear ImGui 1.86
// reads the keys' state once a frame, so a tap that comes and goes between
// two frames (a quick one on a busy machine, or from a tool that types)
// would be lost. The runner reports each press and release of a key that is
// no modifier, with the modifiers held at the press, and calls apply before
// each frame starts, with the modifiers held then: each tap is shown to the
// frames in turn as a press with the modifiers it came with, held for one
// frame when the key is up again already.
class KeyTaps {
public:
    struct Modifiers {
        bool shift = false;
        bool ctrl = false;
        bool alt = false;
    };
    void press(int key, Modifiers with);
    void release(int key);
    // The window lost the keyboard: nothing is held, no tap is due.
    void forget();
    void apply(ImGuiIO& io, Modifiers now);

private:
    struct Tap {
        int key;
        Modifiers with;
    };
    static constexpr int KEYS = 512;  // the toolkit's key indices
    bool down_[KEYS] = {};
    std::deque<Tap> taps_;
    int held_ = -1;       // the key shown held for the last frame
    bool shown_ = false;  // the last frame showed a tap, with its modifiers
};

}  // namespace vorna::ui
