#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/process.h"
#include "platform/utf8.h"
#include "procs/agent_control.h"
#include "procs/embedded.h"
#include "procs/system_tools.h"
#include "store/paths.h"
#include "support/fake_tools.h"
#include "support/test_env.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

bool eventually(const std::function<bool()>& cond) { return test::wait_until(cond); }

bool owner_executable(const fs::path& p) {
    return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

class UnpackTest : public test::IsolatedEnv {
protected:
    fs::path dir() const { return data_dir(); }
    std::string file(std::string_view name) const { return test::read_file(dir() / fs::path(name)); }
};

TEST_F(UnpackTest, WritesChangedFilesAndAlwaysRefreshesLegacyCopies) {
    auto first = unpack_payloads("streamer-1", "helper-1");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, "unpacked streamer \xC2\xB7 unpacked input helper");
    EXPECT_EQ(file("VornaAgent.exe"), "streamer-1");
    EXPECT_EQ(file("TarkoAgent.exe"), "streamer-1");
    EXPECT_EQ(file("VornaInputHelper.exe"), "helper-1");
    EXPECT_EQ(file("TarkoInputHelper.exe"), "helper-1");
    if (!test::is_windows()) {
        EXPECT_TRUE(owner_executable(dir() / "VornaAgent.exe"));
        EXPECT_TRUE(owner_executable(dir() / "TarkoAgent.exe"));
    }

    // Unchanged: nothing rewritten, but the legacy copies come back.
    test::write_file(dir() / "TarkoAgent.exe", "old legacy streamer");
    fs::remove(dir() / "TarkoInputHelper.exe");
    auto second = unpack_payloads("streamer-1", "helper-1");
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(*second, "");
    EXPECT_EQ(file("TarkoAgent.exe"), "streamer-1");
    EXPECT_EQ(file("TarkoInputHelper.exe"), "helper-1");

    struct Case {
        std::string streamer, helper, notes;
    } cases[] = {
        {"streamer-2", "helper-1", "unpacked streamer"},
        {"streamer-2", "helper-2", "unpacked input helper"},
    };
    for (const Case& c : cases) {
        auto r = unpack_payloads(c.streamer, c.helper);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, c.notes);
        EXPECT_EQ(file("TarkoAgent.exe"), c.streamer);
        EXPECT_EQ(file("TarkoInputHelper.exe"), c.helper);
    }
}

TEST_F(UnpackTest, StreamerInstalledByTheUpdateIsNotWrittenBack) {
    // The update keeps its verified download beside the streamer it installed.
    test::write_file(dir() / "VornaAgent.exe", "streamer-from-update");
    test::write_file(dir() / "VornaAgent-next.exe", "streamer-from-update");
    auto kept = unpack_payloads("streamer-carried", "helper-1");
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(*kept, "unpacked input helper");
    EXPECT_EQ(file("VornaAgent.exe"), "streamer-from-update");
    EXPECT_EQ(file("TarkoAgent.exe"), "streamer-from-update");

    // Any other content is replaced by the carried image as before.
    test::write_file(dir() / "VornaAgent.exe", "damaged");
    auto replaced = unpack_payloads("streamer-carried", "helper-1");
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    EXPECT_EQ(*replaced, "unpacked streamer");
    EXPECT_EQ(file("VornaAgent.exe"), "streamer-carried");
}

TEST_F(UnpackTest, StreamerWithTheRightBytesGetsItsExecuteBit) {
    VORNA_POSIX_ONLY("execute bits are a POSIX file mode");
    test::write_file(dir() / "VornaAgent.exe", "streamer-1");
    fs::permissions(dir() / "VornaAgent.exe", fs::perms::owner_read | fs::perms::owner_write);
    auto r = unpack_payloads("streamer-1", "helper-1");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "unpacked input helper");
    EXPECT_TRUE(owner_executable(dir() / "VornaAgent.exe"));
}

TEST_F(UnpackTest, StreamerWriteFailureEndsTheUnpackHelperFailureDoesNot) {
    // A folder in the streamer's place cannot be replaced.
    test::write_file(dir() / "VornaAgent.exe" / "inside", "x");
    auto blocked = unpack_payloads("streamer-1", "helper-1");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().rfind("write ", 0), 0u) << blocked.error();
    EXPECT_FALSE(fs::exists(dir() / "VornaInputHelper.exe"));
    EXPECT_FALSE(fs::exists(dir() / "TarkoAgent.exe"));

    fs::remove_all(dir() / "VornaAgent.exe");
    test::write_file(dir() / "VornaInputHelper.exe" / "inside", "x");
    auto helper_blocked = unpack_payloads("streamer-1", "helper-1");
    ASSERT_TRUE(helper_blocked.ok()) << helper_blocked.error();
    EXPECT_EQ(*helper_blocked, "unpacked streamer");
    EXPECT_EQ(file("TarkoAgent.exe"), "streamer-1");
}

TEST_F(UnpackTest, CarriedPayloadsAreWrittenExactly) {
    const std::string_view streamer = embedded_streamer_exe();
    const std::string_view helper = embedded_input_helper_exe();
    ASSERT_FALSE(streamer.empty());
    ASSERT_FALSE(helper.empty());
    auto r = unpack_embedded_executables();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "unpacked streamer \xC2\xB7 unpacked input helper");
    EXPECT_TRUE(file("VornaAgent.exe") == streamer);
    EXPECT_TRUE(file("VornaInputHelper.exe") == helper);
    auto again = unpack_embedded_executables();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, "");
}

// SystemRoot points at recording fakes; the streamer file is a recording fake too.
class StartAgentTest : public test::IsolatedEnv {
protected:
    StartAgentTest() { env_.set("SystemRoot", (root() / "Windows").string()); }
};

TEST_F(StartAgentTest, StartsTheFirstStreamerFileWithTheSessionArguments) {
    VORNA_POSIX_ONLY("recording fakes are /bin/sh scripts");
    const auto taskkill = test::write_fake_tool(root() / "Windows", "taskkill.exe", {"ERROR: not found\n", "", 128, ""});
    // VornaAgent.exe cannot be written and TarkoAgent.exe is absent, so the
    // first file of the candidates is the legacy TarkoAgent-stream.exe.
    test::write_file(data_dir() / "VornaAgent.exe" / "inside", "x");
    const auto streamer = test::write_fake_program(data_dir() / "TarkoAgent-stream.exe", {"", "", 0, "exit 0"});
    const fs::path mode_flag = service_dir() / "service_mode.flag";
    test::write_file(mode_flag, "1\n");

    EXPECT_EQ(start_agent("https://base.example/x y", "K-123", "claim with blank"), "agent started (K-123)");
    ASSERT_TRUE(eventually([&] { return streamer.full_runs().size() == 1; }));
    const auto run = streamer.full_runs()[0];
    EXPECT_EQ(run.args, (std::vector<std::string>{"--daemon", "--base", "https://base.example/x y", "--claim",
                                                  "claim with blank", "K-123"}));
    EXPECT_EQ(run.working_dir, path_utf8(data_dir()));

    std::vector<std::vector<std::string>> kills;
    for (std::string_view name : AGENT_IMAGE_NAMES) kills.push_back({"/F", "/IM", std::string(name), "/T"});
    EXPECT_EQ(taskkill.runs(), kills);
    EXPECT_FALSE(fs::exists(mode_flag));
    EXPECT_NE(test::read_file(service_dir() / "service.log").find("] service_mode.flag cleared (interactive host path)\n"),
              std::string::npos);
}

TEST_F(StartAgentTest, NoStreamerFileAfterAFailedUnpack) {
    VORNA_POSIX_ONLY("recording fakes are /bin/sh scripts");
    const auto taskkill = test::write_fake_tool(root() / "Windows", "taskkill.exe");
    test::write_file(data_dir() / "VornaAgent.exe" / "inside", "x");
    EXPECT_EQ(start_agent("https://b.example", "K", "C"), "VornaAgent.exe missing after unpack");
    EXPECT_TRUE(taskkill.runs().empty());
}

TEST_F(StartAgentTest, StartFailureIsReported) {
    VORNA_POSIX_ONLY("a streamer file that cannot be executed");
    test::write_fake_tool(root() / "Windows", "taskkill.exe");
    test::write_file(data_dir() / "VornaAgent.exe" / "inside", "x");
    test::write_file(data_dir() / "TarkoAgent.exe", "not a program");  // no execute bit
    const std::string result = start_agent("https://b.example", "K", "C");
    EXPECT_EQ(result.rfind("agent start failed: ", 0), 0u) << result;
}

// The real development streamer, unpacked and started with the session
// arguments, then ended by image name through the build's taskkill stand-in.
class RealStreamerTest : public test::IsolatedEnv {};

TEST_F(RealStreamerTest, StartedFromThePayloadAndEndedByImageName) {
    VORNA_POSIX_ONLY("taskkill is the build's POSIX stand-in here");
    EXPECT_EQ(start_agent("http://127.0.0.1:9", "K-777", "claim-abcdefgh"), "agent started (K-777)");
    const fs::path pid_file = service_dir() / "agent.pid";
    ASSERT_TRUE(eventually([&] { return !test::read_file(pid_file).empty(); })) << "no agent.pid";
    const ProcessId pid = static_cast<ProcessId>(std::stoul(test::read_file(pid_file)));
    EXPECT_EQ(image_name_of(pid), std::optional<std::string>("VornaAgent.exe"));
    bool listed = false;
    for (const auto& p : list_processes()) listed = listed || (p.pid == pid && p.image_name == "VornaAgent.exe");
    EXPECT_TRUE(listed);

    EXPECT_EQ(kill_by_image_names(std::array<std::string_view, 1>{"VornaAgent.exe"}, 0), 1u);
    EXPECT_TRUE(wait_process_exit(pid, 5000));
    EXPECT_FALSE(process_alive(pid));
}

}  // namespace
}  // namespace vorna
