#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
