// Keyboard use of the window's controls: Dear ImGui's navigation with Tab,
// Shift+Tab and Enter added, and the toolkit's other key uses kept out.
#include "bin/ui/keyboard.h"

#include <imgui_internal.h>

#include "bin/ui/context_hooks.h"
#include "bin/ui/screen_model.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace vorna::ui {
namespace {

// Marks this module's hooks among the context's hooks.
constexpr ImGuiID HOOK_OWNER = 0x564b4559;

// What a control that takes no focus has, and what every other item has
// (full_window_panel sets them): no part in the keyboard's moves and no
// default focus.
constexpr ImGuiItemFlags NO_FOCUS = ImGuiItemFlags_NoNav | ImGuiItemFlags_NoNavDefaultFocus;

struct Control {
    ImGuiID id = 0;
    ImGuiWindow* window = nullptr;  // windows live as long as the context
    ImRect rect_rel;                // in the window's content, scrolling left out
    ImGuiID focus_scope = 0;
    bool focusable = false;
};

struct Navigation {
    std::vector<Control> drawn;     // this frame's controls, in drawing order
    std::vector<Control> previous;  // the last frame's, in reading order: what Tab moves through
    std::vector<int> rank;          // scratch of the reading order
    int tab_key = -1;               // io.KeyMap's entries, hidden while the toolkit's frame starts
    int escape_key = -1;
    ImGuiID ring = 0;               // the control that had the ring as the last frame started
    std::vector<ImGuiID> had_ring;  // the way the ring came: the controls it moved to, the latest last
};

Navigation* navigation(ImGuiContext& g) { return context_hook_data<Navigation>(g, HOOK_OWNER); }

bool key_down(const ImGuiIO& io, ImGuiKey key) {
    const int k = io.KeyMap[key];
    return k >= 0 && io.KeysDown[k];
}

void before_frame(ImGuiContext* ctx, ImGuiContextHook* hook) {
    auto* nav = static_cast<Navigation*>(hook->UserData);
    if (nav == nullptr) return;
    ImGuiIO& io = ctx->IO;
    // Enter presses the focused control as Space does (the toolkit keeps
    // Enter for text fields, which the window has none of).
    if (key_down(io, ImGuiKey_Enter) || key_down(io, ImGuiKey_KeyPadEnter)) io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
    // Tab and Esc are read by this module and the screens: the toolkit
    // would tab only through text fields, switch windows on Ctrl+Tab and
    // leave a region (losing the focus) on Esc.
    nav->tab_key = std::exchange(io.KeyMap[ImGuiKey_Tab], -1);
    nav->escape_key = std::exchange(io.KeyMap[ImGuiKey_Escape], -1);
    // Alt pressed and released alone would move the focus to a menu layer
    // that the window does not have.
    ctx->NavWindowingToggleLayer = false;
}

// Gives the control the keyboard focus with its ring, and scrolls its
// region so that it shows.
void focus(ImGuiContext& g, const Control& c) {
    ImGui::FocusWindow(c.window);
    ImGui::SetNavID(c.id, ImGuiNavLayer_Main, c.focus_scope, c.rect_rel);
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
    g.NavMousePosDirty = true;
    ImGui::ScrollToRectEx(c.window, ImGui::WindowRectRelToAbs(c.window, c.rect_rel), ImGuiScrollFlags_KeepVisibleEdgeY);
}

// Tab (dir 1) or Shift+Tab (dir -1) over the last frame's controls. It
// moves on from the focused control while its ring shows or after a click
// gave it the focus; otherwise (nothing chosen yet) it starts at the first
// control, or the last.
void tab(ImGuiContext& g, const std::vector<Control>& controls, int dir) {
    const int n = static_cast<int>(controls.size());
    int at = -1;
    if (g.NavId != 0 && (!g.NavDisableHighlight || g.NavId == g.LastActiveId)) {
        for (int i = 0; i < n; ++i) {
            if (controls[static_cast<std::size_t>(i)].id == g.NavId) {
                at = i;
                break;
            }
        }
    }
    for (int step = 1; step <= n; ++step) {
        const int i = at < 0 ? (dir > 0 ? step - 1 : n - step) : ((at + dir * step) % n + n) % n;
        const Control& c = controls[static_cast<std::size_t>(i)];
        if (c.focusable) {
            focus(g, c);
            return;
        }
    }
}

const Control* find(const std::vector<Control>& controls, ImGuiID id) {
    const auto it = std::find_if(controls.begin(), controls.end(), [&](const Control& c) { return c.id == id; });
    return it == controls.end() ? nullptr : &*it;
}

// The control with the ring went away (a page closed, a button gave way to
// others): the ring goes back along the way it came to the latest control
// that is still there, as the focus returns to the control that opened a
// dialog. Only the ring's own moves add to the way; going back does not.
void ring_back(ImGuiContext& g, Navigation& nav) {
    constexpr std::size_t KEPT = 16;
    const ImGuiID now = g.NavDisableHighlight ? 0 : g.NavId;
    if (nav.ring != 0 && now != 0 && find(nav.previous, nav.ring) == nullptr) {
        for (auto it = nav.had_ring.rbegin(); it != nav.had_ring.rend(); ++it) {
            const Control* c = find(nav.previous, *it);
            if (c != nullptr && c->focusable) {
                focus(g, *c);
                nav.ring = c->id;
                return;
            }
        }
    }
    if (now != 0 && now != nav.ring && find(nav.previous, now) != nullptr) {
        std::erase(nav.had_ring, now);
        nav.had_ring.push_back(now);
        if (nav.had_ring.size() > KEPT) nav.had_ring.erase(nav.had_ring.begin());
    }
    nav.ring = now;
}

// The last frame's controls in the model's reading order (those it does not
// hold, none when it is off, after them in drawing order).
void put_in_reading_order(ImGuiContext& g, Navigation& nav) {
    const std::vector<ImGuiID>& order = model_control_order(g);
    if (order.empty()) return;
    const int n = static_cast<int>(nav.previous.size());
    nav.rank.resize(nav.previous.size());
    for (int i = 0; i < n; ++i) {
        const auto it = std::find(order.begin(), order.end(), nav.previous[static_cast<std::size_t>(i)].id);
        nav.rank[static_cast<std::size_t>(i)] =
            it != order.end() ? static_cast<int>(it - order.begin()) : static_cast<int>(order.size()) + i;
    }
    // A few dozen controls: an insertion sort by rank, in place.
    for (int i = 1; i < n; ++i) {
        for (int j = i; j > 0 && nav.rank[static_cast<std::size_t>(j - 1)] > nav.rank[static_cast<std::size_t>(j)];
             --j) {
            std::swap(nav.rank[static_cast<std::size_t>(j - 1)], nav.rank[static_cast<std::size_t>(j)]);
            std::swap(nav.previous[static_cast<std::size_t>(j - 1)], nav.previous[static_cast<std::size_t>(j)]);
        }
    }
}

void after_frame_start(ImGuiContext* ctx, ImGuiContextHook* hook) {
    auto* nav = static_cast<Navigation*>(hook->UserData);
    if (nav == nullptr) return;
    ImGuiIO& io = ctx->IO;
    io.KeyMap[ImGuiKey_Tab] = nav->tab_key;
    io.KeyMap[ImGuiKey_Escape] = nav->escape_key;
    nav->previous.swap(nav->drawn);
    nav->drawn.clear();
    put_in_reading_order(*ctx, *nav);
    ring_back(*ctx, *nav);
    if (nav->tab_key >= 0 && ImGui::IsKeyPressed(nav->tab_key, true) && !io.KeyCtrl && !io.KeyAlt) {
        tab(*ctx, nav->previous, io.KeyShift ? -1 : 1);
    }
    // A screen reader moves the ring as Tab would.
    if (const ImGuiID asked = model_focus_request(*ctx); asked != 0) {
        const Control* c = find(nav->previous, asked);
        if (c != nullptr && c->focusable) focus(*ctx, *c);
    }
}

void at_shutdown(ImGuiContext* ctx, ImGuiContextHook* hook) {
    delete static_cast<Navigation*>(hook->UserData);
    forget_context_hook_data(ctx, HOOK_OWNER);
}

}  // namespace

void enable_keyboard_navigation(ImGuiContext* ctx) {
    if (ctx == nullptr || navigation(*ctx) != nullptr) return;
    // First, so that its frame start (which takes the screen reader's
    // request) runs before this module's.
    enable_screen_model(ctx);
    ctx->IO.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Owned by the context's hooks; the shutdown hook frees it.
    add_context_hooks(ctx, HOOK_OWNER, new Navigation(),
                      {{ImGuiContextHookType_NewFramePre, &before_frame},
                       {ImGuiContextHookType_NewFramePost, &after_frame_start},
                       {ImGuiContextHookType_Shutdown, &at_shutdown}});
}

ControlItem add_control(const ImRect& bb, ImGuiID id, bool enabled, const ControlNode* node) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = g.CurrentWindow;
    Navigation* nav = navigation(g);
    const Rect rect{bb.Min, bb.Max};
    const bool covered = model_covered(rect);
    enabled = enabled && (g.CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
    const bool focusable = enabled && !covered;
    // A control that takes no focus is not pressed by keys either (it may
    // still hold the focus it had, say before a page opened over it).
    if (!focusable && g.NavActivateDownId == id) g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = 0;
    ImGui::PushItemFlag(NO_FOCUS, !focusable);
    const bool shown = ImGui::ItemAdd(bb, id);
    ImGui::PopItemFlag();
    if (nav != nullptr) {
        nav->drawn.push_back(
            Control{id, window, ImGui::WindowRectAbsToRel(window, bb), window->DC.NavFocusScopeIdCurrent, focusable});
    }
    const bool requested = node != nullptr && !covered && model_control(id, rect, enabled, focusable, *node);
    return ControlItem{shown, focusable, requested};
}

void draw_focus_ring(const ImRect& bb, ImGuiID id, float rounding) {
    const ImGuiContext& g = *GImGui;
    if (g.LastItemData.ID != id || (g.LastItemData.InFlags & (NO_FOCUS | ImGuiItemFlags_Disabled)) != 0) return;
    // The toolkit draws its ring 3 points outside the item; its corners
    // follow the control's, 3 points further out.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, rounding > 0.0f ? rounding + 3.0f : 0.0f);
    ImGui::RenderNavHighlight(bb, id);
    ImGui::PopStyleVar();
}

bool last_item_shows_focus() {
    const ImGuiContext& g = *GImGui;
    return g.LastItemData.ID != 0 && g.LastItemData.ID == g.NavId && !g.NavDisableHighlight &&
           (g.LastItemData.InFlags & (NO_FOCUS | ImGuiItemFlags_Disabled)) == 0;
}

bool escape_pressed() {
    const int key = ImGui::GetIO().KeyMap[ImGuiKey_Escape];
    return key >= 0 && ImGui::IsKeyPressed(key, false);
}

void KeyTaps::press(int key, Modifiers with) {
    if (key < 0 || key >= KEYS) return;
    down_[key] = true;
    taps_.push_back(Tap{key, with});
}

void KeyTaps::release(int key) {
    if (key >= 0 && key < KEYS) down_[key] = false;
}

void KeyTaps::forget() {
    std::fill(std::begin(down_), std::end(down_), false);
    taps_.clear();
    held_ = -1;
    shown_ = false;
}

void KeyTaps::apply(ImGuiIO& io, Modifiers now) {
    // After a tap's frame the modifiers are as they are, and a key shown
    // held shows up for a frame, whatever came since (a new press is a tap
    // of its own).
    if (shown_) {
        if (held_ >= 0) io.KeysDown[held_] = false;
        io.KeyShift = now.shift;
        io.KeyCtrl = now.ctrl;
        io.KeyAlt = now.alt;
        held_ = -1;
        shown_ = false;
    }
    if (taps_.empty()) return;
    const Tap tap = taps_.front();
    // A press counts only after a frame that saw the key up.
    if (io.KeysDownDuration[tap.key] >= 0.0f) {
        io.KeysDown[tap.key] = false;
        return;
    }
    taps_.pop_front();
    io.KeysDown[tap.key] = true;
    // With the modifiers of the press: Shift+Tab stays Shift+Tab when Shift
    // went up first.
    io.KeyShift = tap.with.shift;
    io.KeyCtrl = tap.with.ctrl;
    io.KeyAlt = tap.with.alt;
    shown_ = true;
    if (!down_[tap.key]) held_ = tap.key;  // up again already: held for this frame
}

}  // namespace vorna::ui
