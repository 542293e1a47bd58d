#include <gtest/gtest.h>

#include <chrono>
#include <type_traits>
#include <variant>

#include "jobs/job_msg.h"
#include "jobs/threads.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

// The six of the window's first design in their order, then the sign-in
// page a browser did not open and the failed session-status poll.
TEST(JobMsg, VariantsInOrder) {
    static_assert(std::variant_size_v<JobMsg> == 8);
    static_assert(std::is_same_v<std::variant_alternative_t<0, JobMsg>, JobStarted>);
    static_assert(std::is_same_v<std::variant_alternative_t<1, JobMsg>, JobReport>);
    static_assert(std::is_same_v<std::variant_alternative_t<2, JobMsg>, AvatarFetched>);
    static_assert(std::is_same_v<std::variant_alternative_t<3, JobMsg>, SessionStats>);
    static_assert(std::is_same_v<std::variant_alternative_t<4, JobMsg>, KickResult>);
    static_assert(std::is_same_v<std::variant_alternative_t<5, JobMsg>, InviteResult>);
    static_assert(std::is_same_v<std::variant_alternative_t<6, JobMsg>, SignInPage>);
    static_assert(std::is_same_v<std::variant_alternative_t<7, JobMsg>, SessionStatsFailed>);
    SUCCEED();
}

TEST(JobMsg, FieldsInTheirOrderAndDefaults) {
    const JobReport r{"text", "status", "base", true, true, true};
    EXPECT_EQ(r.text, "text");
    EXPECT_EQ(r.status, std::optional<std::string>("status"));
    EXPECT_EQ(r.base, std::optional<std::string>("base"));
    EXPECT_TRUE(r.update_available && r.from_update_job && r.check_passed);

    const JobReport d;
    EXPECT_EQ(d.text, "");
    EXPECT_FALSE(d.status.has_value());
    EXPECT_FALSE(d.base.has_value());
    EXPECT_FALSE(d.update_available || d.from_update_job || d.check_passed);

    const SessionStats s{"ABC123", "https://v/x", {ViewerInfo{"u1", "Ann", ""}}, 1, 2, 3, true};
    EXPECT_EQ(s.code, "ABC123");
    EXPECT_EQ(s.viewer_url, "https://v/x");
    ASSERT_EQ(s.viewers.size(), 1u);
    EXPECT_EQ(s.current, 1u);
    EXPECT_EQ(s.total, 2u);
    EXPECT_EQ(s.peak, 3u);
    EXPECT_TRUE(s.live);
    static_assert(std::is_same_v<decltype(SessionStats::current), std::uint32_t>);
    static_assert(std::is_same_v<decltype(SessionStats::peak), std::uint32_t>);

    const SessionStats none;
    EXPECT_FALSE(none.live);
    EXPECT_EQ(none.current + none.total + none.peak, 0u);

    const AvatarFetched failed{"https://a/x.png", std::nullopt};
    EXPECT_FALSE(failed.download.has_value());
    const AvatarFetched got{"https://a/x.png", DecodedAvatar{3, RgbaImage{1, 1, {1, 2, 3, 4}}}};
    EXPECT_EQ(got.download->byte_count, 3u);
    EXPECT_TRUE(got.download->image->valid());

    const KickResult k{"Removed", "u1", true};
    EXPECT_EQ(k.user_id, "u1");
    const InviteResult i{"https://v/i", "Copied", true};
    EXPECT_EQ(i.url, "https://v/i");
    EXPECT_FALSE(KickResult{}.ok);
    EXPECT_FALSE(InviteResult{}.ok);
}

TEST(ViewerInfo, UsernameDefaultsToViewerAndEmptyStaysEmpty) {
    const ViewerInfo v;
    EXPECT_EQ(v.user_id, "");
    EXPECT_EQ(v.username, "Viewer");
    EXPECT_EQ(v.avatar_url, "");
    const ViewerInfo empty_name{"u2", "", "https://a/u2.png"};
    EXPECT_EQ(empty_name.username, "");
}

TEST(JobReport, StatusNoteAndPlainReportHelpers) {
    const JobReport n = status_note("Waiting for the browser…");
    EXPECT_EQ(n.text, "status-note");
    EXPECT_EQ(n.status, std::optional<std::string>("Waiting for the browser…"));
    EXPECT_FALSE(n.base || n.update_available || n.from_update_job || n.check_passed);

    const JobReport p = plain_report("Could not start update job");
    EXPECT_EQ(p.text, "Could not start update job");
    EXPECT_FALSE(p.status || p.base || p.update_available || p.from_update_job || p.check_passed);
}

TEST(JobReport, ClosingReportTable) {
    struct Case {
        const char* what;
        JobReport report;
        bool closes;
    };
    JobReport update_empty;
    update_empty.from_update_job = true;
    JobReport empty_with_status;
    empty_with_status.status = "Signed in";
    JobReport note_from_update = status_note("x");
    note_from_update.from_update_job = true;
    JobReport profile_done = plain_report("profile-done");
    profile_done.status = "ignored";
    JobReport empty_with_base;
    empty_with_base.base = "https://b";

    const Case cases[] = {
        {"status note", status_note("Signing in…"), false},
        {"status note without status", plain_report("status-note"), false},
        {"status note from update job", note_from_update, false},
        {"profile done", plain_report("profile-done"), false},
        {"profile done with status", profile_done, false},
        {"empty report", JobReport{}, false},
        {"empty report with base only", empty_with_base, false},
        {"empty text from the update job", update_empty, true},
        {"empty text with a status", empty_with_status, true},
        {"ok", plain_report("ok"), true},
        {"detail text", plain_report("Could not start update job"), true},
        {"key in other case is plain text", plain_report("Status-Note"), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_closing_report(c.report), c.closes) << c.what;
    }
}

TEST(JobMsg, StartedArrivesBeforeTheClosingReportOfItsJob) {
    auto [tx, rx] = make_job_channel();
    for (int round = 0; round < 20; ++round) {
        // The starter announces on the calling thread, then starts the job.
        ASSERT_TRUE(tx.send(JobStarted{std::string(JOB_KIND_CHECK)}));
        auto started = start_job_thread(THREAD_UPDATE, [sender = tx.clone()] {
            JobReport r = plain_report("ok");
            r.from_update_job = true;
            r.check_passed = true;
            sender.send(std::move(r));
        });
        ASSERT_TRUE(started.ok()) << started.error();
        auto first = rx.recv_timeout(10s);
        auto second = rx.recv_timeout(10s);
        ASSERT_TRUE(first && second);
        EXPECT_TRUE(std::holds_alternative<JobStarted>(*first));
        ASSERT_TRUE(std::holds_alternative<JobReport>(*second));
        EXPECT_TRUE(is_closing_report(std::get<JobReport>(*second)));
    }
}

}  // namespace
}  // namespace vorna
