// Invites, viewer removal, the session-status poll and the clearing of the
// stored session, against the development service and scripted peers.
#include <gtest/gtest.h>

#include "jobs/agent_watch.h"
#include "jobs/invites.h"
#include "loopback/jobs_fixture.h"
#include "store/paths.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::json;

// Route suffixes the jobs post to. The scripted peers register each one under a per-case prefix
// such as "/trimmed", so one peer serves every case and the base URL handed to the job picks the
// case.
const std::string kMint = "/api/tarko/public/host-pair/mint-invite";
const std::string kKick = "/api/tarko/public/host-pair/kick-viewer";
const std::string kSessionStatus = "/api/tarko/public/host-pair/session-status";
using test::kDash;
using test::kId;
using test::kSecret;
// Expected text when a job gets a plain-http base that is not loopback. The request is never sent,
// and this refusal is embedded after each job's own failure prefix.
const std::string kRefused = "refused service base http://svc.example" + kDash + "only https or loopback http";

// Shorthands for expected messages, with the trailing member left default-constructed so they can
// be compared to what drain() returns.
InviteResult invite(std::string url, std::string text, bool ok) { return {std::move(url), std::move(text), ok, {}}; }
KickResult kick(std::string text, std::string user_id, bool ok) { return {std::move(text), std::move(user_id), ok, {}}; }

class InvitesTest : public test::JobsTest {};

// Full round trip against the in-process service: link, resume a session, let one viewer join,
// then poll, mint and kick, each expected to send exactly one message.
TEST_F(InvitesTest, MintKickAndPollAgainstTheDevelopmentService) {
    const test::LinkedDevice d = link_device("Ann");
    const json session = resume_at_dev(d);
    const std::string code = session.value("code", "");
    auto bob = dev().add_viewer(code, "Bob");
    ASSERT_TRUE(bob) << bob.error();

    // The poll must report the live session exactly. The viewer's avatar is the service base plus
    // "/avatars/<id>.png", and with one viewer the current, total and peak counts are all 1.
    poll_session_status(sender(), d.base, d.device_id, d.device_secret);
    SessionStats stats;
    stats.code = code;
    stats.viewer_url = session.value("viewer_url", "");
    stats.viewers = {ViewerInfo{*bob, "Bob", d.base + "/avatars/" + *bob + ".png"}};
    stats.current = stats.total = stats.peak = 1;
    stats.live = true;
    // Comparing the whole drained vector also proves that no second message was sent.
    EXPECT_EQ(drain(), std::vector<JobMsg>{stats});

    run_mint_invite(sender(), d.base, d.device_id, d.device_secret);
    auto msgs = drain();
    ASSERT_EQ(msgs.size(), 1u);
    const auto& minted = std::get<InviteResult>(msgs[0]);
    EXPECT_TRUE(minted.ok);
    EXPECT_EQ(minted.text, "Single-use invite copied \xC2\xB7 ~30m");
    // rfind(prefix, 0) == 0 is a prefix test: the invite must start with base + "/i/".
    EXPECT_EQ(minted.url.rfind(d.base + "/i/", 0), 0u) << minted.url;

    // The caller passes "shown name", but the expected text says "Bob", so the name from the
    // service's reply wins over the one given.
    run_kick_viewer(sender(), d.base, d.device_id, d.device_secret, *bob, "shown name");
    EXPECT_EQ(drain(), std::vector<JobMsg>{kick("Kicked Bob", *bob, true)});
    // The kick really removed the viewer from the service's session.
    EXPECT_TRUE(dev().state()["sessions"][0]["people"].empty());
    EXPECT_EQ(link_file().value("device_id", ""), d.device_id) << "neither job touches the stored link";
}

TEST_F(InvitesTest, MintReplies) {
    test::ScriptedPeer peer;
    // Each case pins a reply rule. Surrounding whitespace is trimmed and an upper-case "/I/" still
    // counts. Lifetimes are rounded to whole minutes: 90 s gives ~2m, 89 s gives ~1m, and the text
    // "1800" gives ~30m. Any link with a code query, in any case, or a url that is not a string is
    // a non-invite. A refusal uses its message when it is a string, even an empty one, and
    // otherwise its error. A failing status, ok as text, or a non-JSON body falls back to the
    // generic text.
    const std::string non_invite = "Server returned a non-invite link" + kDash + "update Vorna";
    const struct Case {
        std::string name;
        int status;
        std::string body;
        InviteResult result;
    } cases[] = {
        {"trimmed", 200, R"({"ok":true,"url":"  https://v.example/I/AbC \n","expires_in_sec":90})",
         invite("https://v.example/I/AbC", "Single-use invite copied \xC2\xB7 ~2m", true)},
        {"89s", 200, R"({"ok":true,"url":"https://v.example/i/x","expires_in_sec":89})",
         invite("https://v.example/i/x", "Single-use invite copied \xC2\xB7 ~1m", true)},
        {"text-lifetime", 200, R"({"ok":true,"url":"https://v.example/i/x","expires_in_sec":"1800"})",
         invite("https://v.example/i/x", "Single-use invite copied \xC2\xB7 ~30m", true)},
        {"code-link", 200, R"({"ok":true,"url":"https://v.example/i/x?code=K1"})", invite("", non_invite, false)},
        {"viewer-link", 200, R"({"ok":true,"url":"https://v.example/?CODE=K1"})", invite("", non_invite, false)},
        {"no-url", 200, R"({"ok":true,"url":5})", invite("", non_invite, false)},
        {"ok-false", 200, R"({"ok":false,"message":"Session not live","error":"x"})",
         invite("", "Session not live", false)},
        {"error-only", 403, R"({"error":"forbidden"})", invite("", "forbidden", false)},
        {"empty-message", 403, R"({"message":"","error":"forbidden"})", invite("", "", false)},
        {"number-message", 403, R"({"message":5,"error":"forbidden"})",
         invite("", "Could not create invite", false)},
        {"refused-with-url", 403, R"({"ok":true,"url":"https://v.example/i/x"})",
         invite("", "Could not create invite", false)},
        {"ok-as-text", 200, R"({"ok":"true","url":"https://v.example/i/x"})",
         invite("", "Could not create invite", false)},
        {"not-json", 200, "<html>", invite("", "Could not create invite", false)},
    };
    // One route per case name, all on the same peer.
    for (const Case& c : cases) peer.reply("POST", "/" + c.name + kMint, c.status, c.body);
    // Declares 200 bytes but sends only the start of a JSON object and then drops, so the job sees
    // a transport failure rather than a bad reply.
    peer.cut_off("POST", "/cut" + kMint, R"({"ok":true,"url":"https://v.example/i/)", 200);
    ASSERT_TRUE(peer.start());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_mint_invite(sender(), peer.base() + "/" + c.name, kId, kSecret);
        EXPECT_EQ(drain(), std::vector<JobMsg>{c.result});
    }
    // The request body is just the device id and secret, as compact JSON in that key order.
    const auto req = peer.seen("/trimmed" + kMint);
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].body, R"({"device_id":"device-0001","device_secret":"secret-0123456789"})");

    // A dropped body and a closed loopback port must both fail with the fixed prefix plus some
    // transport detail. The detail itself is not pinned, so only its presence is checked.
    for (const std::string& base : {peer.base() + "/cut", test::closed_loopback_base()}) {
        SCOPED_TRACE(base);
        run_mint_invite(sender(), base, kId, kSecret);
        const auto msgs = drain();
        ASSERT_EQ(msgs.size(), 1u);
        const auto& r = std::get<InviteResult>(msgs[0]);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.url, "");
        EXPECT_EQ(r.text.rfind("Could not create invite: ", 0), 0u) << r.text;
        EXPECT_GT(r.text.size(), std::string("Could not create invite: ").size());
    }
    // A non-loopback plain-http base is refused before any request, and the refusal text follows
    // the same prefix.
    run_mint_invite(sender(), "http://svc.example", kId, kSecret);
    EXPECT_EQ(drain(), std::vector<JobMsg>{invite("", "Could not create invite: " + kRefused, false)});
}

TEST_F(InvitesTest, KickReplies) {
    test::ScriptedPeer peer;
    const struct Case {
        std::string name;
        int status;
        std::string body;
        KickResult result;
    } cases[] = {
        {"no-body", 200, "", kick("Kicked Shown", "u-1", true)},
        {"not-json", 200, "done", kick("Kicked Shown", "u-1", true)},
        {"ok-false-ignored", 200, R"({"ok":false,"kicked_username":"Real"})", kick("Kicked Real", "u-1", true)},
        {"empty-name", 200, R"({"kicked_username":""})", kick("Kicked ", "u-1", true)},
        {"number-name", 200, R"({"kicked_username":5})", kick("Kicked Shown", "u-1", true)},
        {"server-error", 500, "oops", kick("Kick failed", "", false)},
        {"refused", 403, R"({"message":"not your session"})", kick("not your session", "", false)},
        {"error-only", 404, R"({"error":"viewer not in session"})", kick("viewer not in session", "", false)},
    };
    for (const Case& c : cases) peer.reply("POST", "/" + c.name + kKick, c.status, c.body);
    // Declares 100 bytes, sends a truncated object, then drops the connection.
    peer.cut_off("POST", "/cut" + kKick, R"({"kicked_username":)", 100);
    ASSERT_TRUE(peer.start());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_kick_viewer(sender(), peer.base() + "/" + c.name, kId, kSecret, "u-1", "Shown");
        EXPECT_EQ(drain(), std::vector<JobMsg>{c.result});
    }
    const auto req = peer.seen("/no-body" + kKick);
    ASSERT_EQ(req.size(), 1u);
    // The kick body adds the viewer's user_id after the device credentials.
    EXPECT_EQ(req[0].body, R"({"device_id":"device-0001","device_secret":"secret-0123456789","user_id":"u-1"})");

    // Unlike minting, a kick that fails in transport gets fixed text with no transport detail.
    for (const std::string& base : {peer.base() + "/cut", test::closed_loopback_base()}) {
        run_kick_viewer(sender(), base, kId, kSecret, "u-1", "Shown");
        EXPECT_EQ(drain(), std::vector<JobMsg>{kick("Kick failed (network)", "", false)}) << base;
    }
    // The refused plain-http base yields the refusal after "Kick failed: ".
    run_kick_viewer(sender(), "http://svc.example", kId, kSecret, "u-1", "Shown");
    EXPECT_EQ(drain(), std::vector<JobMsg>{kick("Kick failed: " + kRefused, "", false)});
}

// Every poll that gets no accepted reply tells the window so, with nothing
// of the reply but whether the service answered at all; only an accepted
// one sends statistics.
TEST_F(InvitesTest, SessionPollReportsAFailureUnlessAccepted) {
    test::ScriptedPeer peer;
    // These replies pin what counts as the service answering: 401, 404 and a JSON 200 with ok
    // false do. A 503 even with JSON, the gateway and HTML pages, and a cut-off body do not.
    peer.reply("POST", "/unauthorized" + kSessionStatus, 401, R"({"ok":true,"live":true})");
    peer.reply("POST", "/unknown" + kSessionStatus, 404, R"({"ok":false,"error":"unknown device"})");
    peer.reply("POST", "/refused" + kSessionStatus, 200, R"({"ok":false,"live":true})");
    peer.reply("POST", "/unavailable" + kSessionStatus, 503, R"({"ok":false,"error":"down"})");
    // Served as text/html, the way a proxy error page would be.
    peer.reply("POST", "/gateway" + kSessionStatus, 502, "<html>Bad Gateway</html>", "text/html");
    peer.reply("POST", "/portal" + kSessionStatus, 200, "<html>");
    peer.reply("POST", "/forbidden-page" + kSessionStatus, 403, "<html>Blocked</html>", "text/html");
    peer.cut_off("POST", "/cut" + kSessionStatus, R"({"ok":true,"live":)", 100);
    // ok true with no other fields is still accepted, and it yields all-default statistics.
    peer.reply("POST", "/bare" + kSessionStatus, 200, R"({"ok":true})");
    ASSERT_TRUE(peer.start());

    const struct {
        const char* name;
        bool answered;
    } cases[] = {{"unauthorized", true}, {"unknown", true},  {"refused", true},        {"unavailable", false},
                 {"gateway", false},     {"portal", false},  {"forbidden-page", false}, {"cut", false}};
    for (const auto& c : cases) {
        poll_session_status(sender(), peer.base() + "/" + c.name, kId, kSecret);
        EXPECT_EQ(drain(), std::vector<JobMsg>{SessionStatsFailed{c.answered}}) << c.name;
    }
    poll_session_status(sender(), peer.base() + "/bare", kId, kSecret);
    EXPECT_EQ(drain(), std::vector<JobMsg>{SessionStats{}});

    // Requests the peer has seen so far; the next two polls must not add any.
    const auto before = peer.seen().size();
    poll_session_status(sender(), "http://svc.example", kId, kSecret);
    poll_session_status(sender(), test::closed_loopback_base(), kId, kSecret);
    // A refused base and a closed port both give a default-constructed failure.
    EXPECT_EQ(drain(), (std::vector<JobMsg>{SessionStatsFailed{}, SessionStatsFailed{}}))
        << "a refused base and a closed port";
    EXPECT_EQ(peer.seen().size(), before);
}

TEST_F(InvitesTest, ClearInviteRemovesTheSessionAndSavesOnce) {
    // host_link.json holds a session (active_code, viewer_url) next to account fields, which the
    // clear must keep.
    store_link({{"device_id", kId}, {"device_secret", kSecret}, {"active_code", "K1"}, {"viewer_url", "https://v/?code=K1"},
                {"username", "Ann"}});
    // Passing the current generation lets the clear write.
    clear_invite(link_generation());
    json stored = link_file();
    EXPECT_FALSE(stored.contains("active_code"));
    EXPECT_FALSE(stored.contains("viewer_url"));
    EXPECT_EQ(stored.value("username", ""), "Ann");

    // Nothing to remove: still saved once (the save exports device.json again).
    fs::remove(service_dir() / "device.json");
    clear_invite();
    // device.json is back, so the save and its export ran even though no key changed.
    EXPECT_TRUE(fs::exists(service_dir() / "device.json"));

    // After an unlink nothing is written back.
    store_link({{"device_id", kId}, {"device_secret", kSecret}, {"active_code", "K2"}});
    // The generation is taken before it advances, so the clear below carries a stale one and must
    // not write.
    const std::uint64_t before = link_generation();
    advance_link_generation();
    clear_invite(before);
    // active_code is still K2 because the stale clear was dropped.
    EXPECT_EQ(link_file().value("active_code", ""), "K2");

    // No link: nothing happens.
    fs::remove(link_path());
    clear_invite();
    // The clear created no link file where none existed.
    EXPECT_FALSE(fs::exists(link_path()));
}

}  // namespace
}  // namespace vorna
