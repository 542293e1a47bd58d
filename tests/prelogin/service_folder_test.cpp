/*
 * Tests the service folder helpers: service_log's time-stamped lines, appended to service.log and
 * copied to stderr without mixing lines of threads; set_service_mode's flag files; parsing of
 * agent.pid and agent.spawn_kind; and stop_agent, which ends a recorded spawned streamer whose
 * image name matches, leaves adopted or foreign processes running, and clears its bookkeeping
 * files. StopAgentTest starts copies of sleep under chosen image names so stop_agent meets real
 * processes, and ends any still alive when the test object is destroyed.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "platform/process.h"
#include "prelogin_fixture.h"

namespace vorna {
namespace {

using test::read_file;
using test::write_file;

class ServiceFolderTest : public test::ServiceFolderEnv {
protected:
    // True when any logged message, time stamp removed, begins with prefix; rfind at position zero
    // is a starts-with test.
    bool log_has(std::string_view prefix) const {
        for (const std::string& m : log_messages()) {
            if (m.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
};

TEST(ServiceLogLine, StampsSecondsSince1970WithThreeDecimals) {
    // kEpoch is the input that maps to zero seconds; values at or below it give 0.000.
    constexpr std::uint64_t kEpoch = 116444736000000000ULL;
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "[unix=0.000] m\n"},
        {kEpoch - 1, "[unix=0.000] m\n"},
        {kEpoch, "[unix=0.000] m\n"},
        {kEpoch + 12'345'678, "[unix=1.234] m\n"},
        {kEpoch + 17'000'000'000'009'999ULL, "[unix=1700000000.000] m\n"},
        {kEpoch + 17'000'000'009'990'000ULL, "[unix=1700000000.999] m\n"},
    };
    // Adding 12,345,678 yields 1.234, so the input counts ten million units per second and the
    // fraction is cut, not rounded: 17,000,000,009,990,000 gives 1700000000.999.
    for (const auto& [ft, line] : cases) EXPECT_EQ(service_log_line("m", ft), line) << ft;
}

TEST_F(ServiceFolderTest, ServiceLogAppendsLinesAndCopiesToStderr) {
    testing::internal::CaptureStderr();
    service_log("first");
    service_log("stop_agent: adopted streamer \xE2\x80\x94 leave");
    const std::string err = testing::internal::GetCapturedStderr();
    // Each message is copied to stderr behind a fixed prefix and a colon.
    EXPECT_EQ(err, "vorna-host-service: first\nvorna-host-service: stop_agent: adopted streamer \xE2\x80\x94 leave\n");

    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    // Each line is a bracketed stamp with three decimals, a blank, then the message.
    const std::regex stamp(R"(\[unix=[0-9]+\.[0-9]{3}\] .*)");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, stamp)) << line;
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"first", "stop_agent: adopted streamer \xE2\x80\x94 leave"}));
    // The last line is terminated as well.
    EXPECT_EQ(read_file(svc() / "service.log").back(), '\n');
}

TEST_F(ServiceFolderTest, ServiceLogLinesOfThreadsStayWhole) {
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 40; ++i) service_log("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (auto& th : threads) th.join();
    (void)testing::internal::GetCapturedStderr();
    const std::regex whole(R"(\[unix=[0-9]+\.[0-9]{3}\] thread [0-5] line [0-9]+)");
    const auto lines = log_lines();
    // Six threads of forty lines give 240, and every line must match whole, so no write was split
    // or interleaved.
    EXPECT_EQ(lines.size(), 240u);
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

TEST_F(ServiceFolderTest, SetServiceModeHandlesEveryFolderOnce) {
    // No streamer beside the test program: it and the running executable share one folder.
    const fs::path exe_flag = exe_dir() / "service_mode.flag";
    ASSERT_EQ(find_agent_exe().parent_path(), exe_dir());
    set_service_mode(true);
    EXPECT_EQ(read_file(svc() / "service_mode.flag"), "1\n");
    EXPECT_EQ(read_file(exe_flag), "1\n");
    set_service_mode(false);
    EXPECT_FALSE(fs::exists(svc() / "service_mode.flag"));
    EXPECT_FALSE(fs::exists(exe_flag));
    // Deleting flags that are already gone is no error, and the service folder stays.
    set_service_mode(false);  // nothing left to delete: no error
    EXPECT_TRUE(fs::is_directory(svc()));
}

TEST_F(ServiceFolderTest, FindAgentExeFallsBackToExeDir) {
    // A streamer file or a VornaLink folder nearby would change the lookup, so the test skips
    // rather than fails.
    for (const char* name : {"VornaAgent.exe", "TarkoAgent.exe", "tarko-agent.exe"}) {
        if (fs::exists(exe_dir() / name)) GTEST_SKIP() << "a streamer lies beside the test program";
    }
    if (auto grand = parent_dir(exe_dir())) {
        if (fs::exists(*grand / "VornaLink")) GTEST_SKIP() << "a VornaLink folder lies beside the test folder";
    }
    // With neither present, the default path beside the running executable is returned.
    EXPECT_EQ(find_agent_exe(), exe_dir() / "VornaAgent.exe");
    EXPECT_EQ(exe_dir(), test::test_exe_dir());
}

TEST_F(ServiceFolderTest, ReadAgentPidAndSpawnKindRules) {
    // A pid is one unsigned 32-bit decimal with at most one leading plus and surrounding blanks;
    // signs, junk, inner blanks, overflow past 4294967295 and empty text give nullopt, while 0 is
    // accepted.
    const std::pair<std::string, std::optional<ProcessId>> pids[] = {
        {"+4242\n", 4242},       {" \t17 \r\n", 17},  {"4294967295", 4294967295u}, {"0", 0u},
        {"-1", std::nullopt},    {"12ab", std::nullopt}, {"4294967296", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt},     {"++1", std::nullopt},  {"1 2", std::nullopt},        {"\xff" "1", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    EXPECT_EQ(read_agent_pid(), std::nullopt);  // missing
    for (const auto& [text, pid] : pids) {
        write_file(svc() / "agent.pid", text);
        EXPECT_EQ(read_agent_pid(), pid) << "[" << text << "]";
    }

    // The kind counts as adopted in any letter case once trimmed; anything else, or a missing
    // file, is not adopted.
    const std::pair<std::string, bool> kinds[] = {
        {" Adopted\r\n", true}, {"ADOPTED", true}, {"adopted", true},   {"adopted!", false},
        {"spawned", false},     {"", false},       {"ad opted", false}, {"\xff" "adopted", false},
    };
    EXPECT_FALSE(agent_was_adopted());  // missing
    for (const auto& [text, adopted] : kinds) {
        write_file(svc() / "agent.spawn_kind", text);
        EXPECT_EQ(agent_was_adopted(), adopted) << "[" << text << "]";
    }
}

TEST_F(ServiceFolderTest, StopAgentPidFileRulesWithoutAProcess) {
    struct Case {
        std::string pid;
        // Unreadable pids keep agent.pid; a readable one, even zero or one of no running process,
        // is removed, and agent.spawn_kind goes every time.
        bool pid_kept;
    } cases[] = {
        {"-1", true}, {"12ab", true}, {"4294967296", true},  // unreadable: agent.pid stays
        {"0", false},                                          // nothing to end
        {"4000000000", false},                                 // no such process
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        write_file(svc() / "agent.pid", c.pid);
        write_file(svc() / "agent.spawn_kind", "spawned");
        stop_agent();
        EXPECT_EQ(fs::exists(svc() / "agent.pid"), c.pid_kept);
        EXPECT_FALSE(fs::exists(svc() / "agent.spawn_kind"));
    }
    // None of these cases reached the stopping step.
    EXPECT_FALSE(log_has("stopping agent"));

    stop_agent();  // neither file: nothing happens
    EXPECT_FALSE(fs::exists(svc() / "agent.pid"));
}

TEST_F(ServiceFolderTest, RemoveClaimAndAuthIgnoreMissingFiles) {
    write_file(svc() / "last_claim.json", "{}");
    write_file(svc() / "agent_auth.json", "{}");
    remove_last_claim();
    EXPECT_FALSE(fs::exists(svc() / "last_claim.json"));
    EXPECT_TRUE(fs::exists(svc() / "agent_auth.json"));
    remove_agent_auth();
    EXPECT_FALSE(fs::exists(svc() / "agent_auth.json"));
    remove_last_claim();
    remove_agent_auth();
}

// Real processes under a chosen image name: copies of sleep, ended when the test ends.
class StopAgentTest : public ServiceFolderTest {
protected:
    // Ends each started process still alive so a failing test leaves no sleep running.
    ~StopAgentTest() override {
        for (ProcessId pid : started_) {
            if (process_alive(pid)) (void)terminate_process(pid);
        }
    }

    ProcessId start_as(const std::string& image) {
        const fs::path exe = tmp_ / "bin" / image;
        fs::create_directories(exe.parent_path());
        // The copy is made executable by its owner only and then run for 300 seconds under the
        // chosen file name.
        fs::copy_file(sleep_program(), exe, fs::copy_options::overwrite_existing);
        fs::permissions(exe, fs::perms::owner_all);
        Command cmd;
        cmd.program = exe;
        cmd.args = {"300"};
        auto pid = spawn_detached(cmd);
        EXPECT_TRUE(pid) << pid.error();
        // On spawn failure 0 is returned, which callers reject with ASSERT_NE.
        if (!pid) return 0;
        started_.push_back(*pid);
        // Waits until the process reports the new image name before recording its pid, since
        // stop_agent checks that name.
        EXPECT_TRUE(test::eventually([&] { return image_name_of(*pid) == image; }));
        write_file(svc() / "agent.pid", std::to_string(*pid) + "\n");
        return *pid;
    }

    static fs::path sleep_program() { return fs::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep"; }

    std::vector<ProcessId> started_;
};

TEST_F(StopAgentTest, EndsANonAdoptedStreamer) {
    VORNA_POSIX_ONLY("runs a copy of /bin/sleep");
    const ProcessId pid = start_as("VornaAgent.exe");
    ASSERT_NE(pid, 0u);
    write_file(svc() / "agent.spawn_kind", "spawned\n");
    stop_agent();
    EXPECT_TRUE(wait_process_exit(pid, 30000));
    EXPECT_TRUE(log_has("stopping agent pid=" + std::to_string(pid)));
    EXPECT_FALSE(fs::exists(svc() / "agent.pid"));
    EXPECT_FALSE(fs::exists(svc() / "agent.spawn_kind"));

    // Its pid named again later, after it has ended: nothing more is logged.
    write_file(svc() / "agent.pid", std::to_string(pid));
    const std::size_t lines = log_lines().size();
    // The pid now names no live process, so stop_agent only deletes agent.pid and logs nothing.
    stop_agent();
    EXPECT_EQ(log_lines().size(), lines);
    EXPECT_FALSE(fs::exists(svc() / "agent.pid"));
}

TEST_F(StopAgentTest, LeavesAnAdoptedStreamerRunning) {
    VORNA_POSIX_ONLY("runs a copy of /bin/sleep");
    const ProcessId pid = start_as("VornaAgent.exe");
    ASSERT_NE(pid, 0u);
    // Blanks, letter case and CRLF are ignored, so this reads as adopted.
    write_file(svc() / "agent.spawn_kind", " Adopted\r\n");
    stop_agent();
    EXPECT_TRUE(process_alive(pid));
    // An adopted streamer yields just this one message and no stopping.
    EXPECT_EQ(log_messages(), (std::vector<std::string>{
                                  "stop_agent: adopted streamer \xE2\x80\x94 leave process running, clear pid bookkeeping"}));
    EXPECT_FALSE(fs::exists(svc() / "agent.pid"));
    EXPECT_FALSE(fs::exists(svc() / "agent.spawn_kind"));
}

TEST_F(StopAgentTest, LeavesAReusedPidOfAnotherProgramRunning) {
    VORNA_POSIX_ONLY("runs a copy of /bin/sleep");
    // A pid whose process has another image name is treated as reused: it is left running and only
    // the files are cleared.
    const ProcessId pid = start_as("notepad.exe");
    ASSERT_NE(pid, 0u);
    write_file(svc() / "agent.spawn_kind", "spawned");
    stop_agent();
    EXPECT_TRUE(process_alive(pid));
    EXPECT_FALSE(log_has("stopping agent"));
    EXPECT_FALSE(fs::exists(svc() / "agent.pid"));
    EXPECT_FALSE(fs::exists(svc() / "agent.spawn_kind"));
}

}  // namespace
}  // namespace vorna
