#include <gtest/gtest.h>

#include <mutex>

#include "platform/env.h"
#include "platform/hash.h"
#include "procs/self_run.h"
#include "service/api.h"
#include "service/base_resolution.h"
#include "service/text_rules.h"
#include "service_fixture.h"

namespace vorna {
namespace {

using test::LogCapture;
using test::LoopbackServer;
using test::ServiceTest;

const std::string kBuiltin(builtin_service_base());

TEST(PushBaseCandidate, TrimsSlashesAndSkipsDuplicates) {
    std::vector<std::string> list;
    push_base_candidate(list, "  http://127.0.0.1:8085///\t");
    push_base_candidate(list, "http://127.0.0.1:8085");
    push_base_candidate(list, "\xE3\x80\x80http://a.example/\xC2\xA0");  // Unicode white space
    push_base_candidate(list, "   ");
    push_base_candidate(list, "///");
    push_base_candidate(list, "");
    push_base_candidate(list, "HTTP://A.EXAMPLE");  // byte-exact comparison
    EXPECT_EQ(list, (std::vector<std::string>{"http://127.0.0.1:8085", "http://a.example", "HTTP://A.EXAMPLE"}));
}

class Candidates : public ServiceTest {};

TEST_F(Candidates, OrderAndDevelopmentFallback) {
    EXPECT_EQ(service_base_candidates(kBuiltin + "/"), std::vector<std::string>{kBuiltin});
    set_dev_fallback_enabled(true);
    EXPECT_EQ(service_base_candidates(kBuiltin), (std::vector<std::string>{kBuiltin, "http://127.0.0.1:8085"}));

    env_.set("TARKO_BASE_URL", "http://127.0.0.1:8085/");
    env_.set("VORNA_BASE_URL", " / ");
    env_.set("QUORVEX_VORNA_URL", "https://q.example");
    EXPECT_EQ(service_base_candidates("https://window.example//"),
              (std::vector<std::string>{"http://127.0.0.1:8085", "https://q.example", "https://window.example", kBuiltin}));

    set_dev_fallback_enabled(false);
    env_.set("VORNA_BASE_URL", "https://v.example");
    EXPECT_EQ(service_base_candidates(""),
              (std::vector<std::string>{"http://127.0.0.1:8085", "https://v.example", "https://q.example", kBuiltin}));
}

TEST_F(Candidates, DevelopmentFallbackSettingInTheEnvironment) {
    struct Case {
        const char* value;  // nullptr: unset
        bool on;
    } cases[] = {
        {nullptr, false}, {"", false},    {"0", false},   {"false", false}, {"yes", false}, {" 1", false},
        {"1", true},      {"true", true}, {"TRUE", true}, {"tRuE", true},
    };
    for (const Case& c : cases) {
        if (c.value) {
            env_.set(std::string(DEV_FALLBACK_ENV), c.value);
        } else {
            env_.unset(std::string(DEV_FALLBACK_ENV));
        }
        EXPECT_EQ(dev_fallback_from_env(), c.on) << (c.value ? c.value : "unset");
    }
    env_.set_not_unicode(std::string(DEV_FALLBACK_ENV), "1");
    EXPECT_FALSE(dev_fallback_from_env());
}

// Run by the test below in a fresh process, whose first look at the setting
// reads the environment.
TEST(DevFallbackChild, DISABLED_FirstUseReadsTheEnvironment) {
    const auto want = env_usable("VORNA_TEST_WANT_DEV_FALLBACK");
    if (!want) GTEST_SKIP() << "run by DevelopmentFallback.ADeveloperTurnsItOnThroughTheEnvironment only";
    EXPECT_EQ(dev_fallback_enabled(), *want == "1");
    EXPECT_EQ(service_base_candidates(kBuiltin).back(), *want == "1" ? "http://127.0.0.1:8085" : kBuiltin);
}

TEST(DevelopmentFallback, ADeveloperTurnsItOnThroughTheEnvironment) {
    for (const char* value : {"1", "0"}) {
        test::EnvGuard env;
        for (auto name : {"TARKO_BASE_URL", "VORNA_BASE_URL", "QUORVEX_VORNA_URL"}) env.unset(name);
        env.set(std::string(DEV_FALLBACK_ENV), value);
        env.set("VORNA_TEST_WANT_DEV_FALLBACK", value);
        auto run = run_to_completion(
            test::self_command(test::self_program(), "DevFallbackChild.DISABLED_FirstUseReadsTheEnvironment"));
        ASSERT_TRUE(run.ok()) << run.error();
        EXPECT_EQ(run->exit_code, 0) << value << ": " << run->stdout_bytes << run->stderr_bytes;
        EXPECT_NE(run->stdout_bytes.find("[  PASSED  ] 1 test"), std::string::npos) << run->stdout_bytes;
    }
}

TEST(VersionUrls, ThirdUrlOnlyForLoopbackText) {
    EXPECT_EQ(agent_version_urls("https://svc.example").size(), 2u);
    EXPECT_EQ(agent_version_urls("http://localhost:9").size(), 3u);
    EXPECT_EQ(agent_version_urls("https://svc.example/127.0.0.1").back(),
              "https://svc.example/127.0.0.1/api/tarko/local/agent-version");
    EXPECT_EQ(agent_version_urls("http://LOCALHOST:9").size(), 2u);  // case-sensitive
}

TEST(VersionRecord, GoodRecords) {
    struct Case {
        const char* body;
        bool ok, available;
        std::optional<std::string> version;
        std::optional<std::uint64_t> bytes;
        bool has_host;
    } cases[] = {
        {R"({"ok":true,"available":false})", true, false, std::nullopt, std::nullopt, false},
        {R"({"ok":false,"available":true,"version":null,"sha256":null,"bytes":null,"host":null})", false, true,
         std::nullopt, std::nullopt, false},
        {R"({"ok":true,"available":true,"version":"","bytes":123,"extra":[1,{"a":2}]})", true, true, "", 123, false},
        {R"({"ok":true,"available":true,"bytes":18446744073709551615})", true, true, std::nullopt,
         18446744073709551615ull, false},
        {R"([true,false,"1.0","ab",5,null])", true, false, "1.0", 5, false},
        {R"({"ok":true,"available":true,"host":{"zzz":1}})", true, true, std::nullopt, std::nullopt, true},
        {R"({"ok":true,"available":true,"host":[null,"0.6.0","aa",null]})", true, true, std::nullopt, std::nullopt,
         true},
        {" \r\n\t{\"ok\":true,\"available\":true} \n", true, true, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto r = parse_version_info(c.body);
        ASSERT_TRUE(r) << c.body;
        EXPECT_EQ(r->ok, c.ok) << c.body;
        EXPECT_EQ(r->available, c.available) << c.body;
        EXPECT_EQ(r->version, c.version) << c.body;
        EXPECT_EQ(r->bytes, c.bytes) << c.body;
        EXPECT_EQ(r->host.has_value(), c.has_host) << c.body;
    }
    auto h = parse_version_info(R"({"ok":true,"available":true,"host":{"zzz":1}})");
    EXPECT_FALSE(h->host->available || h->host->version || h->host->sha256 || h->host->filename);
    auto a = parse_version_info(R"({"ok":true,"available":true,"host":[false,"0.6.0","AB",null]})");
    EXPECT_EQ(a->host->available, false);
    EXPECT_EQ(a->host->version, "0.6.0");
    EXPECT_EQ(a->host->sha256, "AB");
}

TEST(VersionRecord, UnreadableRecords) {
    for (const char* body : {
             R"({"available":true})",
             R"({"ok":true})",
             R"({"ok":"true","available":true})",
             R"({"ok":null,"available":true})",
             R"({"ok":true,"available":true,"bytes":-1})",
             R"({"ok":true,"available":true,"bytes":1.5})",
             R"({"ok":true,"available":true,"bytes":1e3})",
             R"({"ok":true,"available":true,"bytes":18446744073709551616})",
             R"({"ok":true,"available":true,"version":5})",
             R"({"ok":true,"available":true,"sha256":false})",
             R"({"ok":true,"ok":true,"available":true})",
             R"({"ok":true,"available":true,"host":{"version":"1","version":"2"}})",
             R"({"ok":true,"available":true,"host":"x"})",
             R"({"ok":true,"available":true,"host":{"available":"yes"}})",
             R"({"ok":true,"available":true,"host":[null,"0.6.0","aa"]})",
             R"([true,false,"1.0","ab",5])",
             R"([null,false,"1.0","ab",5,null])",
             R"({"ok":true,"available":true} x)",
             R"({"ok":true,"available":true}{})",
             "true",
             "",
             "<html>",
         }) {
        EXPECT_FALSE(parse_version_info(body)) << body;
    }
}

TEST(VersionRecord, DuplicatesCountOnlyAmongTheRecordsFields) {
    for (const char* body : {
             R"({"ok":true,"available":true,"extra":1,"extra":[2]})",
             R"({"ok":true,"available":true,"extra":{"ok":1,"ok":2}})",
             R"({"ok":true,"available":true,"extra":[{"host":1,"host":2}]})",
             R"({"ok":true,"available":true,"host":{"zzz":1,"zzz":2}})",
             R"({"ok":true,"available":true,"host":{"version":"1","more":{"version":1,"version":2}}})",
             R"([true,false,"1.0","ab",5,{"x":1,"x":2}])",
         }) {
        EXPECT_TRUE(parse_version_info(body)) << body;
    }
    for (const char* body : {
             R"({"ok":true,"available":true,"bytes":1,"bytes":1})",
             R"({"ok":true,"available":true,"host":null,"host":null})",
             R"({"ok":true,"available":true,"host":{"filename":"a","filename":"a"}})",
             R"([true,false,"1.0","ab",5,{"version":"1","version":"2"}])",
         }) {
        EXPECT_FALSE(parse_version_info(body)) << body;
    }
}

TEST(VersionRecord, Acceptance) {
    auto rec = [](const char* body) { return version_info_accepted(*parse_version_info(body)); };
    EXPECT_FALSE(rec(R"({"ok":false,"available":false})"));
    EXPECT_FALSE(rec(R"({"ok":false,"available":false,"version":null})"));
    EXPECT_TRUE(rec(R"({"ok":false,"available":false,"version":""})"));
    EXPECT_TRUE(rec(R"({"ok":true,"available":false})"));
    EXPECT_TRUE(rec(R"({"ok":false,"available":true})"));
}

TEST(FailureText, ListsFirstFourTriesAndTheNote) {
    const std::vector<std::string> tried{"https://u1.example", "https://u2.example", "https://u3.example",
                                         "https://u4.example", "https://u5.example"};
    EXPECT_EQ(resolution_failure_text(tried, " No TarkoAgent.exe next to this app."),
              "Cannot reach VornaLink (tried public + fallbacks). Check internet / " + kBuiltin +
                  " \u2014 or set TARKO_BASE_URL. Last tries: https://u1.example \u00B7 https://u2.example \u00B7 "
                  "https://u3.example \u00B7 https://u4.example. No TarkoAgent.exe next to this app.");
    EXPECT_EQ(resolution_failure_text({"http://a.example/x", "http://b.example/y"}, ""),
              "Cannot reach VornaLink (tried public + fallbacks). Check internet / " + kBuiltin +
                  " \u2014 or set TARKO_BASE_URL. Last tries: http://a.example/x \u00B7 http://b.example/y.");
    EXPECT_EQ(local_agent_note(true, std::string(64, 'c')), " Local agent file present (cccccccc\u2026).");
    EXPECT_EQ(local_agent_note(true, std::nullopt), " Local agent file present (\u2026).");
    EXPECT_EQ(local_agent_note(false, std::nullopt), " No TarkoAgent.exe next to this app.");
}

class Resolution : public ServiceTest {
protected:
    Resolution() {
        auto& s = peer_.server();
        s.Get("/api/tarko/public/agent-version", [this](const httplib::Request&, httplib::Response& res) {
            res.status = public_status_;
            res.set_content(public_body_, "application/json");
        });
        s.Get("/api/tarko/agent-version", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"ok":false,"available":false})", "application/json");  // readable, not accepted
        });
        s.Get("/api/tarko/local/agent-version", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"ok":true,"available":true,"version":"0.5.63","sha256":"ab"})", "application/json");
        });
        EXPECT_TRUE(peer_.start());
    }

    ApiClient client() {
        auto c = make_http_client(10);
        EXPECT_TRUE(c) << c.error();
        return std::move(*c);
    }

    LoopbackServer peer_;
    int public_status_ = 404;
    std::string public_body_ = "{}";
};

TEST_F(Resolution, TakesTheFirstAcceptedRecordAndLogs) {
    LogCapture log;
    auto c = client();
    auto r = resolve_service_base(c, peer_.base() + "/");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->base, peer_.base());
    EXPECT_EQ(r->url, peer_.url("/api/tarko/local/agent-version"));
    EXPECT_EQ(r->info.version, "0.5.63");
    EXPECT_TRUE(log.has_line("api " + peer_.url("/api/tarko/public/agent-version") + " HTTP 404 Not Found"))
        << log.text();
    EXPECT_TRUE(log.has_line("api ok " + peer_.url("/api/tarko/local/agent-version"))) << log.text();
    // The readable but unaccepted record moves on without a line.
    EXPECT_EQ(log.text().find(peer_.url("/api/tarko/agent-version")), std::string::npos) << log.text();
}

TEST_F(Resolution, UnreadableRecordIsSkippedSilently) {
    public_status_ = 200;
    public_body_ = R"({"available":true})";
    LogCapture log;
    auto c = client();
    auto r = resolve_service_base(c, peer_.base());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->url, peer_.url("/api/tarko/local/agent-version"));
    EXPECT_EQ(log.text().find(peer_.url("/api/tarko/public/agent-version")), std::string::npos) << log.text();
}

TEST_F(Resolution, EnvironmentOverrideGoesFirstAndFailuresAreLogged) {
    const std::string closed = test::closed_loopback_base();
    env_.set("TARKO_BASE_URL", closed + "/");
    public_status_ = 200;
    public_body_ = R"({"ok":true,"available":false})";
    LogCapture log;
    auto c = client();
    auto r = resolve_service_base(c, peer_.base());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->base, peer_.base());
    EXPECT_EQ(r->url, peer_.url("/api/tarko/public/agent-version"));
    const std::string first = closed + "/api/tarko/public/agent-version";
    EXPECT_NE(log.text().find("] api " + first + " err "), std::string::npos) << log.text();
}

TEST_F(Resolution, NothingAnswersGivesTheFailureTextWithoutLocalAgent) {
    const std::string closed = test::closed_loopback_base();
    LogCapture log;
    auto c = client();
    auto r = resolve_service_base(c, closed);
    ASSERT_FALSE(r);
    EXPECT_NE(log.text().find("] api " + kBuiltin + "/api/tarko/agent-version err "), std::string::npos) << log.text();
    // Three loopback URLs, then the built-in base's two: the first four are shown.
    EXPECT_EQ(r.error(), resolution_failure_text({closed + "/api/tarko/public/agent-version",
                                                  closed + "/api/tarko/agent-version",
                                                  closed + "/api/tarko/local/agent-version",
                                                  kBuiltin + "/api/tarko/public/agent-version"},
                                                 " No TarkoAgent.exe next to this app."));
}

// A base with a password in it, in any of the override variables or as the
// window's base, is refused by the base rule: nothing is sent to it, and
// neither the log nor the result text repeats the password.
TEST_F(Resolution, ABaseWithAPasswordIsNeverAskedNorShown) {
    const std::string secret = "s3cr3t-pw";
    std::mutex mutex;
    std::vector<std::string> seen;  // every request's headers and target, as the peer got it
    peer_.server().set_logger([&](const httplib::Request& req, const httplib::Response&) {
        std::string all = req.method + " " + req.target;
        for (const auto& [name, value] : req.headers) all += "\n" + name + ": " + value;
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(all);
    });
    const std::string with_user = "http://user:" + secret + "@127.0.0.1:" + std::to_string(peer_.port());
    for (const char* variable : {"TARKO_BASE_URL", "VORNA_BASE_URL", "QUORVEX_VORNA_URL", ""}) {
        SCOPED_TRACE(*variable ? variable : "the window's base");
        for (auto name : {"TARKO_BASE_URL", "VORNA_BASE_URL", "QUORVEX_VORNA_URL"}) env_.unset(name);
        if (*variable) env_.set(variable, with_user);
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.clear();
        }
        LogCapture log;
        auto c = client();
        auto r = resolve_service_base(c, *variable ? kBuiltin : with_user);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().find(secret), std::string::npos) << r.error();
        EXPECT_EQ(log.text().find(secret), std::string::npos) << log.text();
        EXPECT_TRUE(log.has_line(refused_base_text(with_user))) << log.text();
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(seen.empty()) << seen.front();
    }
}

// Malformed bases are refused and named "(unreadable URL)"; a base with an
// '@' in its path is asked and shown with its host, in the log and in the
// failure text alike. No password shows anywhere.
TEST_F(Resolution, MalformedBasesShowNoPasswordAndFailingOnesKeepTheirHost) {
    const std::string at_path = "https://svc.example/u/@ann/avatar";
    env_.set("TARKO_BASE_URL", at_path);
    env_.set("VORNA_BASE_URL", "https:/ann:hunter2@svc.example");
    env_.set("QUORVEX_VORNA_URL", "ann:hunter2@svc.example");
    LogCapture log;
    auto c = client();
    auto r = resolve_service_base(c, "https:\\\\ann:hunter2@svc.example");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), resolution_failure_text({at_path + "/api/tarko/public/agent-version",
                                                  at_path + "/api/tarko/agent-version",
                                                  kBuiltin + "/api/tarko/public/agent-version",
                                                  kBuiltin + "/api/tarko/agent-version"},
                                                 " No TarkoAgent.exe next to this app."));
    const std::string logged = log.text();
    EXPECT_NE(logged.find("] api " + at_path + "/api/tarko/public/agent-version err "), std::string::npos) << logged;
    const std::string refused = refused_base_text("ann:hunter2@svc.example");
    EXPECT_EQ(refused, "refused service base (unreadable URL) \u2014 only https or loopback http");
    std::size_t refusals = 0;
    for (std::size_t at = logged.find(refused); at != std::string::npos; at = logged.find(refused, at + 1)) ++refusals;
    EXPECT_EQ(refusals, 3u) << logged;
    EXPECT_EQ(logged.find("hunter2"), std::string::npos) << logged;
    EXPECT_EQ(r.error().find("hunter2"), std::string::npos) << r.error();
}

// A base beyond loopback in plain http is refused as the jobs refuse it.
TEST_F(Resolution, PlainHttpBeyondLoopbackIsNotAsked) {
    env_.set("TARKO_BASE_URL", "http://192.0.2.1:8085");
    LogCapture log;
    auto c = client();
    auto r = resolve_service_base(c, peer_.base());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->base, peer_.base());
    EXPECT_TRUE(log.has_line(refused_base_text("http://192.0.2.1:8085"))) << log.text();
    EXPECT_EQ(log.text().find("api http://192.0.2.1"), std::string::npos) << log.text();
}

TEST_F(Resolution, FailureTextNamesALocalAgentFile) {
    // With nothing beside the test program, the install folder is ProgramData's.
    test::write_file(program_data() / "Quorvex" / "VornaLink" / "TarkoAgent.exe", "legacy agent");
    auto c = client();
    auto r = resolve_service_base(c, kBuiltin);
    ASSERT_FALSE(r);
    const std::string note = " Local agent file present (" + sha256_hex("legacy agent").substr(0, 8) + "\u2026).";
    EXPECT_EQ(r.error(), resolution_failure_text({kBuiltin + "/api/tarko/public/agent-version",
                                                  kBuiltin + "/api/tarko/agent-version"},
                                                 note));
}

}  // namespace
}  // namespace vorna
