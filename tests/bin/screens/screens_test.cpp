// The screens drawn in a Dear ImGui context without a renderer, on the
// window state's fixture: where the items land in an 800 × 620 window, and
// that clicks there reach their handlers (also through the dimming, which
// takes no input).
#include "bin/screens/screens.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "screens_fixture.h"
#include "bin/app/background.h"
#include "bin/app/job_control.h"
#include "bin/app/job_pump.h"
#include "bin/screens/layout.h"
#include "bin/ui/colors.h"
#include "bin/ui/headless.h"
#include "bin/ui/style.h"
#include "jobs/threads.h"
#include "store/host_config.h"

namespace vorna::screens {
namespace {

using namespace std::chrono_literals;

// Status lines of two lines of the home card, and of more.
constexpr const char* LONG_STATUS =
    "Installed · Could not schedule App Data relaunch: No such file or directory (os error 2)";
// Longer than two lines of the card.
constexpr const char* OVERLONG_STATUS =
    "Could not create invite: Failed to connect to vornalink.example.com port 443 after 10004 ms: "
    "Couldn't connect to server (the proxy at 10.20.30.40:3128 refused the connection)";

class Screens : public test::ScreensTest {
protected:
    using ScreensTest::ScreensTest;

    // Moves the pointer to the item's centre, presses and releases there.
    void click(std::string_view name) {
        draw();
        ASSERT_TRUE(layout_.has(name)) << name << " was not drawn";
        const Box b = layout_.at(name);
        ui_.click_at(ImVec2(b.cx(), b.cy()), [&](const ui::Rect& r) {
            draw_into(r);
            return false;
        });
    }
    // One turn of the mouse wheel (up above 0, down below), and its frame.
    void wheel(float amount) {
        ImGui::SetCurrentContext(ui_.context());
        ImGui::GetIO().MouseWheel = amount;
        draw();
    }
    // Turns the mouse wheel up over the region, a frame a turn.
    void wheel_up_over(const Box& region, int turns) {
        ui_.move_mouse(ImVec2(region.cx(), region.cy()));
        for (int i = 0; i < turns; ++i) wheel(2.0f);
        draw();
    }
    // Turns the mouse wheel over the home card until the item lies wholly in view.
    void viewer_into_view(std::string_view name) {
        draw();
        const Box home = layout_.at("home_card");
        ui_.move_mouse(ImVec2(home.cx(), home.y0 + 4.0f));
        for (int i = 0; i < 40 && (!layout_.has(name) || layout_.all().find(name)->second.clipped()); ++i) wheel(-0.5f);
        ASSERT_TRUE(layout_.has(name) && !layout_.all().find(name)->second.clipped()) << name << " not in view";
    }
    // Signed in and hosting with these viewers, no automatic version check
    // due; one frame update, which starts the session-status poll.
    void hosting_and_polling(std::vector<ViewerInfo> viewers) {
        signed_in();
        link_pc();
        app_.stored_link.invalidate();
        app_.session_hosting = true;
        app_.active_code = "ABC123";
        app_.viewers = std::move(viewers);
        app_.last_update_check = clock_->now();
        frame();
        ASSERT_EQ(jobs_->count(THREAD_STATS), 1u);
    }
    // The viewer's row wholly in view and the pointer resting on it; its rectangle.
    Box rest_on_viewer(std::string_view name) {
        viewer_into_view(name);
        const Box row = layout_.at(name);
        ui_.move_mouse(ImVec2(row.cx(), row.cy()));
        draw();
        return row;
    }
    // A press and a release where the pointer rests, a frame each.
    void press_and_release() {
        ui_.mouse_down(true);
        draw();
        ui_.mouse_down(false);
        draw();
    }
    // Turns the mouse wheel over the settings page until the item shows.
    void scroll_to(std::string_view name) {
        draw();
        const Box scroll = layout_.at("settings.scroll");
        ui_.move_mouse(ImVec2(scroll.cx(), scroll.cy()));
        for (int i = 0; i < 40 && layout_.at(name).y1 > scroll.y1; ++i) wheel(-2.0f);
        ASSERT_LE(layout_.at(name).y1, scroll.y1) << name << " never scrolled into view";
    }
};

TEST_F(Screens, ItemsLandWhereTheLayoutSaysIn800x620) {
    signed_in();
    draw();
    EXPECT_EQ(layout_.at("home_card"), (Box{190, 36, 610, 350}));
    EXPECT_EQ(layout_.at("reachability_card"), (Box{200, 358, 600, 606}));
    const Box remote = layout_.at("card.remote_access");
    EXPECT_EQ(remote.x0, 220.0f) << "inside the card's 20-point margin";
    EXPECT_EQ(remote.width(), 360.0f);
    EXPECT_EQ(remote.height(), 48.0f);
    EXPECT_EQ(remote.y0, 358.0f + 16.0f);
    const Box primary = layout_.at("card.primary");
    const Box gear = layout_.at("card.gear");
    EXPECT_EQ(primary.x0, 260.0f) << "the 280-point row is centred in the 360-point content";
    EXPECT_GE(primary.width(), 220.0f);
    EXPECT_EQ(primary.height(), 48.0f);
    EXPECT_EQ(gear.x0, primary.x1 + 10.0f);
    EXPECT_EQ(gear.width(), 48.0f);
    EXPECT_EQ(gear.height(), 48.0f);
    EXPECT_EQ(gear.cy(), primary.cy());
    EXPECT_LE(primary.y1, 606.0f - 16.0f) << "the row fits inside the card's frame";

    const Box chip = layout_.at("home.chip");
    EXPECT_EQ(chip.height(), 28.0f);
    EXPECT_NEAR(chip.cx(), 400.0f, 0.5f);
    const Box account = layout_.at("chip");
    EXPECT_EQ(account.x1, 800.0f - 16.0f);
    EXPECT_EQ(account.y0, 14.0f);
    EXPECT_EQ(account.height(), 36.0f);
    EXPECT_EQ(layout_.at("chip.avatar"), (Box{account.x1 - 36, 19, account.x1 - 10, 45}));
    EXPECT_FALSE(layout_.has("home.generate_link")) << "no session: no counts and no button";
    EXPECT_FALSE(layout_.has("settings_page"));
}

TEST_F(Screens, TheChipIsLeftOutBeforeSignInAndOnTheFirstRunScreen) {
    draw();
    EXPECT_FALSE(layout_.has("chip"));
    signed_in();
    app_.first_run = true;
    app_.settings_open = true;
    draw();
    EXPECT_FALSE(layout_.has("chip"));
    EXPECT_FALSE(layout_.has("home_card"));
    EXPECT_FALSE(layout_.has("settings_page")) << "nothing but the first-run screen, settings open or not";
    EXPECT_EQ(layout_.at("first_run"), (Box{190, 140, 610, 480}));
}

TEST_F(Screens, TheGearOpensTheSettingsPageAndDoneClosesIt) {
    signed_in();
    click("card.gear");
    EXPECT_TRUE(app_.settings_open);
    draw();
    EXPECT_EQ(layout_.at("settings_page"), (Box{200, 140, 600, 480}));
    EXPECT_EQ(layout_.at("dimming"), (Box{0, 0, 800, 620}));
    EXPECT_LE(layout_.at("settings.scroll").height(), 340.0f - 56.0f);
    EXPECT_LE(layout_.at("settings.done").x1, 600.0f - 20.0f + 0.5f) << "right-aligned in the header";
    app_.uninstall_confirm_open = true;
    click("settings.done");
    EXPECT_FALSE(app_.settings_open);
    EXPECT_FALSE(app_.uninstall_confirm_open);
}

TEST_F(Screens, TheDimmingTakesNoInputButThePageDoes) {
    signed_in();
    app_.session_hosting = true;
    app_.active_code = "ABC123";
    app_.settings_open = true;
    draw();
    // The invite button lies under the page: the page takes the click.
    ASSERT_TRUE(layout_.has("home.generate_link"));
    EXPECT_TRUE(layout_.at("settings_page").contains(Point{layout_.at("home.generate_link").cx(),
                                                           layout_.at("home.generate_link").cy()}));
    click("home.generate_link");
    EXPECT_EQ(jobs_->count(THREAD_MINT_INVITE), 0u);
    EXPECT_EQ(app_.status_text, "Ready");
    // The action row lies outside it: the click goes through the dimming.
    click("card.primary");
    EXPECT_EQ(jobs_->count(THREAD_END_SESSION), 1u) << "Make unavailable";
    EXPECT_FALSE(app_.session_hosting);
}

TEST_F(Screens, SwitchesAndButtonsReachTheirHandlers) {
    signed_in();
    click("card.remote_access");
    EXPECT_TRUE(app_.config.allow_remote_control);
    EXPECT_TRUE(load_host_config().allow_remote_control);
    EXPECT_EQ(app_.status_text, "viewers can remote access when connected");

    click("card.primary");
    EXPECT_EQ(app_.status_text, "Checking…") << "Make reachable";
    EXPECT_TRUE(app_.go_live_pending);
    draw();
    EXPECT_TRUE(layout_.has("card.status"));

    // While working, the Always reachable row cannot be switched on.
    click("card.always_reachable");
    EXPECT_FALSE(app_.config.always_reachable_for_account);
}

// A sign-in whose browser did not open: the card says so and its primary
// button copies the pairing page, through the frame, on a real click.
TEST_F(Screens, CopySignInLinkPutsThePairingPageOnTheClipboard) {
    const std::string page = "http://127.0.0.1:8085/pair/pair-0123456789";
    start_sign_in(app_);
    drain_job_events(app_);
    draw();
    EXPECT_FALSE(layout_.has("card.primary.copy_sign_in_link")) << "not while the browser may still open";
    send_from(THREAD_SIGN_IN, SignInPage{page});
    drain_job_events(app_);
    draw();
    ASSERT_TRUE(layout_.has("card.primary.copy_sign_in_link"));
    EXPECT_EQ(layout_.at("card.primary.copy_sign_in_link"), layout_.at("card.primary"));
    const Box card = layout_.at("reachability_card");
    const Box line = layout_.at("card.status");
    EXPECT_TRUE(card.contains(Point{line.x0, line.y0}) && card.contains(Point{line.x1, line.y1}));
    EXPECT_LE(line.height(), 16.0f) << "the line fits on one line";
    EXPECT_FALSE(frame_.copied_text());
    click("card.primary");
    EXPECT_EQ(frame_.copied_text(), page);
    EXPECT_EQ(jobs_->count(THREAD_SIGN_IN), 1u);
}

TEST_F(Screens, HostingShowsTheInviteButtonViewersAndTheirKicks) {
    signed_in();
    link_pc();
    app_.stored_link.invalidate();
    app_.session_hosting = true;
    app_.active_code = "ABC123";
    app_.viewers = {ViewerInfo{"1001", "Mia", ""}, ViewerInfo{"1002", "", ""}};
    draw();
    const Box button = layout_.at("home.generate_link");
    EXPECT_GE(button.width(), 200.0f);
    EXPECT_EQ(button.height(), 40.0f);
    EXPECT_NEAR(button.cx(), 400.0f, 0.5f);
    EXPECT_GE(layout_.at("home.viewer.1").width(), 160.0f);
    EXPECT_EQ(layout_.at("home.viewer.1").height(), 28.0f);

    click("home.viewer.1");
    ASSERT_EQ(jobs_->count(THREAD_KICK), 1u);
    EXPECT_EQ(jobs_->last(THREAD_KICK)->inputs.text_of("user_id"), "1002");
    EXPECT_EQ(app_.status_text, "Kicking 1002…");

    click("home.generate_link");
    EXPECT_EQ(jobs_->count(THREAD_MINT_INVITE), 1u);
    EXPECT_TRUE(app_.invite_in_flight);
    click("home.generate_link");
    EXPECT_EQ(jobs_->count(THREAD_MINT_INVITE), 1u) << "disabled while one is in flight";
}

// One press removes at most one viewer. A double click on the second of
// four viewers, whose kick reports between its two clicks (120 ms apart on
// the window's clock; the job pump applies the result), sends one kick, for
// that viewer: the row keeps its place, disabled, so the viewer below does
// not move up under the pointer. A list asked for before the result does
// not free it; the next poll's list drops the viewer, the rows move up and a
// new press kicks the viewer now there. A failed kick frees its row at once.
TEST_F(Screens, ADoubleClickOnAViewerKicksThatViewerOnly) {
    app_.status_text = "Kicked Lea";
    const std::vector<ViewerInfo> four = {ViewerInfo{"1001", "Mia", ""}, ViewerInfo{"1002", "Jonas", ""},
                                          ViewerInfo{"1003", "Leonie", ""}, ViewerInfo{"1004", "Tom", ""}};
    hosting_and_polling(four);
    const JobTag poll_before = tag_of(THREAD_STATS);

    // The wheel brings the second row wholly into view, then the pointer rests on it.
    const Box row = rest_on_viewer("home.viewer.1");
    press_and_release();
    ASSERT_EQ(jobs_->count(THREAD_KICK), 1u);
    EXPECT_EQ(jobs_->last(THREAD_KICK)->inputs.text_of("user_id"), "1002");
    clock_->advance(100ms);
    send_from(THREAD_KICK, KickResult{"Kicked Jonas", "1002", true, {}});
    drain_job_events(app_);
    draw();
    clock_->advance(20ms);
    press_and_release();
    draw();
    EXPECT_EQ(jobs_->count(THREAD_KICK), 1u) << "the second click kicked another viewer";
    EXPECT_EQ(layout_.at("home.viewer.1"), row) << "the kicked row keeps its place";
    EXPECT_EQ(app_.status_text, "Kicked Jonas");

    // The poll asked for before the result still lists Jonas: still held.
    SessionStats stats = test::live_stats();
    stats.viewers = four;
    stats.current = 4;
    send(stats, poll_before);
    drain_job_events(app_);
    click("home.viewer.1");
    EXPECT_EQ(jobs_->count(THREAD_KICK), 1u);

    // The next poll no longer lists him: the rows move up, and a press on
    // the second row kicks Leonie.
    end_jobs(THREAD_STATS);
    after(4s);
    ASSERT_EQ(jobs_->count(THREAD_STATS), 2u);
    stats.viewers = {four[0], four[2], four[3]};
    stats.current = 3;
    send_from(THREAD_STATS, stats);
    drain_job_events(app_);
    viewer_into_view("home.viewer.1");
    click("home.viewer.1");
    ASSERT_EQ(jobs_->count(THREAD_KICK), 2u);
    EXPECT_EQ(jobs_->last(THREAD_KICK)->inputs.text_of("user_id"), "1003");

    // Her kick fails: the row is hers to press again at once.
    send_from(THREAD_KICK, KickResult{"Kick failed (network)", "", false, {}});
    drain_job_events(app_);
    viewer_into_view("home.viewer.1");
    click("home.viewer.1");
    ASSERT_EQ(jobs_->count(THREAD_KICK), 3u);
    EXPECT_EQ(jobs_->last(THREAD_KICK)->inputs.text_of("user_id"), "1003");
}

// The session-status poll under way at a double click's first press
// answers between the two presses, and the service already left the kicked
// viewer out: the row keeps its place and its viewer, disabled, so the
// second press kicks nobody. The kick's result, and the poll asked for after
// it, let the rows move up; a new press kicks the viewer now there.
TEST_F(Screens, AStalePollBetweenTheClicksOfADoubleClickKicksNoSecondViewer) {
    const std::vector<ViewerInfo> two = {ViewerInfo{"u1", "Ann", ""}, ViewerInfo{"u2", "Bob", ""}};
    hosting_and_polling(two);  // the poll that will answer late starts here
    const Box row = rest_on_viewer("home.viewer.0");
    press_and_release();
    ASSERT_EQ(jobs_->count(THREAD_KICK), 1u);
    EXPECT_EQ(jobs_->last(THREAD_KICK)->inputs.text_of("user_id"), "u1");

    SessionStats stale = test::live_stats();
    stale.viewers = {two[1]};
    stale.current = 1;
    send_from(THREAD_STATS, stale);
    drain_job_events(app_);
    draw();
    EXPECT_EQ(layout_.at("home.viewer.0"), row);
    EXPECT_EQ(app_.viewers, two) << "the kicked row keeps its place and its viewer";
    EXPECT_TRUE(viewer_row_held(app_, "u1"));
    press_and_release();
    EXPECT_EQ(jobs_->count(THREAD_KICK), 1u) << "the second press kicked "
                                             << jobs_->last(THREAD_KICK)->inputs.text_of("user_id").value_or("?");

    send_from(THREAD_KICK, KickResult{"Kicked Ann", "u1", true, {}});
    drain_job_events(app_);
    end_jobs(THREAD_STATS);
    after(4s);
    ASSERT_EQ(jobs_->count(THREAD_STATS), 2u);
    send_from(THREAD_STATS, stale);
    drain_job_events(app_);
    EXPECT_EQ(app_.viewers, stale.viewers);
    viewer_into_view("home.viewer.0");
    click("home.viewer.0");
    ASSERT_EQ(jobs_->count(THREAD_KICK), 2u);
    EXPECT_EQ(jobs_->last(THREAD_KICK)->inputs.text_of("user_id"), "u2");
}

// The status line's lines: broken at words and line breaks, each as wide
// as the column at most, nothing of the text lost but the blanks at the
// breaks; past the line limit the last line is cut with "…".
TEST_F(Screens, WrappedTextKeepsToItsWidthAndCutsPastTheLineLimit) {
    const ui::FontRef font = ui::proportional(12.0f);
    const float width = 380.0f;
    const std::string wide_word(200, 'W');
    const struct {
        std::string text;
        std::size_t max_lines;
        std::size_t lines;
        bool cut;
    } cases[] = {
        {"", 2, 0, false},
        {"Kicked Lea", 2, 1, false},
        {LONG_STATUS, 2, 2, false},
        {OVERLONG_STATUS, 2, 2, true},
        {OVERLONG_STATUS, 0, 3, false},
        {"Kick failed\nno live session", 2, 2, false},
        {"one\ntwo\nthree", 2, 2, true},
        {"Kicked Lea\n\n", 2, 1, false},
        {"  ", 2, 0, false},
        {wide_word, 0, 0, false},  // as many lines as the word needs
        {wide_word, 2, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " in at most " + std::to_string(c.max_lines));
        const WrappedText w = wrap_text(c.text, font, width, c.max_lines);
        if (c.lines != 0 || c.text.find_first_not_of(' ') == std::string::npos) {
            EXPECT_EQ(w.lines.size(), c.lines);
        }
        EXPECT_EQ(w.cut, c.cut);
        std::string joined;
        for (const std::string& line : w.lines) {
            EXPECT_LE(ui::text_size(font, line).x, width) << line;
            EXPECT_FALSE(line.empty());
            joined += line;
        }
        std::string letters;
        for (char ch : c.text) {
            if (ch != ' ' && ch != '\n') letters += ch;
        }
        std::erase_if(joined, [](char ch) { return ch == ' '; });
        if (c.cut) {
            ASSERT_TRUE(w.lines.back().ends_with("…"));
            joined.resize(joined.size() - std::string_view("…").size());
            EXPECT_TRUE(letters.starts_with(joined)) << "the cut line shows the text's next words";
            EXPECT_LT(joined.size(), letters.size());
        } else {
            EXPECT_EQ(joined, letters) << "nothing lost";
        }
    }
}

TEST_F(Screens, AJustCopiedLinkAsksForARepaintSoItsLineEndsOnTime) {
    signed_in();
    app_.session_hosting = true;
    app_.link_copied_until = clock_->now() + 3s;
    draw();
    EXPECT_TRUE(layout_.has("home.copied_line"));
    EXPECT_EQ(frame_.repaint_delay(), 200ms);
    clock_->advance(3s);
    frame_.next_frame();
    draw();
    EXPECT_FALSE(layout_.has("home.copied_line"));
    EXPECT_FALSE(frame_.repaint_delay());
}

TEST_F(Screens, TheSettingsPageScrollsToItsUninstall) {
    signed_in();
    app_.settings_open = true;
    draw();
    const Box scroll = layout_.at("settings.scroll");
    ASSERT_GT(layout_.at("settings.uninstall").y0, scroll.y1) << "below the visible part at first";
    scroll_to("settings.uninstall");
    click("settings.uninstall");
    EXPECT_TRUE(app_.uninstall_confirm_open);
    scroll_to("settings.uninstall_yes");
    click("settings.uninstall_yes");
    EXPECT_EQ(uninstalls_, 1);
    EXPECT_FALSE(app_.shutting_down);
    EXPECT_FALSE(app_.uninstall_confirm_open);
    EXPECT_EQ(app_.status_text, "Uninstall failed: uninstall cleanup spawn: refused");
}

// Check for update just scrolled into view leaves the line beneath it out
// of view: the press and its answer bring that line in, once each, and the
// wheel moves the page freely after that.
TEST_F(Screens, CheckForUpdateBringsItsAnswerIntoView) {
    VORNA_NEEDS_ACCOUNT_HEADER();
    sign_in();
    app_.version_ok = true;
    app_.last_update_check = clock_->now();
    app_.last_profile_refresh = clock_->now();
    app_.settings_open = true;
    scroll_to("settings.update.check_for_update");
    const Box scroll = layout_.at("settings.scroll");
    const auto line_in_view = [&] {
        return layout_.has("settings.phase") && layout_.at("settings.phase").y0 >= scroll.y0 &&
               layout_.at("settings.phase").y1 <= scroll.y1;
    };

    click("settings.update.check_for_update");
    frame();
    draw();
    draw();
    EXPECT_TRUE(line_in_view()) << "Checking…";

    // The wheel takes the line out of view again, and it stays out.
    wheel_up_over(scroll, 5);
    ASSERT_FALSE(line_in_view()) << "scrolled back up";

    send_from(THREAD_UPDATE, test::check_report(true, false, "Up to date · v0.5.63 · https://svc.test", "Up to date"));
    frame();
    draw();
    draw();
    ASSERT_TRUE(layout_.has("settings.phase"));
    EXPECT_TRUE(line_in_view()) << "the answer";
    EXPECT_FALSE(app_.reveal_update_line);

    const Box autostart = layout_.at("settings.autostart");
    wheel_up_over(scroll, 5);
    EXPECT_GT(layout_.at("settings.autostart").y0, autostart.y0) << "the wheel still scrolls the page";
}

TEST_F(Screens, TheFirstRunScreenInstalls) {
    app_.first_run = true;
    test::write_file(root() / "VornaLink-setup.exe", "build");
    click("first_run.desktop");
    EXPECT_FALSE(app_.desktop_shortcut);
    click("first_run.install");
    EXPECT_EQ(scripts_, 1);
    EXPECT_EQ(app_.status_text, "Installing… reopening from App Data");
    draw();
    EXPECT_TRUE(layout_.has("first_run.status"));
    const Box install = layout_.at("first_run.install");
    EXPECT_GE(install.width(), 220.0f);
    EXPECT_EQ(install.height(), 48.0f);
    EXPECT_NEAR(install.cx(), 400.0f, 0.5f);
    EXPECT_LE(install.y1, 480.0f - 16.0f) << "inside the frame";
}

// Every vertex of the frame's draw data with its colour, inside box.
std::vector<ImU32> colours_drawn_in(const Box& box) {
    std::vector<ImU32> out;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
            if (v.pos.x >= box.x0 && v.pos.x <= box.x1 && v.pos.y >= box.y0 && v.pos.y <= box.y1) out.push_back(v.col);
        }
    }
    return out;
}

int count_rgb(const std::vector<ImU32>& cols, ui::Color c) {
    const ImU32 want = ui::to_u32(c) & 0x00FFFFFFu;
    return static_cast<int>(std::count_if(cols.begin(), cols.end(), [&](ImU32 v) {
        return (v & 0x00FFFFFFu) == want && (v >> 24) != 0;
    }));
}

TEST_F(Screens, TheCheckMarkFollowsTheWidgetState) {
    app_.first_run = true;
    app_.desktop_shortcut = true;
    draw();
    const Box box = layout_.at("first_run.desktop");
    const Box square{box.x0, box.y0, box.x0 + box.height(), box.y1};
    const ui::Color idle = ui::rgb(148, 163, 184), hovered = ui::rgb(241, 245, 249), held = ui::rgb(167, 243, 208);
    EXPECT_GT(count_rgb(colours_drawn_in(square), idle), 0) << "not hovered: the quiet foreground";

    ui_.move_mouse(ImVec2(square.cx(), square.cy()));
    draw();
    draw();
    auto cols = colours_drawn_in(square);
    EXPECT_GT(count_rgb(cols, hovered), 0) << "hovered: the hovered foreground";
    EXPECT_EQ(count_rgb(cols, idle), 0);

    ui_.mouse_down(true);
    draw();
    draw();
    cols = colours_drawn_in(square);
    EXPECT_GT(count_rgb(cols, held), 0) << "pressed: the active foreground";
    EXPECT_EQ(count_rgb(cols, hovered), 0);
    ui_.mouse_down(false);
    draw();
}

TEST_F(Screens, TheLinkedAsTooltipIsRoundedLikePopups) {
    signed_in();
    draw();
    const Box chip = layout_.at("chip");
    ui_.move_mouse(ImVec2(chip.cx(), chip.cy()));
    for (int i = 0; i < 3; ++i) draw();
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr) << "no tooltip shown";
    EXPECT_TRUE(tip->WasActive);
    EXPECT_FLOAT_EQ(tip->WindowRounding, ImGui::GetStyle().PopupRounding);
}

// The home card at a window size, with some viewers and a long status line:
// every item can be brought into view by the mouse wheel, lies above the
// reachability card, and a click on it reaches its own handler only.
struct HomeCase {
    ImVec2 window;
    int viewers;
};

std::string case_text(const HomeCase& c) {
    return std::to_string(static_cast<int>(c.window.x)) + "x" + std::to_string(static_cast<int>(c.window.y)) + "_" +
           std::to_string(c.viewers) + "_viewers";
}
std::string case_name(const ::testing::TestParamInfo<HomeCase>& info) { return case_text(info.param); }
void PrintTo(const HomeCase& c, std::ostream* os) { *os << case_text(c); }

class HomeCard : public Screens, public ::testing::WithParamInterface<HomeCase> {
protected:
    HomeCard() : Screens(GetParam().window) {}

    // Turns the wheel over the home card up to its top.
    void to_top() {
        draw();
        const Box home = layout_.at("home_card");
        ui_.move_mouse(ImVec2(home.cx(), home.y0 + 4.0f));
        for (int i = 0; i < 30; ++i) wheel(2.0f);
    }
    // Wholly in view (listed, not clipped).
    bool whole(std::string_view name) const { return layout_.has(name) && !layout_.all().find(name)->second.clipped(); }
    // From the card's top, turns the wheel down until the item is wholly in view.
    void bring_into_view(std::string_view name) {
        to_top();
        for (int i = 0; i < 60 && !whole(name); ++i) wheel(-0.5f);
    }
    // Hosting with the case's viewers (every second one without a name).
    void host() {
        signed_in();
        link_pc();
        app_.stored_link.invalidate();
        app_.session_hosting = true;
        app_.active_code = "ABC123";
        app_.logo_texture = TextureHandle{7, 128, 128, nullptr};
        for (int i = 0; i < GetParam().viewers; ++i) {
            app_.viewers.push_back(
                ViewerInfo{std::to_string(2001 + i), i % 2 ? "Viewer " + std::to_string(i) : "", ""});
        }
    }
    // After a click on the home card: the kick and invite counts are as
    // given, and nothing beneath the card took it.
    void expect_only(std::size_t kicks, std::size_t invites) {
        EXPECT_EQ(jobs_->count(THREAD_KICK), kicks);
        EXPECT_EQ(jobs_->count(THREAD_MINT_INVITE), invites);
        EXPECT_FALSE(app_.config.allow_remote_control) << "a click went to the switch beneath";
        EXPECT_FALSE(app_.config.always_reachable_for_account);
        EXPECT_TRUE(app_.session_hosting) << "a click went to Make unavailable";
        EXPECT_FALSE(app_.settings_open);
    }
};

TEST_P(HomeCard, EveryItemIsReachableAndItsClickReachesOnlyItsHandler) {
    host();
    app_.status_text = LONG_STATUS;
    draw();
    const Box card = layout_.at("reachability_card");
    const Box home = layout_.at("home_card");
    EXPECT_LT(home.y1, card.y0) << "the home card ends above the reachability card";

    std::vector<std::string> items = {"home.logo", "home.title", "home.chip", "home.counts", "home.status",
                                      "home.generate_link"};
    if (GetParam().viewers > 0) items.push_back("home.viewers_caption");
    for (int i = 0; i < GetParam().viewers; ++i) items.push_back("home.viewer." + std::to_string(i));

    std::size_t kicks = 0, invites = 0;
    for (const std::string& name : items) {
        SCOPED_TRACE(name);
        app_.status_text = LONG_STATUS;
        bring_into_view(name);
        ASSERT_TRUE(layout_.has(name));
        const Box item = layout_.at(name);
        EXPECT_GE(item.y0, home.y0 - 0.5f);
        EXPECT_LE(item.y1, home.y1 + 0.5f);
        EXPECT_GE(item.x0, home.x0 - 0.5f);
        EXPECT_LE(item.x1, home.x1 + 0.5f) << "within the card's width";
        if (name == "home.status") {
            EXPECT_GT(item.height(), 1.5f * ui::text_size(ui::proportional(12.0f), "Installed").y)
                << "the long line wraps instead of being cut";
        }
        click(name);
        if (name.starts_with("home.viewer.")) {
            const std::size_t i = std::stoul(name.substr(std::string_view("home.viewer.").size()));
            ASSERT_EQ(jobs_->count(THREAD_KICK), ++kicks);
            EXPECT_EQ(jobs_->last(THREAD_KICK)->inputs.text_of("user_id"), app_.viewers[i].user_id);
        } else if (name == "home.generate_link") {
            EXPECT_EQ(jobs_->count(THREAD_MINT_INVITE), ++invites);
        }
        expect_only(kicks, invites);
    }
}

// The layout file as end-to-end runs read it: every line a click may aim at.
struct LayoutLine {
    std::string name;
    Box box;
    bool clipped = false;
};

// The same rectangle, up to the file's six significant digits.
bool close_to(const Box& a, const Box& b) {
    return std::fabs(a.x0 - b.x0) < 0.01f && std::fabs(a.y0 - b.y0) < 0.01f && std::fabs(a.x1 - b.x1) < 0.01f &&
           std::fabs(a.y1 - b.y1) < 0.01f;
}

std::vector<LayoutLine> read_layout_file(const fs::path& path) {
    std::vector<LayoutLine> out;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        LayoutLine line;
        std::string mark;
        if (!(fields >> line.name >> line.box.x0 >> line.box.y0 >> line.box.x1 >> line.box.y1)) continue;
        line.clipped = static_cast<bool>(fields >> mark) && mark == "clipped";
        out.push_back(line);
    }
    return out;
}

// With the card at its top and at its end: whatever the layout file lists of
// the home card lies in the card's view, and a click at its centre reaches
// that item (a viewer's kick, the invite) and nothing beneath.
TEST_P(HomeCard, TheLayoutFileListsOnlyWhatAClickReaches) {
    host();
    std::size_t kicks = 0, invites = 0;
    std::size_t hidden = 0;
    for (const bool at_end : {false, true}) {
        SCOPED_TRACE(at_end ? "scrolled to the end" : "at the top");
        app_.status_text = "Kicked Lea";
        // As a viewer list after the first pass's kicks would: their rows
        // are no longer held.
        app_.held_viewer_rows.clear();
        if (at_end) {
            to_top();
            for (int i = 0; i < 60; ++i) wheel(-0.5f);
        } else {
            draw();
        }
        const Box home = layout_.at("home_card");
        ASSERT_TRUE(layout_.write(root() / "layout.txt"));
        const std::vector<LayoutLine> lines = read_layout_file(root() / "layout.txt");
        for (const auto& [name, item] : layout_.all()) {
            if (name.starts_with("home.") && !item.shown) ++hidden;
        }

        for (const LayoutLine& line : lines) {
            EXPECT_EQ(line.clipped, !close_to(line.box, layout_.at(line.name))) << line.name << " marked as shown";
        }
        for (const LayoutLine& line : lines) {
            if (!line.name.starts_with("home.")) continue;
            SCOPED_TRACE(line.name);
            const Point centre{line.box.cx(), line.box.cy()};
            EXPECT_TRUE(home.contains(centre)) << "listed outside the card: " << line.box.y0 << " to " << line.box.y1;
            ui_.click_at(ImVec2(centre.x, centre.y), [&](const ui::Rect& r) {
                draw_into(r);
                return false;
            });
            if (line.name.starts_with("home.viewer.")) {
                const std::size_t i = std::stoul(line.name.substr(std::string_view("home.viewer.").size()));
                ASSERT_EQ(jobs_->count(THREAD_KICK), ++kicks);
                EXPECT_EQ(jobs_->last(THREAD_KICK)->inputs.text_of("user_id"), app_.viewers[i].user_id);
            } else if (line.name == "home.generate_link") {
                EXPECT_EQ(jobs_->count(THREAD_MINT_INVITE), ++invites);
                app_.invite_in_flight = false;
            }
            expect_only(kicks, invites);
        }
    }
    if (GetParam().viewers >= 4 && GetParam().window.y <= 620.0f) {
        EXPECT_GT(hidden, 0u) << "some of the card lies out of view at its top or its end";
    }
}

// However the card is scrolled, the status line stands wholly in view at
// its foot (not clipped, inside the card, above the reachability card, in
// the same place), in at most two lines, while the wheel still brings every
// viewer button wholly into view; the long line wraps whole, the overlong
// one is cut with "…" and shown whole as its hover text.
TEST_P(HomeCard, TheStatusLineStaysWhollyInViewWhileTheCardScrolls) {
    host();
    const ui::FontRef font = ui::proportional(12.0f);
    for (const char* status : {LONG_STATUS, OVERLONG_STATUS}) {
        SCOPED_TRACE(status);
        app_.status_text = status;
        to_top();
        const Box home = layout_.at("home_card");
        const Box card = layout_.at("reachability_card");
        std::optional<Box> first;
        std::set<std::string> seen;
        for (int step = 0; step < 40; ++step) {
            SCOPED_TRACE(step);
            ASSERT_TRUE(whole("home.status")) << "the status line is not wholly in view";
            const Box line = layout_.at("home.status");
            EXPECT_TRUE(line.x0 >= home.x0 && line.x1 <= home.x1 && line.y0 >= home.y0 && line.y1 <= home.y1)
                << "inside the card";
            EXPECT_LE(line.y1, card.y0 - HOME_CARD_GAP) << "above the reachability card";
            if (!first) first = line;
            EXPECT_EQ(line, *first) << "it stays in its place while the card scrolls";
            for (const auto& [name, item] : layout_.all()) {
                if (name.starts_with("home.viewer.") && !item.clipped()) seen.insert(name);
            }
            wheel(-0.5f);
        }
        EXPECT_NEAR(first->height(), lines_height(2, font), 0.5f) << "two lines";
        for (int i = 0; i < GetParam().viewers; ++i) {
            EXPECT_TRUE(seen.count("home.viewer." + std::to_string(i))) << "viewer " << i << " never wholly in view";
        }

        // Hovered, only the cut line shows its whole text: wrapped in a
        // tooltip no wider than the line's column, in more lines than two.
        ui_.move_mouse(ImVec2(first->cx(), first->cy()));
        for (int i = 0; i < 3; ++i) draw();
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        const bool shown = tip != nullptr && tip->Active;
        if (status == std::string_view(LONG_STATUS)) {
            EXPECT_FALSE(shown) << "a line shown whole has no hover text";
            continue;
        }
        ASSERT_TRUE(shown) << "no hover text on the cut line";
        EXPECT_LE(tip->ContentSize.x, home.width() - 40.0f + 0.5f);
        EXPECT_GE(tip->ContentSize.y, 3.0f * tip->CalcFontSize()) << "the whole text";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HomeCard,
                         ::testing::Values(HomeCase{ImVec2(800, 620), 0}, HomeCase{ImVec2(800, 620), 1},
                                           HomeCase{ImVec2(800, 620), 3}, HomeCase{ImVec2(800, 620), 4},
                                           HomeCase{ImVec2(800, 620), 8}, HomeCase{ImVec2(520, 460), 0},
                                           HomeCase{ImVec2(520, 460), 1}, HomeCase{ImVec2(520, 460), 3},
                                           HomeCase{ImVec2(520, 460), 4}, HomeCase{ImVec2(520, 460), 8},
                                           HomeCase{ImVec2(1280, 900), 0}, HomeCase{ImVec2(1280, 900), 1},
                                           HomeCase{ImVec2(1280, 900), 4}, HomeCase{ImVec2(1280, 900), 8}),
                         case_name);

class SmallWindow : public Screens {
protected:
    SmallWindow() : Screens(ImVec2(520, 460)) {}
};

TEST_F(SmallWindow, TheCardsAndThePageFollowTheSmallestWindow) {
    signed_in();
    app_.settings_open = true;
    draw();
    EXPECT_EQ(layout_.at("reachability_card"), (Box{60, 198, 460, 446}));
    EXPECT_EQ(layout_.at("settings_page").width(), 400.0f);
    EXPECT_EQ(layout_.at("settings_page").height(), 340.0f);
    EXPECT_EQ(layout_.at("card.primary").x0, 120.0f);
}

}  // namespace
}  // namespace vorna::screens
