// The sign-in pairing against the development service and scripted peers:
// the status note and closing report, the URL handed to the browser, the
// polls, and the six-key record saved at the end.
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <thread>

#include "jobs/sign_in.h"
#include "loopback/jobs_fixture.h"
#include "store/log.h"
#include "store/paths.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::json;
using test::report;

// The paths the job posts to and polls. Tests put a case name in front of them so that one
// scripted peer can serve many cases, and each run is given that prefixed base.
const std::string kStart = "/api/tarko/public/host-pair/start";
const std::string kStatus = "/api/tarko/public/host-pair/status";
using test::kDash;
using test::kProfile;
// The report text shared by an expired pairing and a passed deadline, so the window cannot tell
// the two apart.
const std::string kTimedOut = "Sign-in timed out" + kDash + "click Sign in again";
// One byte longer than the token in the short-token case, which the start refuses.
const std::string kToken = "tok-0123456789ab";  // 16 bytes
// The timing every run starts from. Only the "never" case replaces its deadline and clock.
const SignInTiming kQuick{std::chrono::milliseconds(20), std::chrono::seconds(60)};

// The status note sent first by every run whose start reply passed its checks. A failed start
// sends only its report.
JobMsg note() { return status_note("Sign in with Quorvex in the browser\xE2\x80\xA6"); }

using test::keys_of;

// The exact key set of a saved link. Keys from an older link, such as active_code, do not survive.
const std::set<std::string> kSixKeys{"avatar_url", "base", "device_id", "device_secret", "user_id", "username"};

class SignInTest : public test::JobsTest {
protected:
    // Every test starts with a recorder that accepts each URL. The browser-less test reinstalls it
    // with a failing exit.
    SignInTest() { install_url_recorder(); }

    // A start reply for a pairing at this peer prefix.
    static std::string start_reply(const std::string& pair_url, const std::string& id = "pair-1",
                                   const std::string& token = kToken) {
        // The start reply the job accepts: ok as a boolean true, an id, a pair URL it may open,
        // and a token of at least 16 bytes.
        return json{{"ok", true}, {"pair_id", id}, {"pair_token", token}, {"pair_url", pair_url}}.dump();
    }

    // Status replies served in turn; the last one repeats.
    void serve_statuses(test::ScriptedPeer& peer, const std::string& prefix,
                        std::vector<std::pair<int, std::string>> replies) {
        // The queue and mutex are shared pointers so that every copy of the handler works on one
        // queue. The lock guards against polls served on different peer threads.
        auto queue = std::make_shared<std::deque<std::pair<int, std::string>>>(replies.begin(), replies.end());
        auto mu = std::make_shared<std::mutex>();
        peer.on("GET", prefix + kStatus, [queue, mu](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(*mu);
            // The front reply is copied before any pop. With replies {pending, ready}, poll 1 gets
            // pending, and poll 2 and every later poll get ready.
            const auto [status, body] = queue->front();
            if (queue->size() > 1) queue->pop_front();
            res.status = status;
            res.set_content(body, "application/json");
        });
    }
};

TEST_F(SignInTest, PairsWithTheDevelopmentServiceOnceConfirmed) {
    DevService& svc = dev();
    const std::string base = svc.base_url();
    // An older link with a key outside the six, to prove the save replaces the link rather than
    // merging into it.
    store_link({{"device_id", "old-device-1"}, {"device_secret", "old-secret-0123456"}, {"active_code", "OLD"}});

    // The trailing slashes are trimmed off: the report and the stored base both carry the bare
    // base.
    std::thread job([&] { run_sign_in(sender(), base + "///", kQuick); });
    // The job runs on its own thread, so the test waits until it has handed a URL to the browser.
    ASSERT_TRUE(test::eventually([&] { return opened_urls().size() == 1; }));
    const std::string url = opened_urls()[0];
    const std::string prefix = base + "/pair/";
    // The page is the service's pairing page. Its last segment is the pairing id that the service
    // confirms.
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    auto device = svc.confirm_pairing(url.substr(prefix.size()), "Ann");
    ASSERT_TRUE(device) << device.error();
    // The join comes after the confirmation, because the job keeps polling until the status turns
    // ready.
    job.join();

    EXPECT_EQ(drain(), (std::vector<JobMsg>{note(), report("Signed in as Ann", "Ready", base)}));
    const json stored = link_file();
    EXPECT_EQ(keys_of(stored), kSixKeys) << "the new record replaces the old link whole";
    EXPECT_EQ(stored.value("device_id", ""), *device);
    EXPECT_EQ(stored.value("base", ""), base);
    EXPECT_EQ(stored.value("username", ""), "Ann");
    // The avatar is derived from the stored user id under the service base.
    EXPECT_EQ(stored.value("avatar_url", ""), base + "/avatars/" + stored.value("user_id", "") + ".png");
    // The secret is stored with a "dpapi:" prefix, not as the raw value.
    EXPECT_EQ(stored.value("device_secret", "").rfind("dpapi:", 0), 0u);
    EXPECT_TRUE(fs::exists(service_dir() / "device.json")) << "the host service got the credentials";
}

// A desktop without a browser: xdg-open says so (exit 3). The window gets
// the page's address, exactly, for its "Copy sign-in link"; the log tells
// why no page opened, without the address or the pairing's token; the
// pairing still completes when the page is opened by hand.
TEST_F(SignInTest, ABrowserThatDoesNotOpenHandsThePageToTheWindowAndThePairingGoesOn) {
    // Exit code 3 makes the recorder report that the browser did not open.
    install_url_recorder(3);
    DevService& svc = dev();
    std::error_code size_error;
    // The log size before the runs, so only new lines are searched. If the size cannot be read,
    // the whole log is read instead.
    const std::uintmax_t log_start = fs::file_size(gui_log_path(), size_error);
    set_gui_log_enabled(true);

    std::thread job([&] { run_sign_in(sender(), svc.base_url(), kQuick); });
    ASSERT_TRUE(test::eventually([&] { return opened_urls().size() == 1; }));
    const std::string url = opened_urls()[0];
    // The pairing id is the part after the URL's last slash.
    const std::string pair_id = url.substr(url.rfind('/') + 1);
    ASSERT_TRUE(svc.confirm_pairing(pair_id, "Ann"));
    job.join();

    // The same with a peer whose pairing token the test knows.
    test::ScriptedPeer peer;
    const std::string page = "https://pair.example/confirm?p=secret-pairing";
    peer.reply("POST", kStart, 200, start_reply(page));
    serve_statuses(peer, "", {{200, R"({"status":"pending"})"},
                              {200, R"({"status":"ready","device_id":"device-1","device_secret":"0123456789abcdef",)"
                                    R"("username":"Bo"})"}});
    // The profile lookup fails, yet the run still ends Ready with the name from the status reply.
    peer.reply("POST", kProfile, 404, R"({"error":"not here"})");
    ASSERT_TRUE(peer.start());
    // The first run's messages are taken out before the second run, so each vector belongs to one
    // run.
    const auto first = drain();
    run_sign_in(sender(), peer.base(), kQuick);
    set_gui_log_enabled(false);

    EXPECT_EQ(first, (std::vector<JobMsg>{note(), SignInPage{url}, report("Signed in as Ann", "Ready", svc.base_url())}));
    EXPECT_EQ(drain(), (std::vector<JobMsg>{note(), SignInPage{page}, report("Signed in as Bo", "Ready", peer.base())}));
    // Only the log text added since log_start, or all of it if the size was unknown.
    const std::string log = test::read_file(gui_log_path()).substr(size_error ? 0 : log_start);
    const std::string why = "] sign-in: the browser did not open: ShellExecuteW failed (31)\n";
    const std::size_t once = log.find(why);
    EXPECT_NE(once, std::string::npos) << log;
    // The reason appears a second time, so it is logged once per run, not once per process.
    EXPECT_NE(log.find(why, once + 1), std::string::npos) << "once for each sign-in:\n" << log;
    // The pairing id, the page's query and the token must not leak into the log.
    for (const std::string& secret : {pair_id, std::string("secret-pairing"), kToken}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds " << secret << ":\n" << log;
    }
}

TEST_F(SignInTest, StartFailuresEndWithTheirTextAndOpenNothing) {
    test::ScriptedPeer peer;
    const std::string page = "http://127.0.0.1:1/pair/p";
    // The expected text serves as both the report text and its status, and no note is sent before
    // it.
    const struct Case {
        std::string name;
        int status;
        std::string body;
        std::string text;
    } cases[] = {
        {"down", 500, R"({"ok":false,"error":"Down for maintenance"})", "Pair start failed: Down for maintenance"},
        {"array", 200, R"([true])", "Pair start failed: ?"},
        {"empty", 200, R"({})", "Pair start failed: ?"},
        {"ok-as-text", 200, R"({"ok":"true","pair_id":"p","pair_url":"x","pair_token":"0123456789abcdef"})",
         "Pair start failed: ?"},
        {"error-number", 200, R"({"ok":false,"error":5})", "Pair start failed: ?"},
        {"no-url", 200, json{{"ok", true}, {"pair_id", "p"}, {"pair_token", kToken}}.dump(),
         "Pair start returned no URL"},
        {"no-id", 200, json{{"ok", true}, {"pair_url", page}, {"pair_token", kToken}}.dump(),
         "Pair start returned no URL"},
        {"short-token", 200, start_reply(page, "p", "0123456789abcde"),
         "Pair start returned no pair_token" + kDash + "update the Vorna server"},
        {"file-page", 200, start_reply("file:///etc/passwd"),
         "Refused to open the sign-in page" + kDash + "only https or loopback http pages"},
        {"share-page", 200, start_reply("\\\\server\\share\\page.html"),
         "Refused to open the sign-in page" + kDash + "only https or loopback http pages"},
        {"program", 200, start_reply("calc.exe"),
         "Refused to open the sign-in page" + kDash + "only https or loopback http pages"},
        {"plain-http", 200, start_reply("http://pair.example/p"),
         "Refused to open the sign-in page" + kDash + "only https or loopback http pages"},
    };
    // Each case answers under its own prefix, so a run is aimed at a case through its base.
    for (const Case& c : cases) peer.reply("POST", "/" + c.name + kStart, c.status, c.body);
    // The last three starts fail in transport or parsing, with text that varies, so only the
    // prefix of the error is checked.
    peer.reply("POST", "/html" + kStart, 200, "<html></html>", "text/html");
    // The reply is cut off partway through the JSON body.
    peer.cut_off("POST", "/cut" + kStart, R"({"ok":true,"pair_id":)", 300);
    ASSERT_TRUE(peer.start());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jb = peer.base() + "/" + c.name;
        run_sign_in(sender(), jb, kQuick);
        EXPECT_EQ(drain(), (std::vector<JobMsg>{report(c.text, c.text, jb)}));
    }
    for (const std::string& name : {std::string("html"), std::string("cut"), std::string("closed")}) {
        SCOPED_TRACE(name);
        // "closed" points at a loopback port with nothing listening.
        const std::string jb = name == "closed" ? test::closed_loopback_base() : peer.base() + "/" + name;
        run_sign_in(sender(), jb, kQuick);
        const auto msgs = drain();
        ASSERT_EQ(msgs.size(), 1u);
        const auto* r = std::get_if<JobReport>(&msgs[0]);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->text.rfind("Pair start error: ", 0), 0u) << r->text;
        EXPECT_GT(r->text.size(), std::string("Pair start error: ").size());
        EXPECT_EQ(r->status, r->text);
        EXPECT_EQ(r->base, jb);
    }
    // A failed start stops before the browser and before anything is saved.
    EXPECT_TRUE(opened_urls().empty()) << "no browser for a failed start";
    EXPECT_TRUE(link_file().is_null()) << "nothing stored";
    // The start POST is sent with an empty body.
    EXPECT_EQ(peer.seen("/down" + kStart)[0].body, "") << "the start has no body";
}

TEST_F(SignInTest, PollsUntilExactlyReadyThenStoresTheRecord) {
    test::ScriptedPeer peer;
    const std::string page = "https://pair.example/confirm?p=1";
    // An id holding + and /, to check how it is escaped in the status query.
    peer.reply("POST", kStart, 200, start_reply(page, "a+b/c="));
    // Six replies that do not end the wait: text that is not JSON, a capitalized Ready, an
    // uppercase EXPIRED, a numeric status, a 401 and pending. Only the seventh, an exact "ready",
    // ends it.
    serve_statuses(peer, "",
                   {{200, "not json"},
                    {200, R"({"status":"Ready","device_id":"device-1","device_secret":"0123456789abcdef"})"},
                    {200, R"({"status":"EXPIRED"})"},
                    {200, R"({"status":5})"},
                    {401, R"({"error":"no"})"},
                    {200, R"({"status":"pending"})"},
                    {200, R"({"status":"ready","base":"","device_id":"device-1","device_secret":"0123456789abcdef",)"
                          R"("user_id":"4194304","username":5})"}});
    peer.reply("POST", kProfile, 404, R"({"error":"not here"})");
    ASSERT_TRUE(peer.start());
    const std::string jb = peer.base();

    // Surrounding spaces and trailing slashes are trimmed, leaving jb.
    run_sign_in(sender(), "  " + jb + "/// ", kQuick);

    // The numeric username is ignored, so the report falls back to "your account".
    EXPECT_EQ(drain(), (std::vector<JobMsg>{note(), report("Signed in as your account", "Ready", jb)}))
        << "an empty base in the reply counts as absent";
    EXPECT_EQ(opened_urls(), std::vector<std::string>{page});
    const auto polls = peer.seen(kStatus);
    // Seven polls for seven replies: none of the six earlier ones stopped the job or ended it
    // early.
    ASSERT_EQ(polls.size(), 7u) << "only an exact \"ready\" ends the wait";
    for (const auto& p : polls) {
        // The + becomes %2B and the / becomes %2F, while = is left as it is.
        EXPECT_EQ(p.target, kStatus + "?id=a%2Bb%2Fc=");
        // Every poll carries the start reply's token in a header.
        EXPECT_EQ(test::header_of(p, "X-Vorna-Pair-Token"), kToken);
    }
    EXPECT_EQ(peer.seen(kStart).size(), 1u);

    const json stored = link_file();
    EXPECT_EQ(keys_of(stored), kSixKeys);
    EXPECT_EQ(stored.value("base", "?"), jb);
    EXPECT_EQ(stored.value("device_id", ""), "device-1");
    // A username that is not a string is stored as an empty string.
    EXPECT_EQ(stored.value("username", "?"), "");
    EXPECT_EQ(stored.value("user_id", ""), "4194304");
    // A fallback avatar URL outside the peer's base, used because the profile lookup failed.
    EXPECT_EQ(stored.value("avatar_url", ""), "https://cdn.discordapp.com/embed/avatars/1.png");
    // The lookup was still attempted before the fallback was used.
    EXPECT_FALSE(peer.seen(kProfile).empty()) << "the enrichment asked for the profile";
}

TEST_F(SignInTest, EndsWithoutStoringOnExpiryDeadlineOrBadCredentials) {
    test::ScriptedPeer peer;
    // Ready with valid credentials but no closing brace, so a case can append a base key.
    const std::string ready = R"({"status":"ready","device_id":"device-1","device_secret":"0123456789abcdef")";
    const struct Case {
        std::string name;
        std::string status_body;
        std::string text;
    } cases[] = {
        {"expired", R"({"status":"expired"})", kTimedOut},
        {"never", R"({"status":"pending"})", kTimedOut},
        {"short-id", R"({"status":"ready","device_id":"device1","device_secret":"0123456789abcdef"})",
         "Sign-in ready but missing device credentials"},
        {"short-secret", R"({"status":"ready","device_id":"device-1","device_secret":"0123456789abcde"})",
         "Sign-in ready but missing device credentials"},
        {"foreign-base", ready + R"(,"base":"http://192.168.0.10:8085"})",
         "refused service base http://192.168.0.10:8085" + kDash + "only https or loopback http"},
        // Bases no client can reach: every later call would fail in transport.
        {"bracketed-name", ready + R"(,"base":"http://[localhost]:8085"})",
         "refused service base http://[localhost]:8085" + kDash + "only https or loopback http"},
        {"plus-in-host", ready + R"(,"base":"https://svc+1.example"})",
         "refused service base https://svc+1.example" + kDash + "only https or loopback http"},
    };
    for (const Case& c : cases) {
        // A loopback http page, so every start passes and the browser step happens before the
        // failure.
        peer.reply("POST", "/" + c.name + kStart, 200, start_reply("http://localhost:1/pair/" + c.name));
        // A single status reply, repeated for every poll of that case.
        serve_statuses(peer, "/" + c.name, {{200, c.status_body}});
    }
    ASSERT_TRUE(peer.start());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jb = peer.base() + "/" + c.name;
        SignInTiming timing = kQuick;
        if (c.name == "never") {
            // The deadline's clock moves 100 ms at each reading, however long
            // a poll takes: two polls, then the deadline.
            timing.deadline = std::chrono::milliseconds(300);
            // The clock starts at the epoch and adds 100 ms on each read. Against a 300 ms
            // deadline, the deadline passes after a few reads, whatever the real time.
            timing.now = [t = std::chrono::steady_clock::time_point{}]() mutable {
                return t += std::chrono::milliseconds(100);
            };
        }
        run_sign_in(sender(), jb, timing);
        // Every case sends the note before its report, because each failure comes after the page
        // was opened.
        EXPECT_EQ(drain(), (std::vector<JobMsg>{note(), report(c.text, c.text, jb)}));
    }
    EXPECT_GE(peer.seen("/never" + kStatus).size(), 2u) << "it kept polling until the deadline";
    // One page opened per case, the failing cases included.
    EXPECT_EQ(opened_urls().size(), std::size(cases));
    EXPECT_TRUE(link_file().is_null()) << "nothing stored";
}

TEST_F(SignInTest, AFailedSaveIsReportedNotSignedIn) {
    test::ScriptedPeer peer;
    // A loopback http page keeps the start valid, so the failure can only come from the save.
    peer.reply("POST", kStart, 200, start_reply("http://127.0.0.1:1/pair/p"));
    serve_statuses(peer, "",
                   {{200, R"({"status":"ready","device_id":"device-1","device_secret":"0123456789abcdef",)"
                          R"("username":"Ann"})"}});
    ASSERT_TRUE(peer.start());
    // The data folder cannot be created: a file stands where its parent goes.
    test::write_file(local_app_data() / "Quorvex", "not a folder");

    run_sign_in(sender(), peer.base(), kQuick);

    const auto msgs = drain();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0], note());
    const auto* r = std::get_if<JobReport>(&msgs[1]);
    ASSERT_NE(r, nullptr);
    // The report begins with the failing mkdir step, followed by its reason.
    EXPECT_EQ(r->text.rfind("Sign-in could not be saved: mkdir ", 0), 0u) << r->text;
    EXPECT_EQ(r->status, r->text);
    EXPECT_EQ(r->base, peer.base());
    // The secret from the status reply must not appear in the report.
    EXPECT_EQ(r->text.find("0123456789abcdef"), std::string::npos) << "no secret in the report";
}

}  // namespace
}  // namespace vorna
