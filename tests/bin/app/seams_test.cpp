/*
 * Tests the seams through which the window reaches threads, time and drawing. RecordingJobStarter
 * keeps every start and runs bodies only on request. ThreadJobStarter runs each body on a thread
 * named after the job, and when it holds a JobGate it delays the body until the gate opens.
 * ManualClock moves only when set or advanced, start_window_job tags each job's sender so its
 * messages reach the app's job_rx, and HeadlessFrame records what a frame asked for until
 * next_frame clears it.
 */
#include "bin/app/seams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "bin/app/frame_adapter.h"
#include "bin/app/job_control.h"
#include "jobs/threads.h"
#include "platform/thread.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

// start() only records the job: the bodies run later through run(index), where the index is the
// order of the starts, and each body runs at most once.
TEST(RecordingJobStarter, RecordsStartsAndRunsBodiesOnlyWhenAsked) {
    RecordingJobStarter jobs;
    int ran = 0;
    ASSERT_TRUE(jobs.start(JobStart{"vorna-kick", JobInputs{}.text("user_id", "u1"), JobTag{7, 1, 1}}, [&] { ++ran; })
                    .ok());
    ASSERT_TRUE(jobs.start(JobStart{"vorna-stats", {}, {}}, [&] { ran += 10; }).ok());
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(jobs.threads(), (std::vector<std::string>{"vorna-kick", "vorna-stats"}));
    EXPECT_EQ(jobs.last("vorna-kick")->inputs.text_of("user_id"), "u1");
    EXPECT_EQ(jobs.last("vorna-kick")->tag, (JobTag{7, 1, 1}));
    // A key that was never set reads as an empty optional.
    EXPECT_FALSE(jobs.last("vorna-kick")->inputs.text_of("base"));

    EXPECT_TRUE(jobs.run(0));
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(jobs.run(0)) << "a body runs once";
    jobs.end(1);
    // end(1) marks the second start as ended, so run(1) refuses it and ran stays at 1.
    EXPECT_FALSE(jobs.run(1)) << "an ended body does not run";
    EXPECT_EQ(ran, 1);
}

// A refused start returns an error of the form "create thread <name>: refused by the test starter"
// and destroys the body before returning. It is counted in refused() but not in the starts.
TEST(RecordingJobStarter, RefusesLikeTheSystemAndDestroysTheBodyAtOnce) {
    RecordingJobStarter jobs;
    jobs.refuse("vorna-go-live");
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    auto r = jobs.start(JobStart{"vorna-go-live", {}, {}}, [held = std::move(held)] {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "create thread vorna-go-live: refused by the test starter");
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(jobs.count("vorna-go-live"), 0u);
    EXPECT_EQ(jobs.refused().size(), 1u);
    // Refusal is kept per name, so other names still start, and allow() lifts the refusal.
    // refuse_all(true) then refuses every name.
    EXPECT_TRUE(jobs.start(JobStart{"vorna-kick", {}, {}}, [] {}).ok());
    jobs.allow("vorna-go-live");
    EXPECT_TRUE(jobs.start(JobStart{"vorna-go-live", {}, {}}, [] {}).ok());
    jobs.refuse_all(true);
    EXPECT_FALSE(jobs.start(JobStart{"vorna-kick", {}, {}}, [] {}).ok());
}

TEST(ThreadJobStarter, RunsTheBodyOnANamedThread) {
    ThreadJobStarter jobs;
    auto [tx, rx] = make_channel<std::string>();
    ASSERT_TRUE(jobs.start(JobStart{"vorna-profile", {}, {}}, [tx = std::move(tx)] { tx.send(current_thread_name()); })
                    .ok());
    // The name is read from inside the body, so it is the thread's own name.
    auto name = rx.recv_timeout(10s);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, "vorna-profile");
}

TEST(ThreadJobStarter, AGatedBodyRunsOnlyOnceTheGateOpens) {
    auto gate = std::make_shared<JobGate>();
    ThreadJobStarter jobs(gate);
    auto [tx, rx] = make_channel<std::string>();
    ASSERT_TRUE(jobs.start(JobStart{"vorna-update", {}, {}}, [tx = tx] { tx.send("held"); }).ok());
    // The thread is started, but the gate holds the body, so nothing arrives within 200 ms.
    EXPECT_FALSE(rx.recv_timeout(200ms).has_value()) << "the body ran before the gate opened";
    gate->open();
    EXPECT_EQ(rx.recv_timeout(10s), std::optional<std::string>("held"));
    // Once open, later bodies run straight away.
    ASSERT_TRUE(jobs.start(JobStart{"vorna-kick", {}, {}}, [tx = tx] { tx.send("after"); }).ok());
    EXPECT_EQ(rx.recv_timeout(10s), std::optional<std::string>("after"));
}

TEST(ThreadJobStarter, AFailedGatedStartIsAnErrorAtOnce) {
    auto gate = std::make_shared<JobGate>();
    ThreadJobStarter jobs(gate);
    // ScopedJobThreadRefusal makes thread creation fail for as long as it is in scope.
    ScopedJobThreadRefusal refuse;
    auto body_owner = std::make_shared<int>(0);
    std::weak_ptr<int> alive = body_owner;
    auto r = jobs.start(JobStart{"vorna-kick", {}, {}}, [owned = std::move(body_owner)] {});
    EXPECT_FALSE(r.ok());
    // Even with a gate, a failed thread creation is reported by start itself, not later when the
    // gate opens.
    EXPECT_TRUE(alive.expired()) << "the body is destroyed before start returns";
}

TEST(ThreadJobStarter, AFailedSystemStartIsAnError) {
    ThreadJobStarter jobs;
    ScopedJobThreadRefusal refuse;
    bool ran = false;
    auto r = jobs.start(JobStart{"vorna-kick", {}, {}}, [&] { ran = true; });
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error().find("vorna-kick"), std::string::npos) << r.error();
    EXPECT_FALSE(ran);
}

TEST(ManualClock, MovesOnlyWhenTold) {
    ManualClock clock(Instant{} + 10s);
    EXPECT_EQ(clock.now(), Instant{} + 10s);
    // 10 s plus 1500 ms gives 11.5 s. set() can also move the clock back, here to 3 s.
    clock.advance(1500ms);
    EXPECT_EQ(clock.now(), Instant{} + 11500ms);
    clock.set(Instant{} + 3s);
    EXPECT_EQ(clock.now(), Instant{} + 3s);
}

TEST(StartWindowJob, TagsTheSenderThatTheBodyGets) {
    auto jobs = std::make_shared<RecordingJobStarter>();
    HostApp app(AppSeams{std::make_shared<ManualClock>(), jobs});
    auto first = start_window_job(app, "vorna-kick", JobInputs{}.text("user_id", "u9"),
                                  [](JobSender s) { s.send(KickResult{"Kicked Ann", "u9", true, {}}); });
    auto second = start_window_job(app, "vorna-mint-invite", {}, [](JobSender) {});
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    // Each start gets a fresh job identifier, and its session part is the app's session_generation
    // at the time of the start.
    EXPECT_NE(first->job, second->job) << "every job has its own identifier";
    EXPECT_EQ(first->session, app.session_generation);
    EXPECT_EQ(jobs->starts()[0].tag, *first);
    ASSERT_TRUE(jobs->run(0));
    auto msg = app.job_rx.try_recv();
    ASSERT_TRUE(msg.has_value());
    // The body's message arrives on app.job_rx carrying the same tag that start_window_job
    // returned.
    EXPECT_EQ(tag_of(*msg), *first);

    jobs->refuse_all(true);
    EXPECT_FALSE(start_window_job(app, "vorna-kick", {}, [](JobSender) {}).ok());
}

TEST(HeadlessFrame, RecordsWhatTheFrameAskedFor) {
    HeadlessFrame frame({640, 480});
    frame.repaint_after(33ms);
    frame.repaint_after(100ms);
    frame.repaint_after(16ms);
    // Of the requests 33 ms, 100 ms and 16 ms, the earliest, 16 ms, is kept.
    EXPECT_EQ(frame.repaint_delay(), 16ms) << "the earliest request wins";
    frame.copy_text("https://v.test/i/x");
    // A 2×2 RGBA image needs 2·2·4 = 16 bytes, so this upload succeeds while the one with no pixel
    // data below is rejected.
    RgbaImage img{2, 2, std::vector<std::uint8_t>(16, 1)};
    auto tex = frame.upload_texture("vornalink-logo", img);
    ASSERT_TRUE(tex.has_value());
    EXPECT_EQ(tex->width, 2);
    EXPECT_EQ(frame.live_textures(), 1);
    EXPECT_FALSE(frame.upload_texture("bad", RgbaImage{2, 2, {}}).has_value());
    tex.reset();
    // live_textures() counts the handles still held, but uploads() keeps the record of the upload
    // until next_frame.
    EXPECT_EQ(frame.live_textures(), 0);
    EXPECT_EQ(frame.uploads().size(), 1u);
    frame.next_frame();
    EXPECT_FALSE(frame.repaint_delay());
    EXPECT_FALSE(frame.copied_text());
    EXPECT_TRUE(frame.uploads().empty());
}

}  // namespace
}  // namespace vorna
