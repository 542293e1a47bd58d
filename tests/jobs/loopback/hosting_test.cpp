// The go-live and end-session jobs against the development service and
// scripted peers: the messages in order, the stored link, the flag files and
// the real development streamer started with its exact command line.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "jobs/agent_watch.h"
#include "jobs/hosting.h"
#include "jobs/sign_in.h"
#include "jobs/threads.h"
#include "loopback/jobs_fixture.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "procs/embedded.h"
#include "procs/system_tools.h"
#include "store/log.h"
#include "store/markers.h"
#include "store/paths.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::json;
using test::report;

constexpr const char* kResume = "/api/tarko/public/host-pair/resume";
constexpr const char* kEndSession = "/api/tarko/public/host-pair/end-session";
const std::string kDot = " \xC2\xB7 ";
using test::kDash;
using test::keys_of;

std::optional<ProcessId> agent_pid() {
    std::ifstream in(service_dir() / "agent.pid");
    unsigned long pid = 0;
    if (!(in >> pid) || pid == 0) return std::nullopt;
    return static_cast<ProcessId>(pid);
}

class HostingTest : public test::JobsTest {
protected:
    ~HostingTest() override {
        // Whatever a test started ends with it.
        kill_by_image_names(AGENT_IMAGE_NAMES, 0);
    }

    // The streamer the job started: its pid once it wrote agent.pid.
    ProcessId started_streamer() {
        std::optional<ProcessId> pid;
        EXPECT_TRUE(test::eventually([&] { return (pid = agent_pid()).has_value() && process_alive(*pid); }));
        return pid.value_or(0);
    }

    static const JobReport* closing_report(const std::vector<JobMsg>& msgs) {
        return msgs.empty() ? nullptr : std::get_if<JobReport>(&msgs.back());
    }
};

TEST_F(HostingTest, GoLiveStoresTheSessionAndStartsTheStreamer) {
    VORNA_POSIX_ONLY("reads the streamer's command line from /proc");
    const test::LinkedDevice device = link_device("Ann");
    test::write_file(empty_stop_flag_path(), "gui-exit v0.5.63 unix=1.000\n");
    test::write_file(service_dir() / "service_mode.flag", "1\n");
    const std::string base = dev().base_url();

    run_make_reachable(sender(), "  " + base + "// ", false);

    const json session = resume_at_dev(device);  // the open session, resumed as it is
    const std::string code = session.value("code", "");
    const std::string claim = session.value("claim", "");
    const std::string viewer_url = session.value("viewer_url", "");
    ASSERT_FALSE(code.empty());
    SessionStats live;
    live.code = code;
    live.viewer_url = viewer_url;
    live.live = true;
    const std::vector<JobMsg> expected{
        live, live,
        report("unpacked streamer" + kDot + "unpacked input helper" + kDot + "Reachable" + kDot + "agent started (" +
                   code + ")",
               "This PC is reachable", base)};
    EXPECT_EQ(drain(), expected);

    const json stored = link_file();
    EXPECT_EQ(keys_of(stored), (std::set<std::string>{"active_code", "avatar_url", "base", "device_id",
                                                       "device_secret", "user_id", "username", "viewer_url"}));
    EXPECT_EQ(stored.value("active_code", ""), code);
    EXPECT_EQ(stored.value("viewer_url", ""), viewer_url);
    EXPECT_EQ(stored.value("username", ""), "Ann");
    EXPECT_EQ(stored.value("device_secret", "").rfind("dpapi:", 0), 0u) << "the secret is stored sealed";
    EXPECT_EQ(stored.dump().find(device.device_secret), std::string::npos);
    EXPECT_FALSE(fs::exists(empty_stop_flag_path()));
    EXPECT_FALSE(fs::exists(service_dir() / "service_mode.flag"));

    const ProcessId pid = started_streamer();
    ASSERT_NE(pid, 0u);
    const std::vector<std::string> argv = test::process_argv(pid);
    ASSERT_EQ(argv.size(), 7u);
    EXPECT_TRUE(fs::equivalent(argv[0], data_dir() / "VornaAgent.exe")) << argv[0];
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
              (std::vector<std::string>{"--daemon", "--base", base, "--claim", claim, code}));
    EXPECT_TRUE(fs::equivalent(test::process_cwd(pid), data_dir()));
    EXPECT_TRUE(agent_probe()) << "the agent watch sees the started streamer";

    // Again, in always-reachable mode: nothing to unpack, the same session.
    run_make_reachable(sender(), base, true);
    EXPECT_EQ(drain(), (std::vector<JobMsg>{live, live, report("ok", "Signed in", base)}));
    EXPECT_FALSE(process_alive(pid)) << "the earlier streamer was ended first";

    const ProcessId second = started_streamer();
    kill_leftover_agents();
    EXPECT_TRUE(test::eventually([&] { return !process_alive(second); }));
}

TEST_F(HostingTest, GoLiveFailuresReportTheirTextWithTheirBase) {
    test::ScriptedPeer peer;
    const struct Case {
        std::string name;
        int status;
        std::string body;
        std::string text;
        bool from_peer;  // the base of the report: the peer (request base) or the session base below
    } cases[] = {
        {"ok-as-text", 200, R"({"ok":"true","code":"K1","claim":"C1"})",
         "Could not make reachable: resume failed" + kDash + "sign in again", true},
        {"refused", 403, R"({"ok":false,"error":"device revoked"})",
         "Could not make reachable: device revoked" + kDash + "sign in again", true},
        {"no-claim", 200, R"({"ok":true,"code":"K1","base":"http://localhost:1"})",
         "Could not make reachable: missing session claim", false},
        {"empty-code", 200, R"({"ok":true,"code":"","claim":"C1","base":"http://localhost:1"})",
         "Could not make reachable: missing session claim", false},
        {"foreign-base", 200, R"({"ok":true,"code":"K1","claim":"C1","base":"http://10.9.8.7:8085"})",
         "Could not make reachable: refused service base http://10.9.8.7:8085" + kDash + "only https or loopback http",
         true},
        {"code-as-option", 200, R"({"ok":true,"code":"-rf","claim":"C1","base":"http://localhost:1"})",
         "Could not make reachable: unusable session code or claim", false},
        {"claim-as-option", 200, R"({"ok":true,"code":"K1","claim":"--daemon","base":"http://localhost:1"})",
         "Could not make reachable: unusable session code or claim", false},
    };
    for (const Case& c : cases) {
        peer.reply("POST", "/" + c.name + kResume, c.status, c.body);
    }
    peer.reply("POST", "/html" + std::string(kResume), 200, "<html>busy</html>", "text/html");
    peer.cut_off("POST", "/cut" + std::string(kResume), R"({"ok":true,"code":"K1",)", 400);
    ASSERT_TRUE(peer.start());

    const std::string id = "device-0001", secret = "secret-0123456789";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rb = peer.base() + "/" + c.name;
        store_link({{"device_id", id}, {"device_secret", secret}, {"base", rb + "///"}});
        run_make_reachable(sender(), "https://job.example", false);
        EXPECT_EQ(drain(), (std::vector<JobMsg>{report(c.text, c.text, c.from_peer ? rb : "http://localhost:1")}));
        EXPECT_FALSE(link_file().contains("active_code"));
    }
    const auto requests = peer.seen();
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[0].target, "/ok-as-text/api/tarko/public/host-pair/resume")
        << "every trailing '/' of the stored base is dropped";
    EXPECT_EQ(requests[0].body, R"({"device_id":"device-0001","device_secret":"secret-0123456789"})");
    EXPECT_EQ(test::header_of(requests[0], "Content-Type"), "application/json");

    // Replies whose body is no JSON, or did not arrive whole.
    for (const std::string prefix : {"/html", "/cut"}) {
        SCOPED_TRACE(prefix);
        store_link({{"device_id", id}, {"device_secret", secret}, {"base", peer.base() + prefix}});
        run_make_reachable(sender(), "https://job.example", false);
        const auto msgs = drain();
        ASSERT_EQ(msgs.size(), 1u);
        const JobReport* r = closing_report(msgs);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->text.rfind("Could not make reachable: ", 0), 0u) << r->text;
        EXPECT_GT(r->text.size(), std::string("Could not make reachable: ").size()) << "the error's text follows";
        EXPECT_EQ(r->status, r->text);
        EXPECT_EQ(r->base, peer.base() + prefix);
    }
}

// A reply that does not parse is reported by the parser's position and
// reason only: the library quotes the bytes it was reading, and those are
// the session claim or the pair token. Neither the report (text and
// status) nor any log line holds a piece of them.
TEST_F(HostingTest, UnreadableRepliesNeverQuoteTheirBytes) {
    test::ScriptedPeer peer;
    const std::string claim = "CLAIMzq7secret";
    const std::string token = "TOKENzq7secret-0123456789";
    const struct {
        std::string name;
        std::string body;
    } cases[] = {
        {"literal", R"({"ok":true,"code":"K1","claim":)" + claim},
        {"unclosed", R"({"ok":true,"code":"K1","claim":")" + claim},
        {"escape", R"({"ok":true,"claim":")" + claim + R"(\u12)"},
        {"control", "{\"ok\":true,\"claim\":\"" + claim + "\x01\"}"},
        {"overflow", R"({"ok":true,"claim":")" + claim + R"(","n":1e99999})"},
        {"trailing", R"({"ok":true} )" + claim},
    };
    for (const auto& c : cases) {
        peer.reply("POST", "/" + c.name + kResume, 200, c.body, "text/plain");
        peer.reply("POST", "/" + c.name + "/api/tarko/public/host-pair/start", 200,
                   std::string(R"({"ok":true,"pair_id":"p1","pair_token":)") + token + c.body.substr(1), "text/plain");
    }
    ASSERT_TRUE(peer.start());

    std::error_code size_error;
    const std::uintmax_t log_start = fs::file_size(gui_log_path(), size_error);
    set_gui_log_enabled(true);
    const std::string secret = "secret-0123456789";
    std::vector<std::string> texts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = peer.base() + "/" + c.name;
        store_link({{"device_id", "device-0001"}, {"device_secret", secret}, {"base", base}});
        run_make_reachable(sender(), base, false);
        run_sign_in(sender(), base, SignInTiming{std::chrono::milliseconds(1), std::chrono::milliseconds(1)});
        const auto msgs = drain();
        ASSERT_EQ(msgs.size(), 2u);
        for (const JobMsg& m : msgs) {
            const auto* r = std::get_if<JobReport>(&m);
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(r->text.rfind("Could not make reachable: parse error", 0) == 0 ||
                        r->text.rfind("Pair start error: parse error", 0) == 0 ||
                        r->text.rfind("Could not make reachable: number overflow", 0) == 0 ||
                        r->text.rfind("Pair start error: number overflow", 0) == 0)
                << r->text;
            EXPECT_EQ(r->status, r->text);
            texts.push_back(r->text);
        }
    }
    set_gui_log_enabled(false);
    texts.push_back(test::read_file(gui_log_path()).substr(size_error ? 0 : log_start));
    for (const std::string& text : texts) {
        for (const std::string& piece : {std::string("zq7"), std::string("CLAIM"), std::string("TOKEN")}) {
            EXPECT_EQ(text.find(piece), std::string::npos) << text;
        }
        EXPECT_EQ(text.find("last read"), std::string::npos) << text;
    }
    // The position and the reason stay.
    EXPECT_EQ(texts[0],
              "Could not make reachable: parse error at line 1, column 32: syntax error while parsing value - "
              "invalid literal");
}

TEST_F(HostingTest, GoLiveRefusalsBeforeAnyRequestReportTheJobBase) {
    test::ScriptedPeer peer;
    peer.reply("POST", kResume, 200, R"({"ok":"true"})");
    ASSERT_TRUE(peer.start());
    const std::string jb = peer.base();
    const std::string id = "device-0001", secret = "secret-0123456789";

    run_make_reachable(sender(), jb + "/", false);
    EXPECT_EQ(drain(), (std::vector<JobMsg>{report("Not signed in", "Not signed in", jb)})) << "no link";

    const std::string refused =
        "Could not make reachable: refused service base http://svc.example" + kDash + "only https or loopback http";
    store_link({{"device_id", id}, {"device_secret", secret}, {"base", "http://svc.example"}});
    run_make_reachable(sender(), jb, false);
    EXPECT_EQ(drain(), (std::vector<JobMsg>{report(refused, refused, jb)}));
    EXPECT_TRUE(peer.seen().empty());

    // An empty stored base counts as absent: the request goes to the job base.
    store_link({{"device_id", id}, {"device_secret", secret}, {"base", ""}});
    run_make_reachable(sender(), jb, false);
    const std::string text = "Could not make reachable: resume failed" + kDash + "sign in again";
    EXPECT_EQ(drain(), (std::vector<JobMsg>{report(text, text, jb)}));
    EXPECT_EQ(peer.seen(kResume).size(), 1u);

    // The streamer cannot be written: the unpack's error, with the job base.
    fs::remove(data_dir() / "VornaAgent.exe");
    test::write_file(data_dir() / "VornaAgent.exe" / "inside", "x");
    run_make_reachable(sender(), jb, false);
    const auto msgs = drain();
    ASSERT_EQ(msgs.size(), 1u);
    const JobReport* r = closing_report(msgs);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text.rfind("write ", 0), 0u) << r->text;
    EXPECT_EQ(r->base, jb);
    EXPECT_EQ(peer.seen(kResume).size(), 1u);
}

TEST_F(HostingTest, GoLiveOfAnyStatusWithoutViewerLinkOrBase) {
    VORNA_POSIX_ONLY("reads the streamer's command line from /proc");
    test::ScriptedPeer peer;
    peer.reply("POST", kResume, 500,
               R"({"ok":true,"code":"K9","claim":"C9","viewer_url":"","username":"Bo","user_id":""})");
    ASSERT_TRUE(peer.start());
    store_link({{"device_id", "device-0001"},
                {"device_secret", "secret-0123456789"},
                {"base", peer.base()},
                {"username", "Ann"},
                {"user_id", "4194304"},
                {"extra", 7}});

    run_make_reachable(sender(), "https://job.example", false);

    SessionStats live;
    live.code = "K9";
    live.viewer_url = peer.base() + "/?code=K9";
    live.live = true;
    const auto msgs = drain();
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0], JobMsg(live));
    EXPECT_EQ(msgs[1], JobMsg(live));
    const JobReport* r = closing_report(msgs);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->text.find("Reachable" + kDot + "agent started (K9)"), std::string::npos) << r->text;
    EXPECT_EQ(r->base, peer.base());

    const json stored = link_file();
    EXPECT_EQ(stored.value("viewer_url", ""), peer.base() + "/?code=K9");
    EXPECT_EQ(stored.value("username", ""), "Bo");
    EXPECT_EQ(stored.value("user_id", ""), "4194304") << "an empty reply value changes nothing";
    EXPECT_EQ(stored.value("extra", 0), 7) << "keys the program does not know are kept";

    const ProcessId pid = started_streamer();
    const std::vector<std::string> argv = test::process_argv(pid);
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
              (std::vector<std::string>{"--daemon", "--base", peer.base(), "--claim", "C9", "K9"}));
}

TEST_F(HostingTest, StreamerThatCannotStartSendsNoStatistics) {
    VORNA_POSIX_ONLY("a file held open for writing cannot be executed on Linux");
    test::ScriptedPeer peer;
    peer.reply("POST", kResume, 200, R"({"ok":true,"code":"K5","claim":"C5"})");
    ASSERT_TRUE(peer.start());
    store_link({{"device_id", "device-0001"}, {"device_secret", "secret-0123456789"}, {"base", peer.base()}});

    // The right bytes, so the unpack leaves the file alone, but held open
    // for writing: starting it fails with "Text file busy".
    test::write_file(data_dir() / "VornaAgent.exe", embedded_streamer_exe());
    std::ofstream busy(data_dir() / "VornaAgent.exe", std::ios::binary | std::ios::app);
    ASSERT_TRUE(busy.is_open());

    run_make_reachable(sender(), "https://job.example", false);

    const auto msgs = drain();
    ASSERT_EQ(msgs.size(), 1u) << "no statistics";
    const JobReport* r = closing_report(msgs);
    ASSERT_NE(r, nullptr);
    const std::string head = "unpacked input helper" + kDot + "Session ready but streamer failed" + kDot +
                             "agent start failed: ";
    EXPECT_EQ(r->text.rfind(head, 0), 0u) << r->text;
    EXPECT_EQ(r->status, r->text);
    EXPECT_EQ(r->base, peer.base());
    const json stored = link_file();
    EXPECT_EQ(stored.value("active_code", ""), "K5") << "the code is stored before the streamer starts";
    EXPECT_EQ(stored.value("viewer_url", ""), peer.base() + "/?code=K5");
}

TEST_F(HostingTest, GoLiveAfterAnUnlinkStartsNothing) {
    VORNA_POSIX_ONLY("looks for the development streamer in /proc");
    const std::string unlinked = "Could not make reachable: link was unlinked" + kDash + "not saved";
    test::ScriptedPeer peer;
    peer.reply("POST", kResume, 200, R"({"ok":true,"code":"K7","claim":"C7"})");
    ASSERT_TRUE(peer.start());
    const json fields = {{"device_id", "device-0001"}, {"device_secret", "secret-0123456789"}, {"base", peer.base()}};

    // The PC was unlinked (and linked again) after the job started: its save
    // is refused, and it ends there, before the streamer starts.
    store_link(fields);
    const JobSender before = sender();
    advance_link_generation();
    run_make_reachable(before.clone(), peer.base(), false);
    EXPECT_EQ(drain(), (std::vector<JobMsg>{report(unlinked, unlinked, peer.base())}));
    EXPECT_FALSE(link_file().contains("active_code")) << "nothing written back";
    EXPECT_FALSE(fs::exists(service_dir() / "agent.pid"));
    EXPECT_FALSE(agent_probe()) << "no streamer started";

    // The unlink comes while the streamer starts (after the first save): the
    // streamer the job started is stopped again, and the job reports the unlink.
    store_link(fields);
    const JobSender during = sender();
    std::thread job([&] { run_make_reachable(during.clone(), peer.base(), false); });
    EXPECT_TRUE(test::eventually([&] { return link_file().value("active_code", "") == "K7"; }));
    advance_link_generation();
    job.join();
    EXPECT_EQ(drain(), (std::vector<JobMsg>{report(unlinked, unlinked, peer.base())}));
    EXPECT_TRUE(test::eventually([] { return !agent_probe(); })) << "the streamer is stopped";
}

TEST_F(HostingTest, EndSessionStopsAndForgetsTheSession) {
    const test::LinkedDevice device = link_device("Ann");
    const json session = resume_at_dev(device);
    json fields = link_file();
    fields["active_code"] = session.value("code", "");
    fields["viewer_url"] = session.value("viewer_url", "");
    store_link(fields);
    ASSERT_EQ(dev().state()["devices"][0].value("session_code", ""), session.value("code", ""));

    run_end_session(sender(), dev().base_url() + "/");

    EXPECT_EQ(drain(), (std::vector<JobMsg>{SessionStats{}, report("Session ended", "Session ended", std::nullopt)}));
    EXPECT_EQ(dev().state()["devices"][0].value("session_code", "?"), "") << "the service ended the session";
    const json stored = link_file();
    EXPECT_FALSE(stored.contains("active_code"));
    EXPECT_FALSE(stored.contains("viewer_url"));
    EXPECT_EQ(stored.value("device_id", ""), device.device_id);
    EXPECT_EQ(test::read_file(empty_stop_flag_path()).rfind("end-session v0.5.63 unix=", 0), 0u);
}

TEST_F(HostingTest, EndSessionWithoutLinkOrWithARefusedBaseSendsNoRequest) {
    test::ScriptedPeer peer;
    peer.reply("POST", kEndSession, 200, "{}");
    ASSERT_TRUE(peer.start());
    fs::create_directories(data_dir());

    run_end_session(sender(), peer.base());
    EXPECT_EQ(drain(), (std::vector<JobMsg>{SessionStats{}, report("Session ended", "Session ended", std::nullopt)}));

    store_link({{"device_id", "device-0001"},
                {"device_secret", "secret-0123456789"},
                {"base", "http://svc.example"},
                {"active_code", "K1"}});
    run_end_session(sender(), peer.base());
    EXPECT_EQ(drain(), (std::vector<JobMsg>{SessionStats{}, report("Session ended", "Session ended", std::nullopt)}));
    EXPECT_FALSE(link_file().contains("active_code"));
    EXPECT_TRUE(peer.seen().empty());
}

TEST_F(HostingTest, StopOfAnUnlinkedPcIsLogged) {
    fs::create_directories(data_dir());
    set_gui_log_enabled(true);
    stop_unlinked_agent();
    set_gui_log_enabled(false);
    EXPECT_NE(test::read_file(gui_log_path()).find("] startup: not linked \xE2\x80\x94 stopping any leftover agent\n"),
              std::string::npos);
    EXPECT_EQ(test::read_file(empty_stop_flag_path()).rfind("gui-exit v0.5.63 unix=", 0), 0u);
}

// The development streamer written to a folder and started there (through
// setpriv as another user when `as_user` is given), as the watch would see it.
Result<ProcessId> start_streamer_copy(const fs::path& exe, std::optional<std::uint32_t> as_user = std::nullopt) {
    fs::create_directories(exe.parent_path());
    test::write_file(exe, embedded_streamer_exe());
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    Command cmd;
    cmd.program = exe;
    cmd.args = {"--daemon", "--base", "http://127.0.0.1:1", "--claim", "C", "K"};
    if (as_user) {
        const std::string id = std::to_string(*as_user);
        cmd.args.insert(cmd.args.begin(), {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", exe.string()});
        cmd.program = "/usr/bin/setpriv";
    }
    return spawn_detached(cmd);
}

TEST_F(HostingTest, AgentWatchProbeFollowsTheStreamer) {
    VORNA_POSIX_ONLY("starts the development streamer under a legacy image name");
    auto pid = start_streamer_copy(data_dir() / "TarkoAgent-keepalive.exe");
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_TRUE(test::eventually([] { return agent_probe(); }));
    EXPECT_TRUE(agent_seen());

    ASSERT_TRUE(terminate_process(*pid));
    ASSERT_TRUE(test::eventually([&] { return !process_alive(*pid); }));
    set_agent_running(true);  // the window raised it in between
    EXPECT_FALSE(agent_probe());
    EXPECT_FALSE(agent_seen());
}

// Only this window's streamer counts: not another program's development
// streamer of the same user, nor a streamer another user runs from this
// window's own data folder.
TEST_F(HostingTest, AgentWatchSeesNoStreamerButItsOwn) {
    VORNA_POSIX_ONLY("starts development streamers from chosen folders");
    const auto running_as = [](ProcessId pid, std::optional<std::uint32_t> owner) {
        return test::eventually([&] {
            for (const ProcessEntry& p : list_processes()) {
                if (p.pid == pid && p.image_name == "VornaAgent.exe" && (!owner || p.owner == owner)) return true;
            }
            return false;
        });
    };
    auto other_program = start_streamer_copy(root() / "build" / "VornaAgent.exe");
    ASSERT_TRUE(other_program) << other_program.error();
    ASSERT_TRUE(running_as(*other_program, std::nullopt));
    EXPECT_FALSE(agent_probe()) << "another program's streamer";
    ASSERT_TRUE(terminate_process(*other_program));
    ASSERT_TRUE(test::eventually([&] { return !process_alive(*other_program); }));

    if (current_process_owner() == 0 && fs::exists("/usr/bin/setpriv")) {
        // The other user must reach the file: every folder down to it opens for them.
        for (fs::path dir = data_dir(); dir != root().parent_path() && dir.has_relative_path();
             dir = dir.parent_path()) {
            fs::create_directories(dir);
            fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add);
        }
        constexpr std::uint32_t kNobody = 65534;
        auto other_user = start_streamer_copy(data_dir() / "VornaAgent.exe", kNobody);
        ASSERT_TRUE(other_user) << other_user.error();
        ASSERT_TRUE(running_as(*other_user, kNobody));
        EXPECT_FALSE(agent_probe()) << "another user's streamer, from this window's data folder";
        ASSERT_TRUE(terminate_process(*other_user));
        ASSERT_TRUE(test::eventually([&] { return !process_alive(*other_user); }));
    }

    auto ours = start_streamer_copy(data_dir() / "VornaAgent.exe");
    ASSERT_TRUE(ours) << ours.error();
    EXPECT_TRUE(test::eventually([] { return agent_probe(); })) << "this window's streamer";
}

}  // namespace
}  // namespace vorna
