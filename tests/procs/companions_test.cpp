#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dev_service.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "procs/embedded.h"
#include "store/host_config.h"
#include "store/paths.h"
#include "support/test_env.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

constexpr std::uint16_t kPort = 27183;

fs::path streamer_exe() { return fs::absolute(u8path(VORNA_STREAMER_EXE_PATH)); }
fs::path helper_exe() { return fs::absolute(u8path(VORNA_INPUT_HELPER_EXE_PATH)); }

// Polls until the condition holds (see test::wait_until).
bool eventually(const std::function<bool()>& cond) { return test::wait_until(cond); }

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(Embedded, PayloadsAreTheBuiltFiles) {
    const std::string streamer = read_file(streamer_exe());
    const std::string helper = read_file(helper_exe());
    ASSERT_FALSE(streamer.empty());
    ASSERT_FALSE(helper.empty());
    // Compared as whole texts, so any shifted, dropped or extra byte fails.
    EXPECT_TRUE(embedded_streamer_exe() == streamer) << embedded_streamer_exe().size() << " vs " << streamer.size();
    EXPECT_TRUE(embedded_input_helper_exe() == helper) << embedded_input_helper_exe().size() << " vs " << helper.size();
}

// ---- streamer --------------------------------------------------------------

class Streamer : public test::IsolatedEnv {
protected:
    fs::path service_folder() const { return program_data() / "Quorvex" / "VornaHost"; }
};

TEST_F(Streamer, RefusesOtherCommandLines) {
    const std::vector<std::vector<std::string>> shapes{
        {},
        {"--daemon"},
        {"--daemon", "--base", "http://127.0.0.1:1", "--claim", "SECRET-CLAIM"},
        {"--daemon", "--base", "http://127.0.0.1:1", "--claim", "SECRET-CLAIM", "K1", "extra"},
        {"--base", "http://127.0.0.1:1", "--daemon", "--claim", "SECRET-CLAIM", "K1"},
        {"--daemon", "--base", "http://127.0.0.1:1", "K1", "--claim", "SECRET-CLAIM"},
        {"--daemon", "--base", "", "--claim", "SECRET-CLAIM", "K1"},
        {"--daemon", "--base", "http://127.0.0.1:1", "--claim", "SECRET-CLAIM", ""},
    };
    for (const auto& args : shapes) {
        Command cmd;
        cmd.program = streamer_exe();
        cmd.args = args;
        cmd.working_dir = root();
        auto out = run_to_completion(cmd);
        ASSERT_TRUE(out.ok()) << out.error();
        const std::string shown = ::testing::PrintToString(args);
        EXPECT_NE(out->exit_code, 0) << shown;
        EXPECT_TRUE(contains(out->stderr_bytes, "usage: VornaAgent.exe --daemon --base URL --claim CLAIM CODE"))
            << shown << ": " << out->stderr_bytes;
        EXPECT_FALSE(contains(out->stderr_bytes, "SECRET-CLAIM")) << shown;
    }
    EXPECT_FALSE(fs::exists(service_folder() / "agent.pid"));
}

TEST_F(Streamer, WritesPidFollowsHostJsonAndEndsByForce) {
    const std::string claim = "claim-3f9a-SECRET";
    const fs::path log = service_folder() / "service.log";
    const fs::path pid_file = service_folder() / "agent.pid";
    ASSERT_TRUE(save_host_config(HostConfig{}).ok());

    std::optional<Result<RunOutput>> run;
    std::thread runner([&] {
        Command cmd;
        cmd.program = streamer_exe();
        cmd.args = {"--daemon", "--base", "http://127.0.0.1:9", "--claim", claim, "K7Q2"};
        cmd.working_dir = root();
        cmd.std_in = Stdio::Null;
        run = run_to_completion(cmd);
    });
    struct Joiner {
        std::thread& t;
        ~Joiner() {
            if (t.joinable()) t.join();
        }
    } joiner{runner};

    // agent.pid names the running streamer itself.
    ProcessId pid = 0;
    ASSERT_TRUE(eventually([&] {
        const std::string text = read_file(pid_file);
        if (text.empty()) return false;
        pid = static_cast<ProcessId>(std::stoul(text));
        return true;
    })) << "no agent.pid";
    struct Killer {
        ProcessId pid;
        ~Killer() { (void)terminate_process(pid); }
    } killer{pid};
    EXPECT_EQ(image_name_of(pid).value_or(""), "VornaAgent.exe");
    ASSERT_TRUE(eventually([&] { return contains(read_file(log), "allow_remote_control=false"); }))
        << read_file(log);

    // A save by the window while it runs is picked up, and so is the way back.
    ASSERT_TRUE(save_host_config(HostConfig{.allow_remote_control = true}).ok());
    EXPECT_TRUE(eventually([&] { return contains(read_file(log), "allow_remote_control changed to true"); }))
        << read_file(log);
    ASSERT_TRUE(save_host_config(HostConfig{}).ok());
    EXPECT_TRUE(eventually([&] { return contains(read_file(log), "allow_remote_control changed to false"); }))
        << read_file(log);
    EXPECT_TRUE(process_alive(pid));

    ASSERT_TRUE(terminate_process(pid).ok());
    runner.join();
    ASSERT_TRUE(run.has_value());
    ASSERT_TRUE(run->ok()) << run->error();
    const std::string err = (*run)->stderr_bytes;
    EXPECT_TRUE(contains(err, "hosting session K7Q2 at http://127.0.0.1:9")) << err;
    EXPECT_TRUE(contains(err, "allow_remote_control changed to true")) << err;
    EXPECT_FALSE(contains(err, claim));
    EXPECT_FALSE(contains(read_file(log), claim));

    // Only the finished pid file is left behind: no temporary file of the write.
    for (const auto& entry : fs::directory_iterator(service_folder())) {
        const std::string name = path_utf8(entry.path().filename());
        EXPECT_TRUE(name == "agent.pid" || name == "service.log") << name;
    }
}

// ---- streamer and its session at the development service -------------------

using json = nlohmann::json;

struct DevSession {
    std::string code, claim;
    json device;  // device_id and device_secret, the body of a device call
};

const std::string kPairPath = "/api/tarko/public/host-pair/";

// A session opened as the window opens one: a device paired and confirmed,
// then a resume.
DevSession open_session(DevService& svc) {
    httplib::Client cli("127.0.0.1", svc.port());
    cli.set_read_timeout(30);
    auto started = cli.Post((kPairPath + "start").c_str());
    if (!started) return {};
    const json pairing = json::parse(started->body);
    (void)svc.confirm_pairing(pairing.value("pair_id", ""));
    auto ready = cli.Get((kPairPath + "status?id=" + pairing.value("pair_id", "")).c_str(),
                         {{"X-Vorna-Pair-Token", pairing.value("pair_token", "")}});
    if (!ready) return {};
    const json r = json::parse(ready->body);
    DevSession s;
    s.device = {{"device_id", r.value("device_id", "")}, {"device_secret", r.value("device_secret", "")}};
    auto resumed = cli.Post((kPairPath + "resume").c_str(), s.device.dump(), "application/json");
    if (!resumed) return {};
    const json session = json::parse(resumed->body);
    s.code = session.value("code", "");
    s.claim = session.value("claim", "");
    return s;
}

// The streamer run to its end on a thread of the test, which alone reaps
// it; a test that leaves it running ends it by force.
class StreamerRun {
public:
    StreamerRun(const fs::path& working_dir, std::vector<std::string> args) {
        thread_ = std::thread([this, working_dir, args = std::move(args)] {
            Command cmd;
            cmd.program = streamer_exe();
            cmd.args = args;
            cmd.working_dir = working_dir;
            run_ = run_to_completion(cmd);
            done_ = true;
        });
    }
    ~StreamerRun() {
        if (pid_ != 0) (void)terminate_process(pid_);
        thread_.join();
    }

    // Its process id, once it wrote agent.pid.
    ProcessId pid(const fs::path& pid_file) {
        eventually([&] {
            const std::string text = read_file(pid_file);
            if (!text.empty()) pid_ = static_cast<ProcessId>(std::stoul(text));
            return pid_ != 0;
        });
        return pid_;
    }

    // Waits for it to end by itself (the deadline only bounds a failing
    // test); its standard error then, or nothing when it did not end.
    std::optional<RunOutput> ended() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!done_) return std::nullopt;
        pid_ = 0;
        if (!run_->ok()) return std::nullopt;
        return **run_;
    }

private:
    std::thread thread_;
    std::atomic<bool> done_{false};
    ProcessId pid_ = 0;
    std::optional<Result<RunOutput>> run_;
};

class StreamerSession : public Streamer {
protected:
    fs::path log() const { return service_folder() / "service.log"; }
    fs::path pid_file() const { return service_folder() / "agent.pid"; }
    std::vector<std::string> args(const DevService& svc, const DevSession& s) const {
        return {"--daemon", "--base", svc.base_url(), "--claim", s.claim, s.code};
    }
};

TEST_F(StreamerSession, EndsWhenItsSessionEndsAtTheService) {
    DevService svc;
    ASSERT_TRUE(svc.start());
    const DevSession s = open_session(svc);
    ASSERT_FALSE(s.claim.empty());
    StreamerRun run(root(), args(svc, s));
    const ProcessId pid = run.pid(pid_file());
    ASSERT_NE(pid, 0u) << "no agent.pid";
    ASSERT_TRUE(eventually([&] { return contains(read_file(log()), "claimed session " + s.code + " at the service"); }))
        << read_file(log());
    EXPECT_EQ(svc.state()["sessions"][0]["claimed"], true);
    EXPECT_TRUE(process_alive(pid));

    httplib::Client cli("127.0.0.1", svc.port());
    auto ended_at_service = cli.Post((kPairPath + "end-session").c_str(), s.device.dump(), "application/json");
    ASSERT_TRUE(ended_at_service && ended_at_service->status == 200);

    const std::optional<RunOutput> out = run.ended();
    ASSERT_TRUE(out.has_value()) << "the streamer did not end: " << read_file(log());
    EXPECT_EQ(out->exit_code, 0);
    EXPECT_TRUE(contains(out->stderr_bytes, "session " + s.code + " is gone at the service (session ended): ending"))
        << out->stderr_bytes;
    EXPECT_FALSE(contains(out->stderr_bytes, s.claim));
    EXPECT_FALSE(contains(read_file(log()), s.claim));
    // The claim travelled in a header: the service's record has only paths.
    EXPECT_FALSE(contains(svc.requests().dump(), s.claim));
}

// A service that does not answer says nothing about the session: the
// streamer keeps asking, and ends only when the service, back on its port
// and knowing no session after its restart, says so.
TEST_F(StreamerSession, KeepsAskingWhileTheServiceIsDown) {
    auto first = std::make_unique<DevService>();
    ASSERT_TRUE(first->start());
    const int port = first->port();
    const DevSession s = open_session(*first);
    ASSERT_FALSE(s.claim.empty());
    StreamerRun run(root(), args(*first, s));
    const ProcessId pid = run.pid(pid_file());
    ASSERT_NE(pid, 0u) << "no agent.pid";
    ASSERT_TRUE(eventually([&] { return contains(read_file(log()), "claimed session " + s.code); }))
        << read_file(log());

    first.reset();
    ASSERT_TRUE(eventually([&] {
        return contains(read_file(log()), "no usable answer about session " + s.code + " from the service");
    })) << read_file(log());
    EXPECT_TRUE(process_alive(pid)) << "nothing said that the session is gone";

    // The port may take a moment to be free again on some systems.
    std::unique_ptr<DevService> second;
    ASSERT_TRUE(eventually([&] {
        DevServiceOptions opts;
        opts.port = port;
        second = std::make_unique<DevService>(opts);
        return second->start().ok();
    })) << "port " << port << " stays taken";

    const std::optional<RunOutput> out = run.ended();
    ASSERT_TRUE(out.has_value()) << "the streamer did not end: " << read_file(log());
    EXPECT_EQ(out->exit_code, 0);
    EXPECT_TRUE(contains(out->stderr_bytes, "session " + s.code + " is gone at the service (unknown session): ending"))
        << out->stderr_bytes;
    bool asked = false;
    const json record = second->requests();
    for (const json& r : record["requests"]) {
        asked = asked || (r["path"] == "/streamer/ask" && r["status"] == 410);
    }
    EXPECT_TRUE(asked) << second->requests().dump();
    EXPECT_FALSE(contains(out->stderr_bytes, s.claim));
    EXPECT_FALSE(contains(read_file(log()), s.claim));
}

// ---- input helper ----------------------------------------------------------

// One line-oriented connection to the helper's control port.
class ControlClient {
public:
    static std::optional<ControlClient> connect() {
        auto s = tcp_connect_loopback(kPort);
        if (!s) return std::nullopt;
        (void)s->set_timeouts(20000, 20000);  // only bounds a hung helper
        return ControlClient(std::move(*s));
    }

    // Sends one line, returns the reply line (without its line feed), or
    // nothing when the stream ended or failed first.
    std::optional<std::string> ask(const std::string& line) {
        if (!stream_.write_all(line + "\n")) return std::nullopt;
        return read_line();
    }

    std::optional<std::string> read_line() {
        for (;;) {
            if (auto lf = buf_.find('\n'); lf != std::string::npos) {
                std::string line = buf_.substr(0, lf);
                buf_.erase(0, lf + 1);
                return line;
            }
            char chunk[512];
            auto n = stream_.read_some(chunk, sizeof chunk);
            if (!n || *n == 0) return std::nullopt;
            buf_.append(chunk, *n);
        }
    }

private:
    explicit ControlClient(TcpStream s) : stream_(std::move(s)) {}
    TcpStream stream_;
    std::string buf_;
};

std::string hello(const std::string& token) { return R"({"t":"hello","token":")" + token + R"("})"; }
const std::string kQuit = R"({"t":"quit"})";

class Helper : public test::IsolatedEnv {};

// Every case that binds 127.0.0.1:27183 runs here, one after the other.
TEST_F(Helper, ControlPortSequence) {
    const std::string token = "helper-token-0123456789";

    // A port already taken: a message naming it and a non-zero exit.
    {
        // Another build's suite may hold the port for a moment.
        std::optional<TcpListener> taken;
        eventually([&] {
            auto l = tcp_listen_loopback(kPort);
            if (l) taken.emplace(std::move(*l));
            return taken.has_value();
        });
        if (!taken) GTEST_SKIP() << "127.0.0.1:27183 stays taken by another program";
        Command cmd;
        cmd.program = helper_exe();
        cmd.working_dir = root();
        auto out = run_to_completion(cmd);
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_NE(out->exit_code, 0);
        EXPECT_TRUE(contains(out->stderr_bytes, "127.0.0.1:27183")) << out->stderr_bytes;
    }

    Command cmd;
    cmd.program = helper_exe();
    cmd.working_dir = root();
    cmd.std_out = Stdio::Null;
    cmd.std_err = Stdio::Null;
    auto started = spawn_detached(cmd);
    ASSERT_TRUE(started.ok()) << started.error();
    const ProcessId pid = *started;
    struct Killer {
        ProcessId pid;
        ~Killer() { (void)terminate_process(pid); }
    } killer{pid};

    std::optional<ControlClient> first;
    ASSERT_TRUE(eventually([&] { return (first = ControlClient::connect()).has_value(); })) << "helper not listening";
    EXPECT_EQ(image_name_of(pid).value_or(""), "VornaInputHelper.exe");

    // No token file anywhere: every hello is refused with a line.
    auto reply = first->ask(hello(token));
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(contains(*reply, "\"ok\"")) << *reply;

    // A token that is too short once trimmed is skipped for the next place.
    write_file(local_app_data() / "Quorvex" / "VornaLink" / "input_helper.token", " short7 \r\n");
    write_file(local_app_data() / "QuorvexVornaLink" / "input_helper.token", "\n" + token + "\r\n");
    for (const std::string& wrong : {std::string("short7"), token + "x", std::string("")}) {
        reply = first->ask(hello(wrong));
        ASSERT_TRUE(reply.has_value()) << wrong;
        EXPECT_FALSE(contains(*reply, "\"ok\"")) << wrong << ": " << *reply;
    }

    // quit without an accepted hello on its connection is refused; the helper stays.
    auto other = ControlClient::connect();
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(other->ask(hello("short7")).has_value());
    reply = other->ask(kQuit);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(process_alive(pid));
    ASSERT_TRUE(ControlClient::connect().has_value());

    // The right token is accepted; quit then gets one line and the helper ends.
    reply = first->ask(hello(token));
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(contains(*reply, "\"ok\"")) << *reply;
    reply = first->ask(kQuit);
    ASSERT_TRUE(reply.has_value()) << "no reply to quit";
    EXPECT_FALSE(first->read_line().has_value()) << "more than one line after quit";
    EXPECT_TRUE(wait_process_exit(pid, 30000));
    EXPECT_TRUE(eventually([] { return !ControlClient::connect().has_value(); }));
}

}  // namespace
}  // namespace vorna
