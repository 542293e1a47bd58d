// The screens driven by the keyboard alone, in a Dear ImGui context without
// a renderer, on the window state's fixture: the Tab order of each screen
// (the reading order of the model of the screen),
// Enter and Space pressing, Esc on the settings page, what the page hides,
// and scrolling to the focused control. The control with the ring is the
// one the layout lists as "focus.{name}".
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "screens_fixture.h"
#include "bin/app/background.h"
#include "bin/screens/screens.h"
#include "bin/ui/headless.h"
#include "jobs/threads.h"

namespace vorna::screens {
namespace {

class ScreenKeys : public test::ScreensTest {
protected:
    using ScreensTest::ScreensTest;

    void press(ImGuiKey key, bool shift = false) {
        ui_.press_key(key, [&](const ui::Rect& r) { draw_into(r); }, shift);
    }
    // The control showing the ring in the last frame, or "".
    std::string focused() const {
        for (const auto& [name, item] : layout_.all()) {
            if (name.starts_with("focus.")) return name.substr(6);
        }
        return {};
    }
    // What each of n presses of Tab (Shift+Tab) gives the ring to.
    std::vector<std::string> tabs(int n, bool shift = false) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            press(ImGuiKey_Tab, shift);
            out.push_back(focused());
        }
        return out;
    }
    // Tab until the ring is on name; fails after a whole round.
    void tab_to(const std::string& name) {
        for (int i = 0; i < 40 && focused() != name; ++i) press(ImGuiKey_Tab);
        ASSERT_EQ(focused(), name);
    }
    void hosting(int viewers) {
        app_.session_hosting = true;
        app_.active_code = "ABC123";
        for (int i = 0; i < viewers; ++i) app_.viewers.push_back(ViewerInfo{std::to_string(1001 + i), "V" + std::to_string(i), ""});
    }
};

TEST_F(ScreenKeys, TabGoesThroughTheHomeScreenInReadingOrderBothWays) {
    signed_in();
    hosting(2);
    draw();
    draw();
    EXPECT_EQ(focused(), "") << "no ring before the first Tab";
    EXPECT_EQ(tabs(8), (std::vector<std::string>{"home.generate_link", "home.viewer.0", "home.viewer.1",
                                                  "card.remote_access", "card.always_reachable", "card.primary",
                                                  "card.gear", "home.generate_link"}));
    EXPECT_EQ(tabs(2, true), (std::vector<std::string>{"card.gear", "card.primary"}));
    // A job running disables the primary button and the Always reachable
    // switch: Tab passes them by.
    press(ImGuiKey_Enter);
    EXPECT_EQ(jobs_->count(THREAD_END_SESSION), 1u) << "Enter pressed Make unavailable";
    app_.busy = true;
    draw();
    EXPECT_EQ(tabs(3), (std::vector<std::string>{"card.gear", "card.remote_access", "card.gear"}));
}

// The hover texts are the pointer's: the ring shows none (it would cover
// what lies below the control), the pointer resting on a control does.
TEST_F(ScreenKeys, TheRingShowsNoHoverTextThePointerDoes) {
    signed_in();
    ui_.move_mouse(ImVec2(20, 600));  // the pointer rests on nothing
    draw();
    const auto tooltip_shown = [] {
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        return tip != nullptr && tip->Active;
    };
    tab_to("card.primary");
    draw();
    draw();
    EXPECT_FALSE(tooltip_shown()) << "Make reachable has the ring";

    const Box gear = layout_.at("card.gear");
    ui_.move_mouse(ImVec2(gear.cx(), gear.cy()));
    draw();
    draw();
    EXPECT_TRUE(tooltip_shown()) << "the pointer rests on the gear";
}

TEST_F(ScreenKeys, KeysAloneMakeThePcReachableAndOpenAndCloseTheSettings) {
    signed_in();
    draw();
    tab_to("card.primary");
    press(ImGuiKey_Enter);
    EXPECT_EQ(app_.status_text, "Checking…") << "Make reachable";
    EXPECT_TRUE(app_.go_live_pending);

    tab_to("card.gear");
    press(ImGuiKey_Space);
    EXPECT_TRUE(app_.settings_open);
    draw();
    EXPECT_EQ(focused(), "card.gear") << "the ring stays on the gear, beside the page";
    EXPECT_EQ(tabs(1), (std::vector<std::string>{"settings.done"}));

    // The uninstall button lies below the page's view: Tab scrolls it in.
    ASSERT_TRUE(layout_.at("settings.uninstall").y0 > layout_.at("settings.scroll").y1 ||
                !layout_.shown("settings.uninstall"));
    tab_to("settings.uninstall");
    EXPECT_FALSE(layout_.all().at("settings.uninstall").clipped()) << "scrolled wholly into view";
    press(ImGuiKey_Enter);
    EXPECT_TRUE(app_.uninstall_confirm_open);
    draw();
    EXPECT_EQ(focused(), "settings.app_folder") << "the button gone, the ring goes back to the control before it";
    tab_to("settings.uninstall_cancel");
    press(ImGuiKey_Escape);
    EXPECT_FALSE(app_.uninstall_confirm_open) << "Esc closes the confirmation first";
    EXPECT_TRUE(app_.settings_open);
    draw();
    EXPECT_EQ(focused(), "settings.uninstall") << "and the ring goes back to the button that opened it";
    press(ImGuiKey_Escape);
    EXPECT_FALSE(app_.settings_open) << "then the page";
    draw();
    EXPECT_EQ(focused(), "card.gear") << "and the ring goes back to the gear that opened it";
    press(ImGuiKey_Escape);
    EXPECT_FALSE(app_.settings_open);
}

TEST_F(ScreenKeys, WhatTheSettingsPageHidesTakesNoFocus) {
    signed_in();
    hosting(12);  // the last ones lie below the page until their card would scroll them up
    app_.settings_open = true;
    draw();
    ASSERT_GT(layout_.at("home.viewer.11").y0, layout_.at("settings_page").y1);
    const std::vector<std::string> round = tabs(14);
    EXPECT_EQ(round, (std::vector<std::string>{"settings.done", "settings.autostart", "settings.debug_log",
                                                "settings.unlink", "settings.desktop_shortcut", "settings.start_menu",
                                                "settings.update", "settings.rehost", "settings.website",
                                                "settings.app_folder", "settings.uninstall", "card.primary",
                                                "card.gear", "settings.done"}))
        << "the page in reading order, above the action row it leaves in view; the switches, Generate link and "
           "every viewer lie under the page, also those its card would scroll to";
}

TEST_F(ScreenKeys, TheFirstRunScreenByKeys) {
    app_.first_run = true;
    test::write_file(root() / "VornaLink-setup.exe", "build");
    draw();
    EXPECT_EQ(tabs(4), (std::vector<std::string>{"first_run.desktop", "first_run.start_menu", "first_run.install",
                                                 "first_run.desktop"}));
    press(ImGuiKey_Space);
    EXPECT_FALSE(app_.desktop_shortcut) << "Space clears the focused checkbox";
    tab_to("first_run.install");
    press(ImGuiKey_Enter);
    EXPECT_EQ(scripts_, 1) << "Enter installs";
}

class SmallWindowKeys : public ScreenKeys {
protected:
    SmallWindowKeys() : ScreenKeys(ImVec2(520, 460)) {}
};

TEST_F(SmallWindowKeys, AViewerTabbedToScrollsIntoTheHomeCardsView) {
    signed_in();
    hosting(8);
    draw();
    ASSERT_FALSE(layout_.shown("home.viewer.7")) << "the last viewer lies past the card's end at first";
    for (int i = 0; i < 8; ++i) {
        const std::string name = "home.viewer." + std::to_string(i);
        tab_to(name);
        EXPECT_FALSE(layout_.all().at(name).clipped()) << name << " wholly in view";
    }
    tab_to("card.remote_access");
    tab_to("home.generate_link");
    EXPECT_FALSE(layout_.all().at("home.generate_link").clipped()) << "back at the top";
}

}  // namespace
}  // namespace vorna::screens
