// The input helper's control port is the fixed 127.0.0.1:27183, so every case
// that binds it runs inside the one test body below, one after another.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/env.h"
#include "platform/net.h"
#include "platform/utf8.h"
#include "procs/agent_control.h"
#include "self_run.h"
#include "store/log.h"
#include "store/paths.h"
#include "support/test_env.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr const char* kPeerModeEnv = "VORNA_TEST_PEER_MODE";
constexpr const char* kPeerDirEnv = "VORNA_TEST_PEER_DIR";


// Binds the control port, waiting a while for another suite to let it go.
Result<TcpListener> bind_control_port() {
    auto listener = tcp_listen_loopback(INPUT_HELPER_PORT);
    for (int i = 0; i < 100 && !listener; ++i) {
        std::this_thread::sleep_for(milliseconds(100));
        listener = tcp_listen_loopback(INPUT_HELPER_PORT);
    }
    return listener;
}

// One line with its line feed, the bytes before the end of the stream, or
// nothing on an error.
std::optional<std::string> read_line(TcpStream& s) {
    std::string line;
    char c = 0;
    for (;;) {
        auto n = s.read_some(&c, 1);
        if (!n) return std::nullopt;
        if (*n == 0) return line;
        line += c;
        if (c == '\n') return line;
    }
}

std::string log_text() { return test::read_file(gui_log_path()); }

// Whether this system tells who owns a listening socket (Wine does not).
bool listener_owners_known() {
    auto probe = tcp_listen_loopback(0);
    return probe.ok() && !loopback_listener_pids(probe->port()).empty();
}

// The helper's part, run in a copy of this program named VornaInputHelper.exe:
// serve one connection on the control port as the mode says, and write what
// arrived to the folder's "received" file.
TEST(HelperPeerChild, DISABLED_Serve) {
    const auto mode = env_usable(kPeerModeEnv);
    const auto dir = env_usable(kPeerDirEnv);
    if (!mode || !dir) GTEST_SKIP() << "run by QuitInputHelper only";
    auto listener = bind_control_port();
    ASSERT_TRUE(listener.ok()) << listener.error();
    test::write_file(u8path(*dir) / "ready", "");
    auto conn = listener->accept(20000);
    ASSERT_TRUE(conn.ok()) << conn.error();
    ASSERT_TRUE(conn->set_timeouts(20000, 20000).ok());

    std::string received = read_line(*conn).value_or("");
    if (*mode == "refuse") {
        ASSERT_TRUE(conn->write_all("{\"t\":\"hello\",\"error\":\"bad token 7f3e\"}  \r\n").ok());
    } else if (*mode == "ack") {
        ASSERT_TRUE(conn->write_all("{\"t\":\"hello\",\"status\":\"ok\"}\n").ok());
        received += read_line(*conn).value_or("");
        ASSERT_TRUE(conn->write_all("{\"t\":\"bye\"}\n").ok());
    }
    // Wait for the caller to hang up, then report.
    while (auto more = read_line(*conn)) {
        if (more->empty()) break;
        received += *more;
    }
    test::write_file(u8path(*dir) / "received", received);
}

class QuitInputHelper : public test::IsolatedEnv {
protected:
    ~QuitInputHelper() override { set_gui_log_enabled(false); }

    // Runs quit_input_helper against a helper stand-in in the given mode.
    // Gives the answer and what the stand-in received.
    std::pair<bool, std::string> against_peer(const fs::path& peer_exe, const std::string& mode) {
        const fs::path dir = root() / ("peer-" + mode);
        fs::create_directories(dir);
        test::EnvGuard env;
        env.set(kPeerModeEnv, mode);
        env.set(kPeerDirEnv, path_utf8(dir));
        Result<RunOutput> run = make_error("not run");
        std::thread child([&] { run = run_to_completion(test::self_command(peer_exe, "HelperPeerChild.DISABLED_Serve")); });
        const bool ready = test::wait_until([&] { return fs::exists(dir / "ready"); });
        const bool answer = ready && quit_input_helper();
        child.join();
        EXPECT_TRUE(ready) << mode;
        EXPECT_TRUE(run.ok() && run->exit_code == 0)
            << mode << ": " << (run.ok() ? run->stdout_bytes + run->stderr_bytes : run.error());
        return {answer, test::read_file(dir / "received")};
    }
};

TEST_F(QuitInputHelper, ControlPortCases) {
    set_gui_log_enabled(true);
    {
        auto listener = bind_control_port();
        if (!listener) GTEST_SKIP() << "127.0.0.1:27183 stays taken: " << listener.error();

        // No token anywhere: false, and no connection is made.
        EXPECT_EQ(find_input_helper_token(), std::nullopt);
        EXPECT_FALSE(quit_input_helper());
        EXPECT_FALSE(listener->accept(100).ok());

        // Too short, not UTF-8, then the token: the third place counts.
        const fs::path local = local_app_data();
        test::write_file(data_dir() / "input_helper.token", " 1234567 \r\n");
        test::write_file(local / "QuorvexVornaLink" / "input_helper.token", "\xFF\xFE" "12345678");
        test::write_file(local / "QuorvexTarko" / "input_helper.token", "\t tok\"en\\12345\xC3\xA9 \r\n");
        EXPECT_EQ(find_input_helper_token(), std::optional<std::string>("tok\"en\\12345\xC3\xA9"));

        // A program other than the helper holds the port: it hears nothing.
        EXPECT_FALSE(quit_input_helper());
        auto conn = listener->accept(5000);
        ASSERT_TRUE(conn.ok()) << conn.error();
        ASSERT_TRUE(conn->set_timeouts(5000, 5000).ok());
        EXPECT_EQ(read_line(*conn), std::optional<std::string>(""));
        EXPECT_NE(log_text().find("] helper quit auth failed: port held by another program\n"), std::string::npos);
    }

    // Nothing listens: no helper to ask.
    EXPECT_TRUE(quit_input_helper());

    // Without owners the token goes to nobody, so no helper can be asked.
    if (!listener_owners_known()) GTEST_SKIP() << "this system does not tell the owners of sockets (Wine)";

    // A stand-in running under the helper's image name.
    const fs::path peer_exe = root() / "VornaInputHelper.exe";
    fs::copy_file(test::self_program(), peer_exe);
    const std::string hello = "{\"t\":\"hello\",\"token\":\"tok\\\"en\\\\12345\xC3\xA9\"}\n";

    auto refused = against_peer(peer_exe, "refuse");
    EXPECT_FALSE(refused.first);
    EXPECT_EQ(refused.second, hello);
    EXPECT_NE(log_text().find("] helper quit auth failed: {\"t\":\"hello\",\"error\":\"bad token 7f3e\"}\n"),
              std::string::npos);

    auto silent = against_peer(peer_exe, "silent");  // the hello read gives up after 200 ms
    EXPECT_FALSE(silent.first);
    EXPECT_EQ(silent.second, hello);

    auto acked = against_peer(peer_exe, "ack");
    EXPECT_TRUE(acked.first);
    EXPECT_EQ(acked.second, hello + "{\"t\":\"quit\"}\n");

    // The carried development input helper, unpacked and running: it takes
    // the token, acknowledges the quit and ends. Its token file ends in a
    // no-break space, which both sides trim as white space.
    test::write_file(data_dir() / "input_helper.token", "helper-token-42\xC2\xA0\r\n");
    ASSERT_TRUE(unpack_embedded_executables().ok());
    Command helper;
    helper.program = data_dir() / "VornaInputHelper.exe";
    helper.working_dir = data_dir();
    helper.std_in = helper.std_out = helper.std_err = Stdio::Null;
    auto pid = spawn_detached(helper);
    ASSERT_TRUE(pid.ok()) << pid.error();
    const bool listening = test::wait_until([&] { return !loopback_listener_pids(INPUT_HELPER_PORT).empty(); });
    EXPECT_TRUE(listening);
    EXPECT_TRUE(listening && quit_input_helper());
    EXPECT_NE(log_text().find("] helper quit: requested via TCP\n"), std::string::npos);
    if (!wait_process_exit(*pid, 10000)) {
        ADD_FAILURE() << "the input helper did not end";
        (void)terminate_process(*pid);
        wait_process_exit(*pid, 5000);
    }
}

}  // namespace
}  // namespace vorna
