/*
 * Checks what the unlink click does on the frame. The stored link is deleted at both paths, along
 * with the host-service files. The window's account and live-session fields are cleared, while
 * viewer totals and the busy, offline and settings flags are kept. One "vorna-unlink" job starts
 * with the device credentials and a service base. The fixture's hosting_state fills every field
 * the click could touch, so each assert can tell a cleared field from a kept one. The click also
 * bumps a link generation, which stops an older job from saving the link back.
 */
#include "bin/app/local_unlink.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "bin/app/job_control.h"
#include "jobs/threads.h"
#include "platform/utf8.h"
#include "service/base_resolution.h"
#include "store/device_link.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

class LocalUnlink : public test::WindowTest {
protected:
    fs::path local_link() const { return data_folder() / "host_link.json"; }
    // Second copy of the link under program data; the first test copies the local file here, so
    // the click must remove both.
    fs::path policy_link() const { return program_data() / "Quorvex" / "VornaLink" / "host_link.json"; }
    // The host-service files the click is expected to delete; the first test creates any that are
    // missing, so each deletion can be observed.
    std::vector<fs::path> service_files() const {
        std::vector<fs::path> out;
        for (auto name : {"device.json", "agent_auth.json", "last_claim.json", "agent.pid", "agent.spawn_kind",
                          "service_mode.flag", "secure_input.token"}) {
            out.push_back(service_folder() / name);
        }
        return out;
    }
    // Gives each field a non-default value: the timestamps are set so a reset to empty shows, and
    // busy, stay_offline and settings_open are set true so that keeping them is proven.
    void hosting_state() {
        app_.signed_in = true;
        app_.display_name = "Ann";
        app_.avatar_url = "https://img.test/ann.png";
        app_.avatar_texture = TextureHandle{5, 32, 32, std::make_shared<int>(0)};
        app_.avatar_download = std::make_pair(std::string("https://img.test/ann.png"), DecodedAvatar{1, std::nullopt});
        app_.session_hosting = true;
        app_.streamer_missing_since = clock_->now();
        app_.active_code = "ABC123";
        app_.viewer_url = "https://v.test/?code=ABC123";
        app_.viewers = {ViewerInfo{"u1", "Bob", ""}};
        app_.current_viewers = 1;
        app_.total_viewers = 6;
        app_.peak_viewers = 4;
        app_.link_copied_until = clock_->now();
        app_.busy = true;
        app_.stay_offline = true;
        app_.settings_open = true;
        set_agent_running(true);
    }
};

TEST_F(LocalUnlink, ForgetsEveryCredentialAndStartsTheUnlinkJob) {
    link_pc("Ann", "https://img.test/ann.png", "https://svc.test//");
    test::write_file(policy_link(), test::read_file(local_link()));
    for (const fs::path& p : service_files()) {
        if (!fs::exists(p)) test::write_file(p, "x");
    }
    ASSERT_TRUE(fs::exists(local_link()));
    hosting_state();
    // Read before the click, so the expected bump is exactly one.
    const std::uint64_t generation = link_generation();

    unlink_this_pc_clicked(app_);

    EXPECT_FALSE(fs::exists(local_link()));
    EXPECT_FALSE(fs::exists(policy_link())) << "both copies of the link go";
    for (const fs::path& p : service_files()) EXPECT_FALSE(fs::exists(p)) << p;
    // The cleared flag is reported in the service's own log, not only the window log.
    EXPECT_NE(test::read_file(service_folder() / "service.log").find("service_mode.flag cleared (interactive host path)"),
              std::string::npos);
    EXPECT_TRUE(log_.has("cleared host service credentials under ProgramData"));
    EXPECT_TRUE(log_.has("unlink: local credentials cleared; server + agent stop in background"));

    // The account and the live session are gone at once; the totals stay.
    EXPECT_FALSE(app_.signed_in);
    EXPECT_EQ(app_.display_name, "");
    EXPECT_EQ(app_.avatar_url, "");
    EXPECT_FALSE(app_.avatar_texture);
    EXPECT_FALSE(app_.avatar_download);
    EXPECT_FALSE(app_.session_hosting);
    EXPECT_FALSE(app_.streamer_missing_since);
    EXPECT_EQ(app_.active_code, "");
    EXPECT_EQ(app_.viewer_url, "");
    EXPECT_TRUE(app_.viewers.empty());
    EXPECT_EQ(app_.current_viewers, 0u);
    EXPECT_FALSE(app_.link_copied_until);
    EXPECT_FALSE(agent_running.load());
    EXPECT_EQ(app_.total_viewers, 6u);
    EXPECT_EQ(app_.peak_viewers, 4u);
    EXPECT_TRUE(app_.busy) << "the busy state is left alone";
    EXPECT_TRUE(app_.stay_offline);
    EXPECT_TRUE(app_.settings_open);
    EXPECT_EQ(app_.status_text, "Unlinking…");
    EXPECT_EQ(app_.phase_text, "Sign in again to link this PC");

    // Exactly one thread is started, and it carries the unlink.
    ASSERT_EQ(jobs_->threads(), std::vector<std::string>{"vorna-unlink"});
    const JobStart& job = jobs_->starts()[0];
    EXPECT_EQ(job.inputs.text_of("device_id"), "device-0001");
    EXPECT_EQ(job.inputs.text_of("device_secret"), "secret-0123456789abcdef") << "unsealed for the revoke";
    EXPECT_EQ(job.inputs.text_of("base"), "https://svc.test") << "without its trailing slashes";

    // A job started before the click can no longer save the link back.
    EXPECT_EQ(link_generation(), generation + 1);
    EXPECT_EQ(job.tag.link, generation + 1);
    // Stands for a job started before the click: it tries to save with the old generation, the
    // save is refused, and neither the link nor the export is written.
    DeviceLink late;
    late.set("device_id", "device-0001");
    late.set("device_secret", "secret-0123456789abcdef");
    EXPECT_FALSE(save_link_and_export_if(late, generation).ok());
    EXPECT_FALSE(fs::exists(local_link()));
    EXPECT_FALSE(fs::exists(service_folder() / "device.json"));
}

TEST_F(LocalUnlink, WithoutAStoredLinkTheJobGetsNoCredentialsAndTheWindowsBase) {
    // With no stored link, the window's base is used after trimming its one trailing slash.
    app_.base_url = "https://window.test/";
    unlink_this_pc_clicked(app_);
    ASSERT_EQ(jobs_->count("vorna-unlink"), 1u);
    const JobStart& job = jobs_->starts()[0];
    EXPECT_EQ(job.inputs.text_of("device_id"), "");
    EXPECT_EQ(job.inputs.text_of("device_secret"), "");
    EXPECT_EQ(job.inputs.text_of("base"), "https://window.test");
}

TEST_F(LocalUnlink, AStoredLinkWithoutABaseUsesTheBuiltInBase) {
    DeviceLink link;
    link.set("device_id", "device-0001");
    link.set("device_secret", "secret-0123456789abcdef");
    // The saved link holds only an id and a secret, so the base comes from builtin_service_base
    // and not from the window's different base.
    ASSERT_TRUE(save_link_and_export(link).ok());
    app_.base_url = "https://window.test";
    unlink_this_pc_clicked(app_);
    EXPECT_EQ(jobs_->starts().at(0).inputs.text_of("base"), builtin_service_base());
}

// The click runs on the frame: a link stored in an older form is read for the
// revoke without the load's migration save.
TEST_F(LocalUnlink, ALinkStoredInAnOlderFormIsReadWithoutBeingSaved) {
    // Old form: a user_id and no base. The secret reaches the job, but no export is logged, and
    // the file is then deleted by the click.
    test::write_file(local_link(), R"({"device_id":"device-0001","device_secret":"secret-0123456789abcdef","user_id":"4194304"})");
    unlink_this_pc_clicked(app_);
    ASSERT_EQ(jobs_->count("vorna-unlink"), 1u);
    EXPECT_EQ(jobs_->starts().at(0).inputs.text_of("device_secret"), "secret-0123456789abcdef");
    EXPECT_FALSE(log_.has("export device.json for host service ok"));
    EXPECT_FALSE(fs::exists(local_link()));
}

TEST_F(LocalUnlink, AJobThatCannotStartLeavesTheLocalPartDone) {
    link_pc();
    // Job starts fail from here on, yet the deletion has already happened; the status stays
    // "Unlinking…" and no message is queued.
    jobs_->refuse_all(true);
    unlink_this_pc_clicked(app_);
    EXPECT_FALSE(fs::exists(local_link()));
    EXPECT_EQ(app_.status_text, "Unlinking…");
    EXPECT_TRUE(pending().empty()) << "no message";
}

TEST_F(LocalUnlink, TheUnlinkReportAfterwardsLeavesTheWindowSignedOut) {
    link_pc();
    unlink_this_pc_clicked(app_);
    JobReport done;
    done.status = "This PC unlinked — no longer reachable";
    // The report comes in through the job channel, and only frame() applies it: the status takes
    // its text and the phase line is cleared.
    send_from("vorna-unlink", done);
    frame();
    EXPECT_FALSE(app_.signed_in);
    EXPECT_EQ(app_.status_text, "This PC unlinked — no longer reachable");
    EXPECT_EQ(app_.phase_text, "");
}


TEST_F(LocalUnlink, AGoLiveStillRunningAtTheUnlinkChangesNothingButTheBusyState) {
    VORNA_NEEDS_ACCOUNT_HEADER();
    sign_in();
    app_.version_ok = true;
    app_.last_update_check = clock_->now();
    app_.base_url = "https://svc.test";
    // Starts going live; the update report sent after the next frame is what lets the go-live job
    // start.
    on_make_reachable(app_);
    frame();
    send_from("vorna-update", test::check_report(true, false));
    frame();
    ASSERT_EQ(jobs_->count("vorna-go-live"), 1u);

    unlink_this_pc_clicked(app_);
    frame();

    // The go-live finishes late, as if its streamer had started.
    send_from("vorna-go-live", test::live_stats());
    send_from("vorna-go-live", test::live_stats());
    JobReport late = test::closing("Reachable · agent started (ABC123)", "This PC is reachable");
    late.base = "https://session.test";
    send_from("vorna-go-live", late);
    frame();
    EXPECT_FALSE(app_.busy) << "its report still ends the busy state";
    EXPECT_FALSE(worker_running.load());
    EXPECT_FALSE(app_.session_hosting);
    EXPECT_EQ(app_.active_code, "");
    EXPECT_FALSE(agent_running.load());
    EXPECT_EQ(app_.status_text, "Unlinking…");
    EXPECT_EQ(app_.phase_text, "Sign in again to link this PC");
    // The late report's base is not adopted.
    EXPECT_EQ(app_.base_url, "https://svc.test");

    JobReport done;
    done.status = "This PC unlinked — no longer reachable";
    // The unlink job's own report still replaces the status text after the late go-live.
    send_from("vorna-unlink", done);
    frame();
    EXPECT_EQ(app_.status_text, "This PC unlinked — no longer reachable");
}

}  // namespace
}  // namespace vorna
