#include "app_fixture.h"

#include <fstream>
#include <sstream>

#include "bin/app/account.h"
#include "bin/app/frame_update.h"
#include "jobs/profile.h"
#include "jobs/threads.h"
#include "platform/utf8.h"
#include "store/device_link.h"
#include "store/log.h"

namespace vorna::test {

LogCapture::LogCapture() : was_on_(gui_log_on()) {
    std::error_code ec;
    start_ = fs::file_size(gui_log_path(), ec);
    if (ec) start_ = 0;
    set_gui_log_enabled(true);
}

LogCapture::~LogCapture() { set_gui_log_enabled(was_on_); }

std::vector<std::string> LogCapture::lines() const {
    std::ifstream in(gui_log_path(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(start_));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        const auto pos = line.find("] ");
        out.push_back(pos == std::string::npos ? line : line.substr(pos + 2));
    }
    return out;
}

bool LogCapture::has(std::string_view message) const { return count(message) > 0; }

std::size_t LogCapture::count(std::string_view message) const {
    std::size_t n = 0;
    for (const std::string& l : lines()) n += (l == message) ? 1 : 0;
    return n;
}

bool account_header_built() {
    DeviceLink link;
    link.set("device_id", "device-0001");
    link.set("device_secret", "0123456789abcdef");
    link.set("username", "Probe");
    return account_header_from_link(link).signed_in;
}

void reset_process_flags() {
    worker_running.store(false);
    agent_running.store(false);
    agent_watch_started.store(false);
    agent_probe_record.store(0);
}

WindowTest::WindowTest() {
    env_.set("VORNA_SEAL_USER_DIR", path_utf8(root() / "seal-user"));
    env_.set("VORNA_SEAL_MACHINE_DIR", path_utf8(root() / "seal-machine"));
    env_.unset("TARKO_BASE_URL");
    env_.unset("TARKO_HOST_GUI_LOG");
    reset_process_flags();
    app_.base_url = "https://svc.test";
}

WindowTest::~WindowTest() { reset_process_flags(); }

void WindowTest::link_pc(std::string_view username, std::string_view avatar, std::string_view base) {
    DeviceLink link;
    link.set("device_id", "device-0001");
    link.set("device_secret", "secret-0123456789abcdef");
    link.set("base", std::string(base));
    link.set("username", std::string(username));
    link.set("user_id", "4194304");
    if (!avatar.empty()) link.set("avatar_url", std::string(avatar));
    const auto saved = save_link_and_export(link);
    ASSERT_TRUE(saved.ok()) << saved.error();
}

void WindowTest::sign_in() {
    link_pc();
    refresh_account_header(app_);
    ASSERT_TRUE(app_.signed_in);
}

void WindowTest::store_session_strings() {
    std::optional<DeviceLink> link = load_link_credentials();
    ASSERT_TRUE(link.has_value()) << "link the PC first";
    link->set("active_code", "ABC123");
    link->set("viewer_url", "https://v.test/?code=ABC123");
    const auto saved = save_link_and_export(*link);
    ASSERT_TRUE(saved.ok()) << saved.error();
}

bool WindowTest::stored_session_strings() const {
    const std::optional<DeviceLink> link = load_link_credentials();
    return link && (link->fields.contains("active_code") || link->fields.contains("viewer_url"));
}

void WindowTest::send(JobMsg msg, JobTag tag) { ASSERT_TRUE(app_.job_tx.tagged(tag).send(std::move(msg))); }

JobTag WindowTest::tag_of(std::string_view thread) const {
    const auto start = jobs_->last(thread);
    EXPECT_TRUE(start.has_value()) << "no start of " << thread;
    return start ? start->tag : JobTag{};
}

void WindowTest::send_from(std::string_view thread, JobMsg msg) { send(std::move(msg), tag_of(thread)); }

void WindowTest::end_jobs(std::string_view thread) {
    for (std::size_t i = 0; i < jobs_->starts().size(); ++i) {
        if (jobs_->starts()[i].thread == thread) jobs_->end(i);
    }
}

void WindowTest::run_jobs(std::string_view thread) {
    for (std::size_t i = 0; i < jobs_->starts().size(); ++i) {
        if (jobs_->starts()[i].thread == thread) jobs_->run(i);
    }
}

void WindowTest::frame() {
    frame_.next_frame();
    update_frame(app_, frame_);
}

void WindowTest::frames(int n) {
    for (int i = 0; i < n; ++i) frame();
}

void WindowTest::after(Clock::duration d) {
    clock_->advance(d);
    frame();
}

std::vector<JobMsg> WindowTest::pending() {
    std::vector<JobMsg> out;
    while (auto m = app_.job_rx.try_recv()) out.push_back(std::move(*m));
    return out;
}

JobReport closing(std::string text, std::optional<std::string> status) {
    JobReport r;
    r.text = std::move(text);
    r.status = std::move(status);
    return r;
}

JobReport check_report(bool passed, bool update, std::string text, std::optional<std::string> status) {
    JobReport r;
    r.text = std::move(text);
    r.status = std::move(status);
    r.from_update_job = true;
    r.check_passed = passed;
    r.update_available = update;
    return r;
}

SessionStats live_stats(std::string code, std::string link) {
    SessionStats s;
    s.code = std::move(code);
    s.viewer_url = std::move(link);
    s.live = true;
    return s;
}

}  // namespace vorna::test
