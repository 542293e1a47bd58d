// The screens as a screen reader meets them, in a Dear ImGui context without
// a renderer, on the window state's fixture, published to a recording
// adapter after each frame: a screen reader's press runs the same handler as
// a click (and nothing for a disabled or covered control, the uninstall
// confirmation holding), a focus request moves the ring, the status texts
// are announced once when they change, and an unchanged frame allocates
// nothing for the model.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bin/app/job_pump.h"
#include "bin/screens/screens.h"
#include "bin/ui/screen_model.h"
#include "jobs/job_msg.h"
#include "jobs/threads.h"
#include "screens_fixture.h"
#include "support/recording_adapter.h"

namespace {

// Counts the allocations of this program's thread while asked to.
thread_local bool counting = false;
thread_local long allocations = 0;

}  // namespace

// The program's own allocation functions, on malloc and free; the compiler
// would take each inlined delete for a free of what new returned.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vorna::screens {
namespace {

using Spoken = std::vector<std::pair<std::string, a11y::Live>>;

class ScreenReader : public test::ScreensTest {
protected:
    using ScreensTest::ScreensTest;

    void frame() {
        draw();
        ui::publish_screen_model(ui_.context(), adapter_);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // A request as the adapter's thread makes it; carried out by the next frame.
    void request(std::string id, a11y::ActionRequest::Kind kind = a11y::ActionRequest::Kind::Default) {
        ASSERT_TRUE(ui::screen_model_actions(ui_.context())->push(a11y::ActionRequest{std::move(id), kind}));
        frame();
    }
    void hosting(int viewers) {
        app_.session_hosting = true;
        app_.active_code = "ABC123";
        for (int i = 0; i < viewers; ++i) {
            app_.viewers.push_back(ViewerInfo{std::to_string(1001 + i), "V" + std::to_string(i), ""});
        }
    }
    const a11y::Node* node(const std::string& id) const {
        for (const a11y::Node& n : snapshot_nodes_) {
            if (n.id == id) return &n;
        }
        return nullptr;
    }
    std::string focused() {
        const a11y::Snapshot s = ui::screen_model_snapshot(ui_.context());
        return s.focus < 0 ? std::string() : s.nodes[static_cast<std::size_t>(s.focus)].id;
    }

    test::RecordingAdapter adapter_;
    std::vector<a11y::Node> snapshot_nodes_;
};

TEST_F(ScreenReader, APressRunsTheHandlerAClickRuns) {
    sign_in();
    frame();
    request("card.primary", a11y::ActionRequest::Kind::Press);
    EXPECT_EQ(app_.status_text, "Checking…") << "Make reachable, as clicked";
    EXPECT_TRUE(app_.go_live_pending);

    request("card.remote_access", a11y::ActionRequest::Kind::Toggle);
    EXPECT_TRUE(app_.config.allow_remote_control) << "the switch's handler flipped and saved it";
    request("card.gear");
    EXPECT_TRUE(app_.settings_open) << "the default action of the gear";
}

TEST_F(ScreenReader, AViewerIsKickedByItsUserIdWhereverItsRowIs) {
    sign_in();
    hosting(3);
    frame();
    // The list changes between the request and its frame: the viewer
    // asked for is the one kicked, not the one now in its row.
    ASSERT_TRUE(ui::screen_model_actions(ui_.context())
                    ->push(a11y::ActionRequest{"home.viewer.1002", a11y::ActionRequest::Kind::Press}));
    app_.viewers.erase(app_.viewers.begin());
    frame();
    ASSERT_EQ(jobs_->count(THREAD_KICK), 1u);
    EXPECT_EQ(app_.status_text, "Kicking V1…");

    // Its row is held, disabled: a second request presses nothing.
    app_.held_viewer_rows.push_back(HostApp::HeldViewerRow{"1002", 0, app_.next_job_id});
    request("home.viewer.1002");
    EXPECT_EQ(jobs_->count(THREAD_KICK), 1u);
}

TEST_F(ScreenReader, ADisabledOrCoveredControlIsNotPressed) {
    sign_in();
    app_.busy = true;  // the primary button and Always reachable disabled
    frame();
    ASSERT_FALSE(ui::screen_model_snapshot(ui_.context()).nodes.empty());
    request("card.primary");
    EXPECT_FALSE(app_.go_live_pending);
    app_.busy = false;

    app_.settings_open = true;  // the page lies over the switches
    frame();
    request("card.remote_access");
    EXPECT_FALSE(app_.config.allow_remote_control) << "under the page";
    snapshot_nodes_ = ui::screen_model_snapshot(ui_.context()).nodes;
    EXPECT_EQ(node("card.remote_access"), nullptr) << "and not in the model while covered";
    EXPECT_NE(node("settings_page"), nullptr);
}

TEST_F(ScreenReader, TheUninstallConfirmationHolds) {
    sign_in();
    app_.settings_open = true;
    frame();
    request("settings.uninstall_yes");
    EXPECT_EQ(uninstalls_, 0) << "no such button before the confirmation";
    request("settings.uninstall");
    EXPECT_TRUE(app_.uninstall_confirm_open);
    EXPECT_EQ(uninstalls_, 0) << "the first press only asks";
    frame();
    snapshot_nodes_ = ui::screen_model_snapshot(ui_.context()).nodes;
    ASSERT_NE(node("settings.uninstall_confirm"), nullptr);
    EXPECT_EQ(node("settings.uninstall_confirm")->role, a11y::Role::Dialog);
    request("settings.uninstall_yes");
    EXPECT_EQ(uninstalls_, 1);
    EXPECT_EQ(app_.status_text, "Uninstall failed: uninstall cleanup spawn: refused") << "the handler's answer";
}

class SmallScreenReader : public ScreenReader {
protected:
    SmallScreenReader() : ScreenReader(ImVec2(520, 460)) {}
};

TEST_F(SmallScreenReader, AFocusRequestMovesTheRingAndScrollsItIntoView) {
    sign_in();
    hosting(8);
    frames(2);
    ASSERT_FALSE(layout_.shown("home.viewer.7")) << "below the card's end at first";
    snapshot_nodes_ = ui::screen_model_snapshot(ui_.context()).nodes;
    ASSERT_NE(node("home.viewer.1008"), nullptr);
    EXPECT_TRUE(node("home.viewer.1008")->state.offscreen);

    request("home.viewer.1008", a11y::ActionRequest::Kind::Focus);
    frames(2);
    EXPECT_EQ(focused(), "home.viewer.1008");
    EXPECT_TRUE(layout_.has("focus.home.viewer.7")) << "the ring shows";
    EXPECT_FALSE(layout_.all().at("home.viewer.7").clipped()) << "scrolled wholly into view";
    EXPECT_EQ(jobs_->count(THREAD_KICK), 0u) << "a focus presses nothing";
    const a11y::Update& last = adapter_.updates.back();
    bool moved = false;
    for (const auto& u : adapter_.updates) {
        for (const a11y::Change& c : u.changes) moved = moved || (c.kind == a11y::Change::Kind::FocusMoved);
    }
    EXPECT_TRUE(moved) << "published as a focus move";
    EXPECT_FALSE(last.snapshot->nodes.empty());
}

TEST_F(ScreenReader, StatusTextsAreAnnouncedOnceWhenTheyChange) {
    sign_in();
    frames(3);
    EXPECT_EQ(adapter_.spoken(), Spoken{}) << "nothing for the screen as it first shows";

    request("card.primary");  // Make reachable: the card's status line says so
    frames(5);
    EXPECT_EQ(adapter_.spoken(), (Spoken{{"Checking…", a11y::Live::Polite}, {"Checking…", a11y::Live::Polite}}))
        << "the home card's status line and the card's, once each";

    adapter_.forget();
    app_.release_busy();
    app_.go_live_pending = false;
    hosting(1);
    app_.status_text = "This PC is reachable";
    frames(5);
    EXPECT_EQ(adapter_.spoken(), (Spoken{{"Reachable", a11y::Live::Polite},
                                         {"Watching 0  ·  Total 0  ·  Peak 0", a11y::Live::Polite},
                                         {"This PC is reachable", a11y::Live::Polite},
                                         {"This PC is reachable.", a11y::Live::Polite}}))
        << "the chip, the counts line coming into the card, both status lines";

    adapter_.forget();
    for (int i = 0; i < 3; ++i) {
        apply_job_msg(app_, SessionStatsFailed{});
        frames(3);
    }
    EXPECT_EQ(adapter_.spoken(), (Spoken{{std::string(SERVICE_UNREACHABLE), a11y::Live::Assertive}}))
        << "once, at once, however many frames show it";
    adapter_.forget();
    frames(10);
    EXPECT_EQ(adapter_.spoken(), Spoken{}) << "repaints say nothing";
}

TEST_F(ScreenReader, AnUnchangedFrameAllocatesNothingForTheModel) {
    sign_in();
    hosting(8);
    app_.status_text = "Kicked Lea";
    // Counts the frames' allocations once the screen has settled.
    const auto count = [&] {
        frames(4);
        const std::size_t published = adapter_.updates.size();
        allocations = 0;
        counting = true;
        frames(10);
        counting = false;
        EXPECT_EQ(adapter_.updates.size(), published) << "nothing changed, nothing published";
        return allocations;
    };
    const long with_model = count();
    ui::set_screen_model_on(ui_.context(), false);
    const long without = count();
    EXPECT_EQ(with_model, without) << "the screens' own strings are all there is";
    EXPECT_GT(without, 0) << "the counting works";
}

}  // namespace
}  // namespace vorna::screens
