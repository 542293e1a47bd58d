// The job bodies' pure rules: service bases, the streamer name test, the
// session-status reply, invite minutes, the pairing id escape, avatars and
// the account header. No peer, no files beyond the link fixtures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "jobs/agent_watch.h"
#include "jobs/bases.h"
#include "jobs/invites.h"
#include "jobs/profile.h"
#include "procs/system_tools.h"
#include "service/api.h"
#include "service/base_resolution.h"
#include "store/device_link.h"
#include "store/log.h"
#include "support/test_env.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

TEST(JobBases, JobBaseTrimsBlanksAndEverySlashElseTheBuiltInBase) {
    EXPECT_EQ(job_base("  http://127.0.0.1:8085///  "), "http://127.0.0.1:8085");
    EXPECT_EQ(job_base("https://svc.example/api/"), "https://svc.example/api");
    EXPECT_EQ(job_base(""), builtin_service_base());
    EXPECT_EQ(job_base(" \t/// "), builtin_service_base());
}

TEST(JobBases, OnlyHttpsOrLoopbackHttpIsAllowed) {
    const struct {
        const char* base;
        bool allowed;
    } cases[] = {
        {"https://svc.example", true},
        {"HTTPS://Svc.Example:8443/root", true},
        {"https://10.0.0.5", true},
        {"http://127.0.0.1:8085", true},
        {"http://LOCALHOST:9", true},
        {"http://[::1]:8085/x", true},
        {"Http://127.0.0.1", true},
        {"http://svc.example", false},
        {"http://10.0.0.5:8085", false},
        {"http://127.0.0.2", false},
        {"http://127.0.0.1.evil.example", false},
        {"http://127.0.0.1@evil.example", false},
        {"http://evil.example\\@127.0.0.1", false},
        {"http://user@127.0.0.1", false},
        {"https://user:pw@svc.example", false},
        {"https://user@svc.example/root", false},
        {"https://svc.example@other.example", false},
        {"HTTPS://:pw@svc.example", false},
        {"https://svc.example/a@b", true},
        {"https://svc.example?x=a@b", true},
        {"https://", false},
        {"https:///path", false},
        {"ftp://127.0.0.1", false},
        {"file:///C:/Windows/notepad.exe", false},
        {"\\\\server\\share\\page.html", false},
        {"C:\\Windows\\System32\\calc.exe", false},
        {"-flag", false},
        {"", false},
        {" https://svc.example", false},
        {"https://svc.example/a b", false},
        {"https://svc.example/\n", false},
        {"javascript:alert(1)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_allowed_base(c.base), c.allowed) << c.base;
}

TEST(JobBases, CheckedBaseNamesTheRefusedBase) {
    auto ok = checked_base("https://svc.example");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "https://svc.example");
    auto refused = checked_base("http://svc.example");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "refused service base http://svc.example \xE2\x80\x94 only https or loopback http");
}

// A refused base is named by its scheme and host as the URL parser reads
// them, a user part (a password, as often as not) as "***@", and a text it
// cannot read as "(unreadable URL)": neither the refusal's text nor its log
// line repeats the password, whatever it holds, and a host is never lost.
TEST(JobBases, RefusedBaseNeverShowsItsUserInfo) {
    const bool was_on = gui_log_on();
    set_gui_log_enabled(true);
    std::error_code ec;
    const std::uintmax_t start = std::filesystem::file_size(gui_log_path(), ec);
    const struct {
        const char* base;
        const char* shown;
    } cases[] = {
        {"https://user:hunter2pw@svc.example/root", "https://***@svc.example"},
        {"http://hunter2pw@127.0.0.1:8085", "http://***@127.0.0.1:8085"},
        {"https://a:hunter2pw@b@svc.example:8443", "https://***@svc.example:8443"},
        {"HTTPS://user:hunter2pw@Svc.Example", "HTTPS://***@Svc.Example"},
        {"https://user:sec/ret9@svc.example", "(unreadable URL)"},
        {"https://user:sec?ret9@svc.example/root", "(unreadable URL)"},
        {"https://user:sec#ret9@svc.example:8443", "(unreadable URL)"},
        {"https:/ann:hunter2pw@svc.example", "(unreadable URL)"},
        {"https:\\\\ann:hunter2pw@svc.example", "(unreadable URL)"},
        {"ann:hunter2pw@svc.example", "(unreadable URL)"},
        {"http://svc.example/u/@ann:hunter2pw/avatar", "http://svc.example"},
        {"http://svc.example/a", "http://svc.example"},
    };
    for (const auto& c : cases) {
        auto refused = checked_base(c.base);
        ASSERT_FALSE(refused) << c.base;
        EXPECT_EQ(refused.error(),
                  "refused service base " + std::string(c.shown) + " \xE2\x80\x94 only https or loopback http");
    }
    set_gui_log_enabled(was_on);
    std::ifstream in(gui_log_path(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(ec ? 0 : start));
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("refused service base https://***@svc.example:8443 "), std::string::npos) << logged;
    EXPECT_NE(logged.find("refused service base (unreadable URL) "), std::string::npos) << logged;
    EXPECT_NE(logged.find("refused service base http://svc.example \xE2\x80\x94"), std::string::npos) << logged;
    for (const char* piece : {"hunter2pw", "sec", "ret9"}) {
        EXPECT_EQ(logged.find(piece), std::string::npos) << piece << " in " << logged;
    }
}

TEST(JobBases, RequestBaseIsTheStoredBaseUnlessEmptyOrNotText) {
    const std::string jb = "https://job.example";
    EXPECT_EQ(request_base(DeviceLink(json{{"base", "https://link.example//"}}), jb), "https://link.example");
    EXPECT_EQ(request_base(DeviceLink(json{{"base", " https://link.example "}}), jb), " https://link.example ")
        << "only slashes are removed";
    EXPECT_EQ(request_base(DeviceLink(json{{"base", ""}}), jb), jb) << "an empty stored base counts as absent";
    EXPECT_EQ(request_base(DeviceLink(json{{"base", "///"}}), jb), jb);
    EXPECT_EQ(request_base(DeviceLink(json{{"base", 5}}), jb), jb);
    EXPECT_EQ(request_base(DeviceLink(json::object()), jb), jb);
}

TEST(AgentWatchRules, StreamerNameTest) {
    for (std::string_view name : AGENT_IMAGE_NAMES) EXPECT_TRUE(is_streamer_image_name(name)) << name;
    EXPECT_TRUE(is_streamer_image_name("TarkoAgent-keepalive.exe"));
    EXPECT_TRUE(is_streamer_image_name("VORNAAGENT"));
    EXPECT_FALSE(is_streamer_image_name("VornaHost.exe"));
    EXPECT_FALSE(is_streamer_image_name("VornaInputHelper.exe"));
    EXPECT_FALSE(is_streamer_image_name("VornaAgentHost.exe")) << "contains both vornaagent and host";
    EXPECT_FALSE(is_streamer_image_name("VornaLink-VornaAgent.exe"));
    EXPECT_FALSE(is_streamer_image_name("tarkoagentinput"));
    EXPECT_FALSE(is_streamer_image_name("Vorna-Agent.exe"));
    EXPECT_FALSE(is_streamer_image_name(""));
}

// Only this window's streamer counts: one of this desktop session and user
// (on POSIX also from the data folder). Another person's streamer on the
// same PC, or another program's development streamer, is not it.
TEST(AgentWatchRules, OnlyAStreamerOfThisSessionAndUserCounts) {
    test::TempDir tmp;
    const fs::path data = tmp / "Quorvex" / "VornaLink";
    fs::create_directories(data);
    const fs::path real = fs::weakly_canonical(data);  // as the system names a running executable
    const std::uint32_t ours = current_process_owner();
    const bool posix = !test::is_windows();
    const auto entry = [](std::string name, std::optional<std::uint32_t> owner, fs::path exe) {
        ProcessEntry e;
        e.pid = 4242;
        e.image_name = std::move(name);
        e.owner = owner;
        e.executable = std::move(exe);
        return e;
    };
    const struct Case {
        const char* what;
        ProcessEntry process;
        bool seen;
    } cases[] = {
        {"ours", entry("VornaAgent.exe", ours, real / "VornaAgent.exe"), true},
        {"ours, a legacy name", entry("TarkoAgent.exe", ours, real / "TarkoAgent.exe"), true},
        {"another session or user", entry("VornaAgent.exe", ours + 1, real / "VornaAgent.exe"), false},
        {"one the system tells nothing of", entry("VornaAgent.exe", std::nullopt, real / "VornaAgent.exe"), false},
        {"ours, but no streamer", entry("VornaHost.exe", ours, real / "VornaHost.exe"), false},
        // Only POSIX tells programs of one user apart by their folder.
        {"another program's, beside the data folder",
         entry("VornaAgent.exe", ours, real.parent_path() / "VornaLink2" / "VornaAgent.exe"), !posix},
        {"another program's, elsewhere", entry("VornaAgent.exe", ours, tmp.path() / "build" / "VornaAgent.exe"),
         !posix},
        {"one whose executable is unknown", entry("VornaAgent.exe", ours, fs::path()), !posix},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(streamer_in_snapshot({c.process}, data), c.seen) << c.what;
    }
    // Another user's streamer listed first does not hide ours.
    EXPECT_TRUE(streamer_in_snapshot({cases[2].process, cases[0].process}, data));
    EXPECT_FALSE(streamer_in_snapshot({}, data));
}

TEST(SessionStatusReply, OkMustBeTrue) {
    for (const char* body : {R"({"ok":false,"live":true})", R"({"ok":"true","live":true})", R"({"live":true})",
                             R"([true])", R"("ok")", "null"}) {
        EXPECT_FALSE(parse_session_stats(json::parse(body)).has_value()) << body;
    }
}

TEST(SessionStatusReply, OkAloneGivesEmptyStats) {
    auto s = parse_session_stats(json::parse(R"({"ok":true})"));
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, SessionStats{});
}

TEST(SessionStatusReply, FieldsPeopleAndCounts) {
    auto s = parse_session_stats(json::parse(R"({
        "ok": true, "live": true, "code": "K7", "viewer_url": "https://v.example/?code=K7",
        "people": [
            {"user_id": "u1", "username": "Ann", "avatar_url": "https://a/1.png"},
            {"username": "no id"},
            {"user_id": "", "username": "empty id"},
            "not an object",
            {"user_id": "u2", "username": ""},
            {"user_id": "u3", "username": 7, "avatar_url": 8},
            {"user_id": 4, "username": "numeric id"}
        ],
        "current_viewers": 3, "total_viewers": 4294967301, "peak_viewers": 9
    })"));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->live);
    EXPECT_EQ(s->code, "K7");
    EXPECT_EQ(s->viewer_url, "https://v.example/?code=K7");
    const std::vector<ViewerInfo> viewers{{"u1", "Ann", "https://a/1.png"}, {"u2", "", ""}, {"u3", "Viewer", ""}};
    EXPECT_EQ(s->viewers, viewers);
    EXPECT_EQ(s->current, 3u);
    EXPECT_EQ(s->total, 5u) << "2^32 + 5 keeps its low 32 bits";
    EXPECT_EQ(s->peak, 9u);
}

TEST(SessionStatusReply, CountsThatAreNotNonNegativeIntegersGiveZero) {
    for (const char* v : {"3.0", "-1", "1e2", "\"3\"", "true", "null", "[1]", "18446744073709551616"}) {
        const json reply = json::parse(std::string(R"({"ok":true,"current_viewers":)") + v + "}");
        auto s = parse_session_stats(reply);
        ASSERT_TRUE(s) << v;
        EXPECT_EQ(s->current, 0u) << v;
    }
    auto big = parse_session_stats(json::parse(R"({"ok":true,"peak_viewers":18446744073709551615})"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->peak, 0xFFFFFFFFu);
}

TEST(SessionStatusReply, LiveCodeAndLinkOnlyWithTheirTypes) {
    auto s = parse_session_stats(json::parse(R"({"ok":true,"live":"yes","code":5,"viewer_url":null})"));
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->live);
    EXPECT_EQ(s->code, "");
    EXPECT_EQ(s->viewer_url, "");
}

TEST(InviteMinutes, RoundedHalfAwayFromZeroAtLeastOne) {
    const struct {
        const char* value;
        std::int64_t minutes;
    } cases[] = {
        {"1800", 30}, {"90", 2},     {"89", 1},     {"20", 1},     {"-600", 1}, {"0", 1},
        {"149", 2},   {"150", 3},    {"89.9", 1},   {"90.0", 2},   {"-90", 1},  {"\"1800\"", 30},
        {"null", 30}, {"true", 30},  {"[1800]", 30},
        {"9223372036854775807", 153722867280912930},
        {"18446744073709551615", 153722867280912930},
        {"1e300", 153722867280912930},
        {"-1e300", 1},
        {"-9223372036854775808", 1},
        {"-9.3e18", 1},
        {"-5.6e20", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(invite_minutes(json::parse(c.value)), c.minutes) << c.value;
}

// Values no JSON text gives, but a number value can hold: each is held
// within the signed 64-bit range before it is converted (the jobs' test
// program checks every such conversion at run time).
TEST(InviteMinutes, NonFiniteNumbersAreHeldOrDefaulted) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(invite_minutes(json(inf)), 153722867280912930);
    EXPECT_EQ(invite_minutes(json(-inf)), 1);
    EXPECT_EQ(invite_minutes(json(std::numeric_limits<double>::quiet_NaN())), 30);
    EXPECT_EQ(invite_minutes(json(-std::numeric_limits<double>::max())), 1);
}

TEST(PairingId, PlusAndSlashAreEscapedNothingElse) {
    EXPECT_EQ(escape_query_token("a+b/c="), "a%2Bb%2Fc=");
    EXPECT_EQ(escape_query_token("%2B &?"), "%2B &?");
    EXPECT_EQ(pair_status_url("http://127.0.0.1:8085///", "a+b/c="),
              "http://127.0.0.1:8085/api/tarko/public/host-pair/status?id=a%2Bb%2Fc=");
}

TEST(Avatars, PlaceholderTest) {
    EXPECT_TRUE(is_placeholder_avatar(""));
    EXPECT_TRUE(is_placeholder_avatar(default_avatar_url("4194304")));
    EXPECT_TRUE(is_placeholder_avatar("HTTPS://CDN.DISCORDAPP.COM/EMBED/AVATARS/3.PNG"));
    EXPECT_FALSE(is_placeholder_avatar(" "));
    EXPECT_FALSE(is_placeholder_avatar("https://cdn.discordapp.com/avatars/1/abc.png"));
    EXPECT_FALSE(is_placeholder_avatar("http://127.0.0.1:8085/avatars/1.png"));
}

TEST(Avatars, DownloadUrlNormalisation) {
    const std::string cdn = "https://cdn.discordapp.com";
    EXPECT_EQ(normalize_avatar_url(cdn + "/avatars/1/a.gif?x=1"), cdn + "/avatars/1/a.png?x=1&size=128");
    EXPECT_EQ(normalize_avatar_url(cdn + "/avatars/1/a.gif.gif"), cdn + "/avatars/1/a.png.png?size=128");
    EXPECT_EQ(normalize_avatar_url(cdn + "/avatars/1/a.png?size=64"), cdn + "/avatars/1/a.png?size=64");
    EXPECT_EQ(normalize_avatar_url(cdn + "/embed/avatars/1.gif"), cdn + "/embed/avatars/1.gif?size=128")
        << "only /avatars/ paths turn .gif into .png";
    EXPECT_EQ(normalize_avatar_url("https://CDN.DISCORDAPP.COM/avatars/1/a.gif"),
              "https://CDN.DISCORDAPP.COM/avatars/1/a.gif")
        << "the host tests are case-sensitive";
    EXPECT_EQ(normalize_avatar_url("https://img.example/a.gif"), "https://img.example/a.gif");
}

TEST(AccountHeader, FromTheStoredLink) {
    const std::string id = "device-01", secret = "0123456789abcdef";
    EXPECT_EQ(account_header_from_link(std::nullopt).loaded, false);

    AccountHeader named = account_header_from_link(DeviceLink(
        json{{"device_id", id}, {"device_secret", secret}, {"username", "  Ann  "}, {"avatar_url", " https://a/x.png "}}));
    EXPECT_TRUE(named.loaded && named.signed_in);
    EXPECT_EQ(named.display_name, "Ann");
    EXPECT_EQ(named.avatar_url, "https://a/x.png");

    // Names longer than a short string's inline room come through whole.
    for (const char* name : {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2",
                             "Anneliese Marie-Christin Oberholzer"}) {
        AccountHeader long_name = account_header_from_link(
            DeviceLink(json{{"device_id", id}, {"device_secret", secret}, {"username", std::string(" ") + name + " "}}));
        EXPECT_EQ(long_name.display_name, name);
    }

    AccountHeader blank = account_header_from_link(
        DeviceLink(json{{"device_id", id}, {"device_secret", secret}, {"username", "   "}, {"user_id", "4194304"}}));
    EXPECT_TRUE(blank.signed_in);
    EXPECT_EQ(blank.display_name, "Account");
    EXPECT_EQ(blank.avatar_url, default_avatar_url("4194304"));

    AccountHeader no_avatar =
        account_header_from_link(DeviceLink(json{{"device_id", id}, {"device_secret", secret}, {"user_id", ""}}));
    EXPECT_EQ(no_avatar.avatar_url, "");

    for (const json& fields : {json{{"device_id", id}, {"device_secret", "0123456789abcde"}, {"username", "Ann"}},
                               json{{"device_id", "device0"}, {"device_secret", secret}},
                               json{{"device_id", id}, {"device_secret", 12345678901234567}}}) {
        AccountHeader h = account_header_from_link(DeviceLink(fields));
        EXPECT_TRUE(h.loaded) << fields;
        EXPECT_FALSE(h.signed_in) << fields;
        EXPECT_EQ(h.display_name, "") << fields;
        EXPECT_EQ(h.avatar_url, "") << fields;
    }
}

}  // namespace
}  // namespace vorna
