// The development service in-process on an ephemeral port, spoken to with
// cpp-httplib's client exactly as the program speaks to the real service.
#include "dev_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "platform/hash.h"
#include "support/test_env.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kPair = "/api/tarko/public/host-pair/";
const std::string kAgentBytes("MZ\x90\0\x03agent\xff\0bytes", 16);
const std::string kHostBytes("MZ\x90\0\x03host build\xfe", 17);

// Every device call of the API table (rows 6 to 12).
const char* const kDeviceCalls[] = {"resume", "end-session", "mint-invite", "kick-viewer",
                                    "session-status", "profile", "unlink"};

struct Reply {
    int status = 0;
    json body;
    std::string raw;
    std::string content_type;
};

struct Creds {
    std::string device_id, device_secret, user_id, username, base;
    json body() const { return json{{"device_id", device_id}, {"device_secret", device_secret}}; }
};

class DevServiceTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }
    // The server's threads write the log: stop them before the log goes.
    void TearDown() override {
        cli_.reset();
        svc_.reset();
    }

    void start(DevServiceOptions opts, bool with_files = true) {
        if (with_files) {
            test::write_file(tmp_ / "VornaAgent.exe", kAgentBytes);
            test::write_file(tmp_ / "VornaLink.exe", kHostBytes);
            opts.agent_file = tmp_ / "VornaAgent.exe";
            opts.host_file = tmp_ / "VornaLink.exe";
        }
        opts.log = [this](const std::string& line) {
            std::lock_guard lock(log_mu_);
            log_.push_back(line);
        };
        opts.notice = [this](const std::string& line) {
            std::lock_guard lock(log_mu_);
            notices_.push_back(line);
        };
        cli_.reset();
        svc_ = std::make_unique<DevService>(opts);
        auto port = svc_->start();
        ASSERT_TRUE(port) << port.error();
        ASSERT_GT(*port, 0);
        cli_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
        cli_->set_connection_timeout(5);
        cli_->set_read_timeout(5);
    }

    static Reply to_reply(const httplib::Result& r) {
        Reply out;
        if (!r) {
            ADD_FAILURE() << "request failed: " << httplib::to_string(r.error());
            return out;
        }
        out.status = r->status;
        out.raw = r->body;
        out.content_type = r->get_header_value("Content-Type");
        out.body = json::parse(r->body, nullptr, false);
        return out;
    }
    Reply get(const std::string& path, const httplib::Headers& headers = {}) {
        return to_reply(cli_->Get(path.c_str(), headers));
    }
    Reply post_raw(const std::string& path, const std::string& body) {
        return to_reply(cli_->Post(path.c_str(), body, "application/json"));
    }
    Reply post(const std::string& path, const json& body) { return post_raw(path, body.dump()); }
    Reply device(const std::string& call, const Creds& c, json extra = json::object()) {
        json body = c.body();
        body.update(extra);
        return post(kPair + call, body);
    }

    Reply pair_status(const std::string& id, const std::string& token) {
        return get(kPair + "status?id=" + id, {{"X-Vorna-Pair-Token", token}});
    }

    // Pairing start, confirmation through the dev endpoint, then one poll.
    Creds sign_in(const std::string& username = "Alice") {
        Reply start = to_reply(cli_->Post((kPair + "start").c_str()));
        EXPECT_EQ(start.status, 200);
        const std::string id = start.body.value("pair_id", "");
        Reply confirmed = post("/dev/confirm-pairing", {{"pair_id", id}, {"username", username}});
        EXPECT_EQ(confirmed.status, 200) << confirmed.raw;
        Reply ready = pair_status(id, start.body.value("pair_token", ""));
        EXPECT_EQ(ready.body.value("status", ""), "ready") << ready.raw;
        return {ready.body.value("device_id", ""), ready.body.value("device_secret", ""),
                ready.body.value("user_id", ""), ready.body.value("username", ""), ready.body.value("base", "")};
    }

    test::TempDir tmp_;
    std::mutex log_mu_;
    std::vector<std::string> log_;
    std::vector<std::string> notices_;
    std::unique_ptr<DevService> svc_;
    std::unique_ptr<httplib::Client> cli_;
};

TEST_F(DevServiceTest, SignInPairingGivesDeviceCredentials) {
    Reply start = to_reply(cli_->Post((kPair + "start").c_str()));
    ASSERT_EQ(start.status, 200);
    EXPECT_EQ(start.body["ok"], true);
    const std::string id = start.body["pair_id"], token = start.body["pair_token"];
    EXPECT_GE(token.size(), 16u);
    EXPECT_EQ(start.body["pair_url"], svc_->base_url() + "/pair/" + id);

    EXPECT_EQ(pair_status(id, token).body["status"], "pending");

    Reply confirmed = post("/dev/confirm-pairing", {{"pair_id", id}, {"username", "Alice"}});
    ASSERT_EQ(confirmed.status, 200) << confirmed.raw;

    Reply ready = pair_status(id, token);
    ASSERT_EQ(ready.status, 200);
    EXPECT_EQ(ready.body["status"], "ready");
    EXPECT_EQ(ready.body["base"], svc_->base_url());
    EXPECT_EQ(ready.body["device_id"], confirmed.body["device_id"]);
    EXPECT_GE(ready.body["device_id"].get<std::string>().size(), 8u);
    EXPECT_GE(ready.body["device_secret"].get<std::string>().size(), 16u);
    EXPECT_EQ(ready.body["username"], "Alice");
    EXPECT_EQ(ready.body["user_id"], confirmed.body["user_id"]);
    EXPECT_EQ(ready.body["avatar_url"], svc_->base_url() + "/avatars/" + ready.body["user_id"].get<std::string>() + ".png");
}

TEST_F(DevServiceTest, PairingPageButtonConfirms) {
    Reply start = to_reply(cli_->Post((kPair + "start").c_str()));
    const std::string id = start.body["pair_id"];
    Reply page = get("/pair/" + id);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.content_type.find("text/html"), std::string::npos);
    EXPECT_NE(page.raw.find("<form method=\"post\" action=\"/pair/" + id + "\">"), std::string::npos);
    EXPECT_NE(page.raw.find("<button"), std::string::npos);

    auto pressed = cli_->Post(("/pair/" + id).c_str(), httplib::Params{{"username", "Bo <b>"}});
    ASSERT_TRUE(pressed);
    EXPECT_EQ(pressed->status, 200);
    EXPECT_NE(pressed->body.find("Bo &lt;b&gt;"), std::string::npos);

    Reply ready = pair_status(id, start.body["pair_token"]);
    EXPECT_EQ(ready.body["status"], "ready");
    EXPECT_EQ(ready.body["username"], "Bo <b>");
}

// A person without a configured browser finds the pairing page from the
// service's output or its front page.
TEST_F(DevServiceTest, StartedPairingIsAnnouncedAndLinkedFromTheFrontPage) {
    EXPECT_NE(get("/").raw.find("None: click Sign in in VornaLink."), std::string::npos);

    Reply start = to_reply(cli_->Post((kPair + "start").c_str()));
    const std::string id = start.body["pair_id"];
    const std::string url = start.body["pair_url"];
    {
        std::lock_guard lock(log_mu_);
        ASSERT_EQ(notices_.size(), 1u);
        EXPECT_EQ(notices_[0], "pairing page: " + url);
        EXPECT_EQ(notices_[0].find(start.body["pair_token"].get<std::string>()), std::string::npos);
    }

    const std::string front = get("/").raw;
    const std::string anchor = "<a class=\"pairing\" href=\"";
    const auto at = front.find(anchor);
    ASSERT_NE(at, std::string::npos) << front;
    const auto from = at + anchor.size();
    const std::string link = front.substr(from, front.find('"', from) - from);
    EXPECT_EQ(link, url);
    EXPECT_EQ(front.find(start.body["pair_token"].get<std::string>()), std::string::npos);

    // Follow the link as a browser would: the pairing page with its button.
    const std::string path = link.substr(svc_->base_url().size());
    Reply page = get(path);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.raw.find("<button id=\"confirm\""), std::string::npos);

    // Once confirmed it is no longer pending; the live session shows instead.
    ASSERT_EQ(post("/dev/confirm-pairing", {{"pair_id", id}}).status, 200);
    EXPECT_EQ(get("/").raw.find(anchor), std::string::npos);
    const Creds c = sign_in();
    const std::string code = device("resume", c).body["code"];
    ASSERT_TRUE(svc_->add_viewer(code, "Vic"));
    const std::string live = get("/").raw;
    EXPECT_NE(live.find("<a class=\"session\" href=\"" + svc_->base_url() + "/?code=" + code + "\">" + code +
                        "</a> · 1 viewer(s)"),
              std::string::npos)
        << live;

    Reply invite = device("mint-invite", c);
    std::lock_guard lock(log_mu_);
    EXPECT_EQ(notices_.back(), "invite join page for session " + code + ": " + invite.body["url"].get<std::string>());
}

TEST_F(DevServiceTest, PairStatusRefusals) {
    Reply start = to_reply(cli_->Post((kPair + "start").c_str()));
    const std::string id = start.body["pair_id"], token = start.body["pair_token"];
    struct Case {
        std::string query;
        std::optional<std::string> token;
        int status;
        std::string error;
    } cases[] = {
        {"status?id=" + id, std::nullopt, 401, "missing pair token"},
        {"status?id=" + id, token + "x", 403, "wrong pair token"},
        {"status?id=" + id, "", 401, "missing pair token"},
        {"status?id=ffff", token, 404, "unknown pairing"},
        {"status", token, 400, "missing id"},
        {"status?id=", token, 400, "missing id"},
    };
    for (const auto& c : cases) {
        httplib::Headers h;
        if (c.token) h.emplace("X-Vorna-Pair-Token", *c.token);
        Reply r = get(kPair + c.query, h);
        EXPECT_EQ(r.status, c.status) << c.query;
        EXPECT_EQ(r.body.value("error", ""), c.error) << c.query;
        EXPECT_FALSE(r.body.contains("device_secret"));
    }
    EXPECT_EQ(svc_->confirm_pairing("ffff").error(), "unknown pairing");
    EXPECT_EQ(post("/dev/confirm-pairing", {{"pair_id", "ffff"}}).status, 404);
}

TEST_F(DevServiceTest, UnconfirmedPairingExpires) {
    DevServiceOptions opts;
    opts.pair_ttl = std::chrono::seconds(0);
    start(opts);
    Reply start = to_reply(cli_->Post((kPair + "start").c_str()));
    const std::string id = start.body["pair_id"];
    EXPECT_EQ(pair_status(id, start.body["pair_token"]).body["status"], "expired");
    EXPECT_EQ(svc_->confirm_pairing(id).error(), "pairing expired");
    EXPECT_EQ(post("/dev/confirm-pairing", {{"pair_id", id}}).status, 410);
    EXPECT_EQ(get("/pair/" + id).status, 410);
}

TEST_F(DevServiceTest, HostingFlowFromResumeToEndSession) {
    const Creds c = sign_in();
    Reply resumed = device("resume", c);
    ASSERT_EQ(resumed.status, 200) << resumed.raw;
    EXPECT_EQ(resumed.body["ok"], true);
    const std::string code = resumed.body["code"];
    EXPECT_EQ(code.size(), 6u);
    EXPECT_GE(resumed.body["claim"].get<std::string>().size(), 16u);
    EXPECT_EQ(resumed.body["viewer_url"], svc_->base_url() + "/?code=" + code);
    EXPECT_EQ(resumed.body["base"], svc_->base_url());
    EXPECT_EQ(resumed.body["username"], "Alice");
    EXPECT_EQ(resumed.body["user_id"], c.user_id);
    EXPECT_EQ(device("resume", c).body["code"], code) << "an open session is resumed";

    Reply joined = post("/dev/add-viewer", {{"code", code}, {"username", "Vic"}});
    ASSERT_EQ(joined.status, 200) << joined.raw;
    const std::string vic = joined.body["user_id"];
    ASSERT_TRUE(svc_->add_viewer(code, "Wen", "42"));

    Reply status = device("session-status", c);
    ASSERT_EQ(status.status, 200);
    EXPECT_EQ(status.body["ok"], true);
    EXPECT_EQ(status.body["live"], true);
    EXPECT_EQ(status.body["code"], code);
    EXPECT_EQ(status.body["viewer_url"], resumed.body["viewer_url"]);
    ASSERT_EQ(status.body["people"].size(), 2u);
    EXPECT_EQ(status.body["people"][0]["user_id"], vic);
    EXPECT_EQ(status.body["people"][0]["username"], "Vic");
    EXPECT_EQ(status.body["people"][1]["avatar_url"], svc_->base_url() + "/avatars/42.png");
    EXPECT_EQ(status.body["current_viewers"], 2);

    Reply invite = device("mint-invite", c);
    ASSERT_EQ(invite.status, 200) << invite.raw;
    EXPECT_EQ(invite.body["ok"], true);
    const std::string url = invite.body["url"];
    ASSERT_EQ(url.rfind(svc_->base_url() + "/i/", 0), 0u) << url;
    EXPECT_EQ(url.find("?code="), std::string::npos);
    EXPECT_EQ(invite.body["expires_in_sec"], 1800);
    const std::string invite_path = url.substr(svc_->base_url().size());
    EXPECT_EQ(get(invite_path).status, 200);
    EXPECT_EQ(get(invite_path).status, 410) << "an invite is single-use";

    Reply kicked = device("kick-viewer", c, {{"user_id", vic}});
    ASSERT_EQ(kicked.status, 200) << kicked.raw;
    EXPECT_EQ(kicked.body["kicked_username"], "Vic");
    EXPECT_EQ(device("kick-viewer", c, {{"user_id", vic}}).status, 404);

    status = device("session-status", c);
    EXPECT_EQ(status.body["people"].size(), 2u);  // Wen and the guest of the invite
    EXPECT_EQ(status.body["current_viewers"], 2);
    EXPECT_EQ(status.body["total_viewers"], 3);
    EXPECT_EQ(status.body["peak_viewers"], 3);

    EXPECT_EQ(device("end-session", c).status, 200);
    status = device("session-status", c);
    EXPECT_EQ(status.body["ok"], true);
    EXPECT_EQ(status.body["live"], false);
    EXPECT_EQ(status.body["code"], "");
    EXPECT_TRUE(status.body["people"].empty());
    EXPECT_EQ(status.body["current_viewers"], 0);
    EXPECT_EQ(device("mint-invite", c).status, 409);
    EXPECT_EQ(device("kick-viewer", c, {{"user_id", "42"}}).status, 409);
    EXPECT_EQ(post("/dev/add-viewer", {{"code", code}}).status, 404);
    EXPECT_EQ(svc_->add_viewer(code, "Late").error(), "unknown session");
    EXPECT_TRUE(svc_->state()["sessions"].empty());
}

// A link preview or checker asks with HEAD: it learns whether the link is
// good and leaves the invite for the guest's GET.
TEST_F(DevServiceTest, OnlyGetOfAnInviteLinkJoins) {
    const Creds c = sign_in();
    const std::string code = device("resume", c).body["code"];
    const std::string url = device("mint-invite", c).body["url"];
    const std::string path = url.substr(svc_->base_url().size());

    for (int i = 0; i < 2; ++i) {
        auto head = cli_->Head(path.c_str());
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 200);
    }
    EXPECT_TRUE(device("session-status", c).body["people"].empty()) << "nobody joined";
    EXPECT_EQ(svc_->state()["invites"][0]["used"], false);

    Reply joined = get(path);
    EXPECT_EQ(joined.status, 200);
    EXPECT_NE(joined.raw.find("You joined session <b>" + code + "</b>"), std::string::npos) << joined.raw;
    EXPECT_EQ(device("session-status", c).body["people"].size(), 1u);
    auto used = cli_->Head(path.c_str());
    ASSERT_TRUE(used);
    EXPECT_EQ(used->status, 410);
    auto unknown = cli_->Head("/i/00ff");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(device("session-status", c).body["people"].size(), 1u);
}

TEST_F(DevServiceTest, DroppedSessionIsNoLongerLive) {
    const Creds c = sign_in();
    const std::string code = device("resume", c).body["code"];
    EXPECT_EQ(post("/dev/drop-session", {{"code", code}}).status, 200);
    EXPECT_EQ(device("session-status", c).body["live"], false);
    EXPECT_EQ(post("/dev/drop-session", {{"code", code}}).status, 404);
    EXPECT_NE(device("resume", c).body["code"], code) << "a new session after the drop";
}

// ---- a session lives while its streamer does ---------------------------------

// The service's clock in these tests: moved only by the test.
class ManualClock {
public:
    std::chrono::steady_clock::time_point now() const { return start_ + std::chrono::seconds(elapsed_.load()); }
    void advance(int seconds) { elapsed_ += seconds; }

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<int> elapsed_{0};
};

class StreamerSessionTest : public DevServiceTest {
protected:
    void SetUp() override {
        DevServiceOptions opts;
        opts.clock = [this] { return clock_.now(); };
        start(opts);
    }

    // A claim or an ask as the streamer sends it.
    Reply streamer(const std::string& route, const std::string& code, const std::string& claim) {
        return to_reply(cli_->Post(("/streamer/" + route).c_str(), {{"X-Vorna-Claim", claim}},
                                   json{{"code", code}}.dump(), "application/json"));
    }
    json session_state() {
        const json sessions = svc_->state()["sessions"];
        return sessions.empty() ? json() : sessions[0];
    }

    ManualClock clock_;
};

TEST_F(StreamerSessionTest, SessionIsLiveWhileItsStreamerAsksAndEndsAfterItsSilence) {
    const Creds c = sign_in();
    const json resumed = device("resume", c).body;
    const std::string code = resumed["code"], claim = resumed["claim"];
    auto live = [&] { return device("session-status", c).body["live"]; };

    // Before its streamer claims it, a new session counts as heard from at its resume.
    clock_.advance(9);
    EXPECT_EQ(live(), true);
    EXPECT_EQ(session_state()["claimed"], false);
    Reply claimed = streamer("claim", code, claim);
    ASSERT_EQ(claimed.status, 200) << claimed.raw;
    EXPECT_EQ(claimed.body, (json{{"ok", true}, {"live", true}, {"code", code}}));
    EXPECT_EQ(session_state()["claimed"], true);

    // Each ask keeps it live for 10 s more; an ask with another claim does not.
    clock_.advance(9);
    EXPECT_EQ(live(), true);
    EXPECT_EQ(streamer("ask", code, claim).status, 200);
    clock_.advance(9);
    Reply other = streamer("ask", code, claim + "0");
    EXPECT_EQ(other.status, 410);
    EXPECT_EQ(other.body["error"], "unknown session");
    EXPECT_EQ(live(), true);
    clock_.advance(1);
    EXPECT_EQ(live(), false) << "10 s without word from the streamer";
    EXPECT_EQ(session_state()["live"], false);
    EXPECT_EQ(get("/").raw.find("class=\"session\""), std::string::npos) << "no longer listed as live";

    // Not yet ended: a viewer joins through an invite, and an ask brings it back.
    const std::string invite = device("mint-invite", c).body["url"];
    const std::string invite_path = invite.substr(svc_->base_url().size());
    EXPECT_EQ(streamer("ask", code, claim).status, 200);
    EXPECT_EQ(live(), true);
    ASSERT_EQ(get(invite_path).status, 200);
    const std::string unused = device("mint-invite", c).body["url"];
    ASSERT_EQ(device("session-status", c).body["people"].size(), 1u);

    // 30 s of silence end it: the viewer leaves, the invites stop working,
    // and the streamer is told why when it asks again.
    clock_.advance(29);
    EXPECT_EQ(live(), false);
    EXPECT_FALSE(session_state().is_null()) << "silent for 29 s: not yet ended";
    clock_.advance(1);
    Reply status = device("session-status", c);
    EXPECT_EQ(status.body["live"], false);
    EXPECT_EQ(status.body["code"], "");
    EXPECT_TRUE(status.body["people"].empty());
    EXPECT_TRUE(svc_->state()["sessions"].empty());
    EXPECT_TRUE(svc_->state()["invites"].empty());
    EXPECT_EQ(get(unused.substr(svc_->base_url().size())).status, 404);
    EXPECT_EQ(device("mint-invite", c).status, 409);
    EXPECT_EQ(svc_->add_viewer(code, "Late").error(), "unknown session");
    EXPECT_NE(get("/?code=" + code).raw.find("No live session"), std::string::npos);
    Reply told = streamer("ask", code, claim);
    EXPECT_EQ(told.status, 410);
    EXPECT_EQ(told.body, (json{{"ok", false}, {"error", "no word from the streamer for 30 s"}}));
    EXPECT_NE(device("resume", c).body["code"], code) << "a new session, under a code of its own";
    {
        std::lock_guard lock(log_mu_);
        EXPECT_NE(std::find(notices_.begin(), notices_.end(), "session " + code + " claimed by its streamer"),
                  notices_.end());
        EXPECT_EQ(notices_.back(), "session " + code + " ended: no word from the streamer for 30 s");
    }

    // The claim shows nowhere: not in the log, the request record, the state or a page.
    for (const std::string& text : {svc_->requests().dump(), svc_->state().dump(), get("/").raw}) {
        EXPECT_EQ(text.find(claim), std::string::npos) << text;
    }
    // The server logs a request once its reply is written: wait for the claim's line.
    auto claim_logged = [&] {
        std::lock_guard lock(log_mu_);
        return std::find(log_.begin(), log_.end(), "POST /streamer/claim 200") != log_.end();
    };
    for (int i = 0; i < 2000 && !claim_logged(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(claim_logged());
    std::lock_guard lock(log_mu_);
    for (const auto& line : log_) EXPECT_EQ(line.find(claim), std::string::npos) << line;
    for (const auto& line : notices_) EXPECT_EQ(line.find(claim), std::string::npos) << line;
}

TEST_F(StreamerSessionTest, SessionThatNoStreamerClaimsEndsAfterTheSilenceLimit) {
    const Creds c = sign_in();
    const json resumed = device("resume", c).body;
    clock_.advance(30);
    EXPECT_TRUE(svc_->state()["sessions"].empty());
    EXPECT_EQ(streamer("claim", resumed["code"], resumed["claim"]).status, 410) << "a streamer that came too late";
}

// A resume that hands out an open session counts as word from its streamer,
// as the one that opened it does: the streamer the window starts after it
// finds the session there, however long the last one had been silent.
TEST_F(StreamerSessionTest, ResumeOfASilentSessionKeepsItForTheNextStreamer) {
    const Creds c = sign_in();
    const json opened = device("resume", c).body;
    const std::string code = opened["code"], claim = opened["claim"];
    ASSERT_EQ(streamer("claim", code, claim).status, 200);
    clock_.advance(28);
    const json resumed = device("resume", c).body;
    ASSERT_EQ(resumed["code"], code) << "the open session, resumed as it is";
    clock_.advance(2);
    Reply claimed = streamer("claim", code, resumed["claim"]);
    EXPECT_EQ(claimed.status, 200) << claimed.raw;
    EXPECT_EQ(device("session-status", c).body["live"], true);
    clock_.advance(29);
    EXPECT_FALSE(session_state().is_null()) << "silent for 29 s since the claim";
    clock_.advance(1);
    EXPECT_TRUE(session_state().is_null()) << "the silence limit still ends it";
}

// A streamer asking about a session that is gone is answered 410 with the
// reason, whatever the way it went; one asking without its claim or code, 400.
TEST_F(StreamerSessionTest, StreamerIsToldWhyItsSessionIsGone) {
    struct Case {
        std::string name;
        std::function<void(const Creds&, const std::string& code)> end;
        std::string reason;
    };
    const Case cases[] = {
        {"end-session", [&](const Creds& c, const std::string&) { device("end-session", c); }, "session ended"},
        {"unlink", [&](const Creds& c, const std::string&) { device("unlink", c); }, "device unlinked"},
        {"drop", [&](const Creds&, const std::string& code) { post("/dev/drop-session", {{"code", code}}); },
         "session ended"},
        {"restart", [&](const Creds&, const std::string&) { start({}); }, "unknown session"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Creds c = sign_in();
        const json resumed = device("resume", c).body;
        const std::string code = resumed["code"], claim = resumed["claim"];
        ASSERT_EQ(streamer("claim", code, claim).status, 200);
        k.end(c, code);
        for (const char* route : {"ask", "claim"}) {
            Reply r = streamer(route, code, claim);
            EXPECT_EQ(r.status, 410) << route;
            EXPECT_EQ(r.body.value("error", ""), k.reason) << route;
        }
        EXPECT_EQ(streamer("ask", code, claim + "0").body.value("error", ""), "unknown session")
            << "only the session's own streamer learns why";
    }
    EXPECT_EQ(streamer("ask", "ZZZZZZ", "0123456789abcdef").body.value("error", ""), "unknown session");

    const Creds c = sign_in();
    const json resumed = device("resume", c).body;
    const std::string code = resumed["code"], claim = resumed["claim"];
    struct Bad {
        std::string body;
        std::string claim;
        std::string error;
    } bad[] = {
        {json{{"code", code}}.dump(), "", "missing X-Vorna-Claim header"},
        {"{}", claim, "missing code"},
        {R"({"code":""})", claim, "missing code"},
        {R"({"code":5})", claim, "missing code"},
        {"not json", claim, "bad JSON: expected an object"},
    };
    for (const Bad& b : bad) {
        httplib::Headers h;
        if (!b.claim.empty()) h.emplace("X-Vorna-Claim", b.claim);
        Reply r = to_reply(cli_->Post("/streamer/ask", h, b.body, "application/json"));
        EXPECT_EQ(r.status, 400) << b.body;
        EXPECT_EQ(r.body.value("error", ""), b.error) << b.body;
    }
    EXPECT_EQ(get("/streamer/ask").status, 405);
    EXPECT_EQ(session_state()["claimed"], false) << "no refused call claimed the session";
}

TEST_F(DevServiceTest, ProfileAndAvatar) {
    const Creds c = sign_in("Carol");
    Reply profile = device("profile", c);
    ASSERT_EQ(profile.status, 200);
    EXPECT_EQ(profile.body["ok"], true);
    EXPECT_EQ(profile.body["username"], "Carol");
    EXPECT_EQ(profile.body["user_id"], c.user_id);
    const std::string avatar = profile.body["avatar_url"];
    ASSERT_EQ(avatar.rfind(svc_->base_url(), 0), 0u);

    Reply image = get(avatar.substr(svc_->base_url().size()),
                      {{"User-Agent", "VornaLink-Host/0.5.63 (avatar)"},
                       {"Accept", "image/png,image/jpeg,image/webp,image/*;q=0.8"}});
    ASSERT_EQ(image.status, 200);
    EXPECT_EQ(image.content_type, "image/png");
    EXPECT_EQ(image.raw.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_GE(image.raw.size(), 32u);
    EXPECT_LE(image.raw.size(), 4000000u);
}

TEST_F(DevServiceTest, UnlinkedDeviceIsRefused) {
    const Creds c = sign_in();
    const std::string pair_id = svc_->state()["pairings"][0]["pair_id"];
    auto again = svc_->confirm_pairing(pair_id);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, c.device_id) << "confirming twice gives the same device";
    ASSERT_EQ(device("resume", c).status, 200);
    ASSERT_EQ(device("unlink", c).status, 200);
    EXPECT_EQ(svc_->confirm_pairing(pair_id).error(), "pairing expired");
    EXPECT_EQ(post("/dev/confirm-pairing", {{"pair_id", pair_id}}).status, 410);
    for (const char* call : kDeviceCalls) {
        Reply r = device(call, c, {{"user_id", "42"}});
        EXPECT_EQ(r.status, 404) << call;
        EXPECT_EQ(r.body["ok"], false) << call;
        EXPECT_EQ(r.body["error"], "unknown device") << call;
    }
    EXPECT_TRUE(svc_->state()["devices"].empty());
    EXPECT_TRUE(svc_->state()["sessions"].empty());
}

TEST_F(DevServiceTest, WrongSecretIsRefusedOnEveryDeviceCall) {
    const Creds c = sign_in();
    ASSERT_EQ(device("resume", c).status, 200);
    Creds wrong = c;
    wrong.device_secret[0] = wrong.device_secret[0] == 'a' ? 'b' : 'a';
    Creds shorter = c;
    shorter.device_secret.pop_back();
    for (const Creds& bad : {wrong, shorter}) {
        for (const char* call : kDeviceCalls) {
            Reply r = device(call, bad, {{"user_id", "42"}});
            EXPECT_EQ(r.status, 403) << call;
            EXPECT_EQ(r.body["ok"], false) << call;
            EXPECT_EQ(r.body["error"], "device secret does not match") << call;
        }
    }
    // Nothing was changed by the refused calls.
    EXPECT_EQ(device("session-status", c).body["live"], true);
}

TEST_F(DevServiceTest, BadRequestsAreRefused) {
    const Creds c = sign_in();
    const std::string creds = c.body().dump();
    struct Case {
        std::string path;
        std::string body;
        int status;
        std::string error;
    } cases[] = {
        {kPair + "resume", "{not json", 400, "bad JSON: expected an object"},
        {kPair + "resume", "", 400, "bad JSON: expected an object"},
        {kPair + "profile", "[1,2]", 400, "bad JSON: expected an object"},
        {kPair + "profile", R"({"device_id":")" + c.device_id + "\"}", 400, "missing device_id or device_secret"},
        {kPair + "profile", R"({"device_id":5,"device_secret":"x"})", 400, "missing device_id or device_secret"},
        {kPair + "profile", R"({"device_id":"dev-nope","device_secret":"0123456789abcdef"})", 404, "unknown device"},
        {kPair + "kick-viewer", creds, 400, "missing user_id"},
        {"/dev/confirm-pairing", "{}", 400, "missing pair_id"},
        {"/dev/add-viewer", "nope", 400, "bad JSON: expected an object"},
        {"/dev/add-viewer", R"({"code":"ZZZZZZ"})", 404, "unknown session"},
    };
    for (const auto& k : cases) {
        Reply r = post_raw(k.path, k.body);
        EXPECT_EQ(r.status, k.status) << k.path << " " << k.body;
        EXPECT_EQ(r.body.value("error", ""), k.error) << k.path << " " << k.body;
        EXPECT_EQ(r.content_type, "application/json");
    }
}

TEST_F(DevServiceTest, PathsAndMethodsAreExact) {
    struct Case {
        std::string method, path;
        int status;
    } cases[] = {
        {"GET", kPair + "resume", 405},
        {"POST", "/api/tarko/public/agent-version", 405},
        {"POST", kPair + "resume/", 404},
        {"GET", "/api/tarko/public/agent-version/", 404},
        {"GET", "/api/tarko/public/VornaHostXexe", 404},
        {"GET", "/nothing/here", 404},
    };
    for (const auto& k : cases) {
        Reply r = k.method == "GET" ? get(k.path) : post_raw(k.path, "{}");
        EXPECT_EQ(r.status, k.status) << k.method << " " << k.path;
        EXPECT_TRUE(r.body.contains("error")) << r.raw;
    }
}

TEST_F(DevServiceTest, VersionRecordHashesMatchServedBytes) {
    const char* const version_paths[] = {"/api/tarko/public/agent-version", "/api/tarko/agent-version",
                                         "/api/tarko/local/agent-version"};
    for (const char* p : version_paths) {
        Reply v = get(p);
        ASSERT_EQ(v.status, 200) << p;
        EXPECT_EQ(v.body["ok"], true);
        EXPECT_EQ(v.body["available"], true);
        EXPECT_EQ(v.body["version"], "0.5.63");
        EXPECT_EQ(v.body["bytes"], kAgentBytes.size());
        for (const char* d : {"/api/tarko/public/agent-download", "/api/tarko/local/agent-download"}) {
            Reply agent = get(d);
            ASSERT_EQ(agent.status, 200) << d;
            EXPECT_EQ(agent.raw, kAgentBytes) << d;
            EXPECT_EQ(v.body["sha256"], sha256_hex(agent.raw)) << d;
        }
        for (const char* d : {"/api/tarko/public/host-download", "/api/tarko/public/VornaHost.exe"}) {
            Reply host = get(d);
            ASSERT_EQ(host.status, 200) << d;
            EXPECT_EQ(host.raw, kHostBytes) << d;
            EXPECT_EQ(v.body["host"]["sha256"], sha256_hex(host.raw)) << d;
        }
        EXPECT_EQ(v.body["host"]["version"], "0.5.63");
    }
}

TEST_F(DevServiceTest, NothingPublishedWithoutFiles) {
    DevServiceOptions opts;
    opts.version = "0.6.0";
    start(opts, /*with_files=*/false);
    Reply v = get("/api/tarko/public/agent-version");
    EXPECT_EQ(v.body["ok"], true);
    EXPECT_EQ(v.body["available"], false);
    EXPECT_EQ(v.body["version"], "0.6.0");
    EXPECT_TRUE(v.body["sha256"].is_null());
    EXPECT_TRUE(v.body["host"]["sha256"].is_null());
    EXPECT_EQ(get("/api/tarko/public/agent-download").status, 404);
    EXPECT_EQ(get("/api/tarko/public/host-download").status, 404);
}

// The accounts and devices outlive a restart on the same state file, so a
// PC linked in one run can host in the next; the sessions and their invites
// do not.
TEST_F(DevServiceTest, StateFileKeepsAccountsAndDevicesAcrossARestart) {
    DevServiceOptions opts;
    opts.state_file = tmp_ / "run" / "devservice.json";
    start(opts);
    const Creds c = sign_in("Alice");
    ASSERT_EQ(device("resume", c).status, 200);
    const std::string invite = device("mint-invite", c).body["url"];
    ASSERT_TRUE(fs::is_regular_file(opts.state_file));
    EXPECT_FALSE(fs::exists(opts.state_file.string() + ".tmp"));
    if (!test::is_windows()) {
        EXPECT_EQ(fs::status(opts.state_file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << "it holds the device secrets";
    }

    start(opts);
    EXPECT_TRUE(svc_->state()["sessions"].empty());
    EXPECT_EQ(device("session-status", c).body["live"], false) << "the session ended with the service";
    EXPECT_EQ(get(invite.substr(invite.find("/i/"))).status, 404);
    Reply resumed = device("resume", c);
    ASSERT_EQ(resumed.status, 200) << resumed.raw;
    EXPECT_EQ(resumed.body["ok"], true);
    EXPECT_FALSE(resumed.body["code"].get<std::string>().empty());
    EXPECT_EQ(resumed.body["username"], "Alice");
    EXPECT_EQ(resumed.body["user_id"], c.user_id);
    EXPECT_EQ(device("profile", c).body["username"], "Alice");
    EXPECT_EQ(sign_in("Alice").user_id, c.user_id) << "the account is the same";
    const Creds bob = sign_in("Bob");
    EXPECT_NE(bob.user_id, c.user_id) << "a new account gets an id of its own";

    // An unlink is kept too; Bob's device stays.
    ASSERT_EQ(device("unlink", c).status, 200);
    start(opts);
    EXPECT_EQ(device("resume", c).body["error"], "unknown device");
    EXPECT_EQ(device("resume", bob).status, 200);

    // Without a state file a restart forgets the device.
    start({});
    const Creds carol = sign_in("Carol");
    start({});
    EXPECT_EQ(device("resume", carol).body["error"], "unknown device");
}

// A state file the service cannot understand stops it from starting, and
// stays as it was for the person to mend or delete.
TEST_F(DevServiceTest, StateFileThatCannotBeReadFailsTheStart) {
    const struct Case {
        std::string name;
        std::string content;
        std::string error;
    } cases[] = {
        {"not-json", "{\"accounts\":", "not a JSON object"},
        {"array", "[]", "not a JSON object"},
        {"no-devices", R"({"accounts":{},"next_user":1})", "no \"devices\" object"},
        {"negative-count", R"({"accounts":{},"devices":{},"next_user":-1})", "no \"next_user\" count"},
        {"device-without-secret", R"({"accounts":{},"devices":{"dev-1":{"user_id":"1","username":"A"}},"next_user":1})",
         "device dev-1: needs the texts secret, user_id and username"},
        {"account-id-number", R"({"accounts":{"A":5},"devices":{},"next_user":1})",
         "account A: the user id is not a text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = tmp_ / (c.name + ".json");
        test::write_file(file, c.content);
        DevServiceOptions opts;
        opts.state_file = file;
        DevService svc(opts);
        auto r = svc.start();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "state file " + file.string() + ": " + c.error);
        EXPECT_EQ(test::read_file(file), c.content);
    }
}

TEST_F(DevServiceTest, TakenPortFailsStart) {
    DevServiceOptions opts;
    opts.port = svc_->port();
    DevService second(opts);
    auto r = second.start();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("bind 127.0.0.1:" + std::to_string(opts.port) + ": ", 0), 0u) << r.error();
    EXPECT_EQ(get("/api/tarko/public/agent-version").status, 200);
}

TEST_F(DevServiceTest, MissingDownloadFileFailsStart) {
    DevServiceOptions opts;
    opts.agent_file = tmp_ / "absent.exe";
    DevService svc(opts);
    auto r = svc.start();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("absent.exe"), std::string::npos);
}

TEST_F(DevServiceTest, LogHoldsMethodPathStatusAndNoSecret) {
    const Creds c = sign_in();
    device("resume", c);
    device("profile", Creds{c.device_id, "wrong-secret-0123456789", "", "", ""});
    // The server logs a request once its reply is written: allow it a moment
    // (a busy machine may take seconds).
    const std::string resumed = "POST " + kPair + "resume 200";
    const std::string last = "POST " + kPair + "profile 403";
    test::wait_until([&] {
        std::lock_guard lock(log_mu_);
        return std::find(log_.begin(), log_.end(), last) != log_.end() &&
               std::find(log_.begin(), log_.end(), resumed) != log_.end();
    });
    std::lock_guard lock(log_mu_);
    EXPECT_NE(std::find(log_.begin(), log_.end(), resumed), log_.end());
    EXPECT_NE(std::find(log_.begin(), log_.end(), last), log_.end());
    for (const auto& line : log_) {
        EXPECT_EQ(line.find(c.device_secret), std::string::npos) << line;
        EXPECT_EQ(line.find("wrong-secret"), std::string::npos) << line;
        EXPECT_EQ(line.find('?'), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

// A slow service answers its API requests only after the delay, holding no
// lock meanwhile, and many such requests wait side by side.
TEST_F(DevServiceTest, ResponseDelayHoldsApiRequestsWithoutTheLock) {
    DevServiceOptions opts;
    opts.response_delay = std::chrono::milliseconds(300);
    start(opts);
    const Creds c = sign_in("Slow");

    // No more than cpp-httplib's listen backlog (5) holds: on a busy machine
    // the service's accept thread may not run while the clients connect, and
    // a connection beyond the backlog is reset before the service sees it.
    constexpr int kRequests = 5;
    std::vector<std::thread> clients;
    std::vector<int> statuses(kRequests, 0);
    std::vector<std::chrono::steady_clock::duration> took(kRequests);
    for (int i = 0; i < kRequests; ++i) {
        clients.emplace_back([&, i] {
            httplib::Client cli("127.0.0.1", svc_->port());
            cli.set_read_timeout(30);
            const auto begin = std::chrono::steady_clock::now();
            auto r = cli.Post((kPair + "session-status").c_str(), c.body().dump(), "application/json");
            took[i] = std::chrono::steady_clock::now() - begin;
            statuses[i] = r ? r->status : -1;
        });
    }
    // The state lock stays free while the requests wait.
    EXPECT_TRUE(svc_->state().is_object());
    for (auto& t : clients) t.join();
    for (int i = 0; i < kRequests; ++i) {
        EXPECT_EQ(statuses[i], 200) << i;
        EXPECT_GE(took[i], opts.response_delay) << i;
    }
}

}  // namespace
}  // namespace vorna
