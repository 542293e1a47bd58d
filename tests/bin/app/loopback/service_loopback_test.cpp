// The window's rules with the real job bodies against the development
// service in-process: a sign-in whose browser does not open, finished from
// the copied link; and hosting while the service is stopped and started
// again on the same port. The window runs on the fake clock; only the job
// bodies talk to the service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_fixture.h"
#include "bin/app/account.h"
#include "bin/app/handlers.h"
#include "bin/app/job_control.h"
#include "devservice/dev_service.h"
#include "jobs/sign_in.h"
#include "jobs/threads.h"
#include "store/device_link.h"
#include "store/log.h"
#include "platform/env.h"
#include "support/loopback_server.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

const std::string kPair = "/api/tarko/public/host-pair/";

class ServiceLoopback : public test::WindowTest {
protected:
    ServiceLoopback() {
        // Nothing leaves the machine: https goes to a closed loopback proxy,
        // loopback http goes direct.
        for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "https_proxy", "no_proxy"}) {
            env_.unset(name);
        }
        env_.set("HTTPS_PROXY", test::closed_loopback_base());
        env_.set("NO_PROXY", "127.0.0.1,localhost");
        app_.version_ok = true;
        app_.last_update_check = clock_->now();  // no automatic check due
    }
    ~ServiceLoopback() override {
        if (svc_) svc_->stop();
    }

    // The development service; with a port, on that one (a restart).
    DevService& start_service(int port = 0) {
        DevServiceOptions o;
        o.port = port;
        o.state_file = root() / "devservice.json";  // devices outlive a restart
        svc_ = std::make_unique<DevService>(o);
        auto started = svc_->start();
        EXPECT_TRUE(started) << started.error();
        return *svc_;
    }

    // An xdg-open that finds no browser (exit 3) and records the URL it got.
    void no_browser() {
        const fs::path bin = root() / "bin";
        test::write_file(bin / "xdg-open",
                         "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (root() / "opened").string() + "'\nexit 3\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        const auto path = env_raw("PATH");
        env_.set("PATH", bin.string() + (path ? ":" + *path : std::string()));
    }
    std::string opened() const {
        std::ifstream in(root() / "opened");
        std::string line;
        std::getline(in, line);
        return line;
    }

    std::string log_text() const {
        std::string all;
        for (const std::string& l : log_.lines()) all += l + "\n";
        return all;
    }

    std::unique_ptr<DevService> svc_;
};

TEST_F(ServiceLoopback, ASignInWithoutABrowserFinishesFromTheCopiedLink) {
    VORNA_NEEDS_ACCOUNT_HEADER();
    DevService& svc = start_service();
    no_browser();
    app_.base_url = svc.base_url();
    app_.status_text = "Ready";

    primary_button_clicked(app_, primary_button(card_values(app_), app_), &frame_);  // "Sign in"
    ASSERT_EQ(jobs_->count(THREAD_SIGN_IN), 1u);
    // The recorded job's body, run on a thread of its own with the job's tag.
    end_jobs(THREAD_SIGN_IN);
    JobSender sender = app_.job_tx.tagged(tag_of(THREAD_SIGN_IN));
    std::thread job([sender, base = svc.base_url()] {
        run_sign_in(sender, base, SignInTiming{std::chrono::milliseconds(20), std::chrono::seconds(300)});
    });

    bool offered = false;
    for (int i = 0; i < 2000 && !offered; ++i) {
        frame();
        offered = primary_button(card_values(app_), app_).action == PrimaryAction::CopySignInLink;
        if (!offered) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(offered) << "the window offers Copy sign-in link";
    EXPECT_EQ(card_status_line(card_values(app_), app_), std::string(SIGN_IN_BROWSER_FAILED));
    EXPECT_TRUE(app_.busy) << "the pairing goes on waiting";

    frame_.next_frame();
    primary_button_clicked(app_, primary_button(card_values(app_), app_), &frame_);
    ASSERT_TRUE(frame_.copied_text());
    const std::string link = *frame_.copied_text();
    EXPECT_EQ(link, opened()) << "exactly the page the browser was given";
    ASSERT_EQ(link.rfind(svc.base_url() + "/pair/", 0), 0u) << link;

    // A person opens the copied page and confirms it.
    const std::string pair_id = link.substr(link.rfind('/') + 1);
    ASSERT_TRUE(svc.confirm_pairing(pair_id, "Ann"));
    job.join();
    frame();
    EXPECT_TRUE(app_.signed_in);
    EXPECT_EQ(app_.display_name, "Ann");
    EXPECT_FALSE(app_.busy);
    EXPECT_FALSE(app_.sign_in_link) << "forgotten once the pairing ended";
    EXPECT_EQ(primary_button(card_values(app_), app_).action, PrimaryAction::MakeReachable);

    const std::string log = log_text();
    EXPECT_NE(log.find("sign-in: the browser did not open: ShellExecuteW failed (31)"), std::string::npos) << log;
    EXPECT_EQ(log.find(pair_id), std::string::npos) << "no pairing page in the log:\n" << log;
}

TEST_F(ServiceLoopback, HostingThroughAServiceStoppedAndStartedAgain) {
    VORNA_NEEDS_ACCOUNT_HEADER();
    DevService& svc = start_service();
    const int port = svc.port();

    // A device of the service, stored as the window's link, and a live session.
    httplib::Client cli("127.0.0.1", port);
    auto start = cli.Post((kPair + "start").c_str());
    ASSERT_TRUE(start && start->status == 200);
    const json pairing = json::parse(start->body);
    ASSERT_TRUE(svc.confirm_pairing(pairing.value("pair_id", ""), "Ann"));
    auto ready = cli.Get((kPair + "status?id=" + pairing.value("pair_id", "")).c_str(),
                         {{"X-Vorna-Pair-Token", pairing.value("pair_token", "")}});
    ASSERT_TRUE(ready && ready->status == 200);
    const json device = json::parse(ready->body);
    DeviceLink link;
    for (const char* key : {"base", "device_id", "device_secret", "username", "user_id", "avatar_url"}) {
        link.set(key, device.value(key, ""));
    }
    ASSERT_TRUE(save_link_and_export(link));
    const json creds{{"device_id", device.value("device_id", "")}, {"device_secret", device.value("device_secret", "")}};
    auto resumed = cli.Post((kPair + "resume").c_str(), creds.dump(), "application/json");
    ASSERT_TRUE(resumed && resumed->status == 200);
    const json session = json::parse(resumed->body);

    app_.base_url = svc.base_url();
    app_.stored_link.invalidate();
    refresh_account_header(app_);  // as start-up finds the link
    ASSERT_TRUE(app_.signed_in);
    app_.avatar_texture_url = app_.avatar_url;  // no avatar fetch
    app_.last_profile_refresh = clock_->now();
    set_agent_running(true);  // the streamer runs throughout
    send(test::live_stats(session.value("code", ""), session.value("viewer_url", "")));
    app_.status_text = "This PC is reachable";
    const json stored_before = load_link_credentials()->fields;

    // One poll every 4 s, each run against the service as it is now.
    auto poll = [&] {
        after(4s);
        ASSERT_EQ(jobs_->count(THREAD_STATS), 1u) << "a poll is due";
        run_jobs(THREAD_STATS);
        jobs_->clear();
        frame();
    };
    poll();
    EXPECT_TRUE(app_.session_hosting);
    EXPECT_EQ(app_.status_text, "This PC is reachable");

    svc.stop();
    poll();
    poll();
    EXPECT_EQ(app_.status_text, "This PC is reachable");
    poll();
    EXPECT_EQ(app_.status_text, "Cannot reach the service — viewers may not be able to join");
    for (int i = 0; i < 5; ++i) poll();
    EXPECT_EQ(app_.status_text, SERVICE_UNREACHABLE);
    EXPECT_TRUE(app_.session_hosting) << "the hosting state is left alone";
    EXPECT_EQ(app_.active_code, session.value("code", ""));
    EXPECT_TRUE(agent_running.load());
    EXPECT_EQ(load_link_credentials()->fields, stored_before) << "the stored link is left alone";
    EXPECT_EQ(log_.count("session status: the service does not answer"), 1u) << log_text();

    // The service is back on the same port. It knows the device (its state
    // file) but not the session, which a restart ends: the poll is answered
    // all the same, and the line goes back.
    start_service(port);
    poll();
    EXPECT_EQ(app_.status_text, "This PC is reachable");
    EXPECT_EQ(log_.count("session status: the service answers again after 8 failed polls"), 1u) << log_text();
    poll();
    EXPECT_EQ(log_.count("session status: the service does not answer"), 1u);
    EXPECT_TRUE(app_.session_hosting) << "a session the service forgot ends by the session rules, not here";
    EXPECT_EQ(load_link_credentials()->fields, stored_before);
}

}  // namespace
}  // namespace vorna
