// The keyboard on the program's widgets in a Dear ImGui context without a
// renderer: Tab order, presses by Space and Enter, the ring, the arrow keys,
// scrolling into view, covered controls and Esc.
#include "bin/ui/keyboard.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bin/ui/headless.h"
#include "bin/ui/widgets.h"

namespace vorna::ui {
namespace {

// Two regions of controls: in the first a button, a disabled toggle row, a
// disabled button, a hover area that is no control and a checkbox; in the
// second, below it, one more button.
class Panel {
public:
    void draw() {
        ui.frame([&](Frame&, const Rect&) { body(); });
    }
    void press(ImGuiKey key, bool shift = false) {
        ui.press_key(key, [&](const Rect&) { body(); }, shift);
    }
    void tab(bool shift = false) { press(ImGuiKey_Tab, shift); }
    ImU32 ring_colour() {
        ImGui::SetCurrentContext(ui.context());
        return ImGui::GetColorU32(ImGuiCol_NavHighlight);
    }

    HeadlessUi ui;
    std::string focused;  // the control showing the ring in the last frame
    std::map<std::string, int> clicks;
    std::map<std::string, Rect> rects;
    bool four = false;
    std::optional<Rect> cover;  // over the first region's top

    void note(const std::string& name, bool clicked) {
        if (clicked) ++clicks[name];
        rects[name] = Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
        if (last_item_shows_focus()) focused = name;
    }
    // The controls, inside a frame.
    void body() {
        focused.clear();
        child_region("a", Rect{ImVec2(20, 20), ImVec2(420, 330)}, [&] {
            {
                const CoveredControls covered(cover);
                note("one", add_button(pill_button("One")).clicked);
            }
            add_space(8.0f);
            note("two", toggle_row("Two", "", false, false));
            ButtonSpec three = pill_button("Three");
            three.enabled = false;
            note("three", add_button(three).clicked);
            // A hover area like the status chip's: an item with an id.
            ImGuiWindow* window = ImGui::GetCurrentWindow();
            const ImVec2 at = window->DC.CursorPos;
            ImGui::ItemSize(ImVec2(200, 30));
            ImGui::ItemAdd(ImRect(at, ImVec2(at.x + 200, at.y + 30)), window->GetID("##hover"));
            note("hover", false);
            note("four", checkbox("Four", &four));
        });
        child_region("b", Rect{ImVec2(20, 360), ImVec2(420, 440)},
                     [&] { note("five", add_button(pill_button("Five")).clicked); });
    }
};

class Keys : public ::testing::Test, public Panel {};

TEST_F(Keys, TabAndShiftTabMoveThroughTheEnabledControlsInDrawingOrderAndWrap) {
    draw();
    draw();
    EXPECT_EQ(focused, "") << "no ring before the first Tab";
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        tab();
        seen.push_back(focused);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "four", "five", "one"}));
    seen.clear();
    for (int i = 0; i < 4; ++i) {
        tab(true);
        seen.push_back(focused);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"five", "four", "one", "five"}));

    // Shift+Tab as the first key starts at the end.
    Panel fresh;
    fresh.draw();
    fresh.draw();
    fresh.tab(true);
    EXPECT_EQ(fresh.focused, "five");
}

TEST_F(Keys, SpaceAndEnterPressTheFocusedControlOnceAndNothingWithoutTheRing) {
    draw();
    press(ImGuiKey_Space);
    press(ImGuiKey_Enter);
    press(ImGuiKey_KeyPadEnter);
    EXPECT_TRUE(clicks.empty()) << "keys press nothing before a Tab showed the ring";

    tab();
    press(ImGuiKey_Space);
    press(ImGuiKey_Enter);
    press(ImGuiKey_KeyPadEnter);
    EXPECT_EQ(clicks["one"], 3);
    // Held down, a key presses once.
    ui.key_down(ImGuiKey_Enter, true);
    for (int i = 0; i < 20; ++i) draw();
    ui.key_down(ImGuiKey_Enter, false);
    draw();
    EXPECT_EQ(clicks["one"], 4);

    tab();
    ASSERT_EQ(focused, "four");
    press(ImGuiKey_Space);
    EXPECT_TRUE(four) << "Space ticks the focused checkbox";
    EXPECT_EQ(clicks["four"], 1);
    EXPECT_EQ(clicks.count("two") + clicks.count("three"), 0u);
}

TEST_F(Keys, AClickHidesTheRingAndTabGoesOnFromTheClickedControl) {
    draw();
    tab();
    ASSERT_EQ(focused, "one");
    const Rect box = rects["four"];
    ui.click_at(box.center(), [&](const Rect&) {
        body();
        return false;
    });
    draw();
    EXPECT_TRUE(four);
    EXPECT_EQ(focused, "") << "the mouse hides the ring";
    press(ImGuiKey_Space);
    EXPECT_TRUE(four) << "and keys press nothing then";
    tab();
    EXPECT_EQ(focused, "five") << "the next control after the clicked one";
}

TEST_F(Keys, ArrowKeysMoveByPlaceAcrossRegionsAndSkipWhatIsNoControl) {
    draw();
    tab();
    ASSERT_EQ(focused, "one");
    press(ImGuiKey_DownArrow);
    EXPECT_EQ(focused, "four") << "past the disabled controls and the hover area";
    press(ImGuiKey_DownArrow);
    EXPECT_EQ(focused, "five") << "into the region below";
    press(ImGuiKey_UpArrow);
    EXPECT_EQ(focused, "four");
    tab();
    EXPECT_EQ(focused, "five") << "Tab goes on from where the arrows left the focus";
}

TEST_F(Keys, TheRingIsTheToolkitsHighlightRoundedLikeTheControl) {
    auto ring = [&] {
        std::vector<ImVec2> out;
        const ImU32 colour = ring_colour();
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; ++i) {
            for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
                if (v.col == colour) out.push_back(v.pos);
            }
        }
        return out;
    };
    draw();
    EXPECT_TRUE(ring().empty());
    tab();
    const std::vector<ImVec2> points = ring();
    ASSERT_FALSE(points.empty());
    const Rect one = rects["one"];
    ImVec2 lo = points[0], hi = points[0];
    for (const ImVec2& p : points) {
        lo = ImVec2(std::min(lo.x, p.x), std::min(lo.y, p.y));
        hi = ImVec2(std::max(hi.x, p.x), std::max(hi.y, p.y));
    }
    // A 2-point line 3 points outside the control.
    EXPECT_NEAR(lo.x, one.min.x - 4.0f, 0.75f);
    EXPECT_NEAR(lo.y, one.min.y - 4.0f, 0.75f);
    EXPECT_NEAR(hi.x, one.max.x + 4.0f, 0.75f);
    EXPECT_NEAR(hi.y, one.max.y + 4.0f, 0.75f);
    // The pill's round ends: nothing of the ring near the corners of its box.
    for (const ImVec2& p : points) {
        for (const ImVec2 corner : {lo, hi, ImVec2(lo.x, hi.y), ImVec2(hi.x, lo.y)}) {
            EXPECT_GT(std::hypot(p.x - corner.x, p.y - corner.y), 6.0f) << "ring point near a corner";
        }
    }
}

TEST_F(Keys, ACoveredControlTakesNoFocusAndNoKeyPress) {
    draw();
    tab();
    ASSERT_EQ(focused, "one");
    cover = Rect{ImVec2(0, 0), ImVec2(800, 60)};
    draw();
    EXPECT_EQ(focused, "") << "no ring on a control under the cover";
    press(ImGuiKey_Space);
    EXPECT_EQ(clicks.count("one"), 0u) << "nor a key press";
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        tab();
        seen.push_back(focused);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"four", "five", "four"}));
}

TEST(KeysScrolling, ControlsOutOfARegionsViewScrollIntoViewWhenTabbedTo) {
    HeadlessUi ui;
    Rect view{ImVec2(20, 20), ImVec2(220, 120)};
    std::optional<Rect> focused;
    int focused_index = -1;
    auto body = [&](const Rect&) {
        focused.reset();
        child_region("list", view, [&] {
            for (int i = 0; i < 10; ++i) {
                add_button(pill_button("Item " + std::to_string(i)));
                if (last_item_shows_focus()) {
                    focused = Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
                    focused_index = i;
                }
            }
        });
    };
    ui.frame([&](Frame&, const Rect& r) { body(r); });
    for (int i = 0; i < 10; ++i) {
        ui.press_key(ImGuiKey_Tab, body);
        ASSERT_TRUE(focused) << "Tab " << i;
        EXPECT_EQ(focused_index, i);
        EXPECT_GE(focused->min.y, view.min.y) << "item " << i;
        EXPECT_LE(focused->max.y, view.max.y) << "item " << i;
    }
    ui.press_key(ImGuiKey_Tab, body);
    EXPECT_EQ(focused_index, 0);
    EXPECT_GE(focused->min.y, view.min.y) << "back at the top";
}

TEST(KeysEscape, EscIsPressedOnlyInTheFrameItWentDown) {
    HeadlessUi ui;
    int pressed = 0;
    auto body = [&](const Rect&) { pressed += escape_pressed() ? 1 : 0; };
    ui.key_down(ImGuiKey_Escape, true);
    for (int i = 0; i < 20; ++i) ui.frame([&](Frame&, const Rect& r) { body(r); });
    ui.key_down(ImGuiKey_Escape, false);
    ui.frame([&](Frame&, const Rect& r) { body(r); });
    EXPECT_EQ(pressed, 1);
    ui.press_key(ImGuiKey_Escape, body);
    EXPECT_EQ(pressed, 2);
}


// The runner's taps: reported presses and releases, applied before each
// frame; the frames see each press once.
class Taps : public ::testing::Test {
protected:
    // One frame: the taps applied with the modifiers held now; what the frame saw.
    struct Seen {
        bool pressed = false;
        bool down = false;
        bool shift = false;
    };
    Seen frame(KeyTaps::Modifiers now = {}) {
        Seen seen;
        ImGui::SetCurrentContext(ui.context());
        taps.apply(ImGui::GetIO(), now);
        ui.frame([&](Frame&, const Rect&) {
            seen.pressed = ImGui::IsKeyPressed(KEY, false);
            seen.down = ImGui::IsKeyDown(KEY);
            seen.shift = ImGui::GetIO().KeyShift;
        });
        return seen;
    }
    // What the backend does beside the taps: the key's state as it is.
    void press(KeyTaps::Modifiers with = {}) {
        taps.press(KEY, with);
        ui.key_down(static_cast<ImGuiKey>(KEY), true);
    }
    void release() {
        taps.release(KEY);
        ui.key_down(static_cast<ImGuiKey>(KEY), false);
    }
    int presses(int frames) {
        int n = 0;
        for (int i = 0; i < frames; ++i) n += frame().pressed ? 1 : 0;
        return n;
    }

    static constexpr int KEY = ImGuiKey_Tab;
    HeadlessUi ui;
    KeyTaps taps;
};

TEST_F(Taps, ATapBetweenTwoFramesIsSeenOnceWithItsModifiersAndThenUp) {
    frame();
    press(KeyTaps::Modifiers{true, false, false});
    release();
    const Seen first = frame();
    EXPECT_TRUE(first.pressed);
    EXPECT_TRUE(first.shift) << "Shift+Tab stays Shift+Tab though Shift went up too";
    const Seen second = frame();
    EXPECT_FALSE(second.down);
    EXPECT_FALSE(second.shift);
    EXPECT_EQ(presses(5), 0);
}

TEST_F(Taps, ShiftUpBeforeTheKeyStillCountsForItsPress) {
    frame();
    // Shift+Tab as a tool types it: Shift down, Tab down, Shift up, and the
    // frame comes before Tab goes up.
    press(KeyTaps::Modifiers{true, false, false});
    const Seen first = frame(KeyTaps::Modifiers{});
    EXPECT_TRUE(first.pressed);
    EXPECT_TRUE(first.shift);
    const Seen second = frame(KeyTaps::Modifiers{});
    EXPECT_TRUE(second.down) << "Tab is still held";
    EXPECT_FALSE(second.shift);
}

TEST_F(Taps, TapsFasterThanTheFramesAreEachSeen) {
    frame();
    for (int i = 0; i < 3; ++i) {
        press();
        release();
    }
    EXPECT_EQ(presses(10), 3);
}

TEST_F(Taps, APressDuringTheFrameThatShowsATapIsNotMergedWithIt) {
    frame();
    press();
    release();
    EXPECT_TRUE(frame().pressed);
    // The next press comes while the frames still show the first one held,
    // and is held on.
    press();
    EXPECT_EQ(presses(4), 1);
    EXPECT_TRUE(frame().down) << "held as it really is";
    release();
    EXPECT_FALSE(frame().down);
}

TEST_F(Taps, AHeldKeyIsSeenAsItIsAndForgetDropsWhatIsDue) {
    frame();
    press();
    EXPECT_TRUE(frame().pressed);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(frame().down);
    release();
    EXPECT_FALSE(frame().down);
    press();
    release();
    taps.forget();
    EXPECT_EQ(presses(4), 0) << "a tap before the window lost the keyboard";
}

}  // namespace
}  // namespace vorna::ui
