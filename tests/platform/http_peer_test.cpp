// The service's HTTP client against a loopback peer (tests/platform/http_peer.py),
// so both platforms' clients meet the same replies. scripts/test-windows
// starts the peer and names it in VORNA_TEST_PEER (the Windows program under
// Wine reaches it over the shared loopback); on POSIX the suite starts its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include <chrono>
#include <thread>

#include "platform/env.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "service/http_client.h"
#include "store/version.h"
#include "support/test_env.h"

namespace vorna {
namespace {

class PeerTest : public ::testing::Test {
protected:
    // Without a peer named in the environment, a POSIX run starts one for
    // the test program and ends it afterwards.
    static void SetUpTestSuite() {
        if (env_usable("VORNA_TEST_PEER") || test::is_windows()) return;
        own_peer_dir_ = new test::TempDir();
        const std::filesystem::path url_file = *own_peer_dir_ / "peer.url";
        Command cmd;
        cmd.program = "python3";
        cmd.args = {VORNA_SOURCE_DIR "/tests/platform/http_peer.py", path_utf8(url_file)};
        cmd.std_in = cmd.std_out = cmd.std_err = Stdio::Null;
        auto pid = spawn_detached(cmd);
        if (!pid) return;
        own_peer_pid_ = *pid;
        // A bound for a peer that never starts: Python's start takes seconds
        // on a busy machine.
        for (int i = 0; i < 3000 && !std::filesystem::exists(url_file); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::string url = test::read_file(url_file);
        while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
        own_peer_ = url;
    }

    static void TearDownTestSuite() {
        if (own_peer_pid_) {
            (void)terminate_process(own_peer_pid_);
            wait_process_exit(own_peer_pid_, 5000);
            own_peer_pid_ = 0;
        }
        delete own_peer_dir_;
        own_peer_dir_ = nullptr;
    }

    void SetUp() override {
        auto peer = env_usable("VORNA_TEST_PEER");
        if (peer && !peer->empty()) {
            base_ = *peer;
        } else if (!own_peer_.empty()) {
            base_ = own_peer_;
        } else {
            GTEST_SKIP() << "no loopback peer: VORNA_TEST_PEER is unset (scripts/test-windows starts one) and "
                            "python3 could not start tests/platform/http_peer.py";
        }
    }
    std::string url(const std::string& path) const { return base_ + path; }

    static ApiClient client(ApiClientSettings settings = {}) {
        if (!settings.timeout_ms) settings.timeout_ms = 30000;
        auto c = make_http_client(settings);
        EXPECT_TRUE(c.ok()) << c.error();
        return std::move(*c);
    }

    std::string base_;
    static inline test::TempDir* own_peer_dir_ = nullptr;
    static inline ProcessId own_peer_pid_ = 0;
    static inline std::string own_peer_;
};

// The peer's echo of the request headers, names in lower case.
std::vector<std::pair<std::string, std::string>> echoed(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) {
        auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        out.emplace_back(name, line.substr(colon + 2));
    }
    return out;
}

std::vector<std::string> values_of(const std::vector<std::pair<std::string, std::string>>& headers,
                                   const std::string& name) {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
        if (n == name) out.push_back(v);
    }
    return out;
}

TEST_F(PeerTest, TenRedirectsAreFollowedAndElevenFail) {
    ApiClient c = client();
    for (int hops : {0, 1, 10}) {
        auto r = c.get(url("/r/" + std::to_string(hops)));
        ASSERT_TRUE(r.ok()) << hops << ": " << r.error();
        EXPECT_EQ(r->status, 200) << hops;
        EXPECT_EQ(r->body, "arrived") << hops;
        EXPECT_EQ(r->final_url, url("/r/0")) << hops;
        EXPECT_FALSE(r->body_error.has_value()) << hops;
    }
    auto over = c.get(url("/r/11"));
    EXPECT_FALSE(over.ok()) << "status " << (over.ok() ? over->status : 0);
}

TEST_F(PeerTest, WholeRequestTimeOutCutsASlowBody) {
    ApiClientSettings s;
    // Time enough for the head on a busy machine; the body takes a minute.
    s.timeout_ms = 5000;
    ApiClient c = client(s);
    auto r = c.get(url("/slow"));
    ASSERT_TRUE(r.ok()) << r.error();  // the head arrived in time
    EXPECT_EQ(r->status, 200);
    ASSERT_TRUE(r->body_error.has_value());
    EXPECT_FALSE(r->body_too_large);
    EXPECT_LT(r->body.size(), 300u);

    // The download list moves on from the cut body to the next URL.
    auto got = download_first_ok(c, {url("/slow"), url("/body/after-slow")});
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, "after-slow");
}

TEST_F(PeerTest, WholeRequestTimeOutCoversADrippingHead) {
    ApiClientSettings s;
    s.timeout_ms = 1500;
    ApiClient c = client(s);
    auto r = c.get(url("/drip-head"));
    ASSERT_FALSE(r.ok()) << "status " << r->status << ", body error " << r->body_error.value_or("none");
    EXPECT_EQ(r.error().rfind("Operation timed out after", 0), 0u) << r.error();
}

TEST_F(PeerTest, DownloadListFallsThroughNotFoundAndEmptyBodies) {
    ApiClient c = client();
    struct Case {
        std::vector<std::string> paths;
        std::string body;   // when one URL delivered
        std::string error;  // otherwise the last failure
    };
    const Case cases[] = {
        {{"/missing", "/empty", "/body/third"}, "third", ""},
        {{"/body/first", "/missing"}, "first", ""},
        {{"/empty", "/missing"}, "", "HTTP 404 Not Found from " + url("/missing")},
        {{"/missing", "/empty"}, "", "Empty body from " + url("/empty")},
        {{"/r/11"}, "", ""},
    };
    for (const Case& cs : cases) {
        std::vector<std::string> urls;
        for (const auto& p : cs.paths) urls.push_back(url(p));
        auto got = download_first_ok(c, urls);
        if (!cs.body.empty()) {
            ASSERT_TRUE(got.ok()) << cs.paths[0] << ": " << got.error();
            EXPECT_EQ(*got, cs.body);
        } else {
            ASSERT_FALSE(got.ok()) << cs.paths[0];
            if (!cs.error.empty()) {
                EXPECT_EQ(got.error(), cs.error);
            } else {
                EXPECT_EQ(got.error().rfind(url("/r/11") + ": ", 0), 0u) << got.error();
            }
        }
    }
}

TEST_F(PeerTest, UserAgentAndHeadersAsSent) {
    ApiClient c = client();
    auto r = c.get(url("/headers"));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->status, 200);
    auto h = echoed(r->body);
    EXPECT_EQ(values_of(h, "user-agent"), std::vector<std::string>{"VornaLink-Host/" + std::string(APP_VERSION)})
        << r->body;
    EXPECT_EQ(values_of(h, "accept"), std::vector<std::string>{"*/*"}) << r->body;
    EXPECT_EQ(values_of(h, "host"), std::vector<std::string>{base_.substr(base_.find("://") + 3)}) << r->body;

    // A request's own header replaces the default of the same name.
    r = c.get(url("/headers"), {{"accept", "application/json"}, {"X-Vorna-Check", "a b \"c\""}});
    ASSERT_TRUE(r.ok()) << r.error();
    h = echoed(r->body);
    EXPECT_EQ(values_of(h, "accept"), std::vector<std::string>{"application/json"}) << r->body;
    EXPECT_EQ(values_of(h, "x-vorna-check"), std::vector<std::string>{"a b \"c\""}) << r->body;
    EXPECT_EQ(values_of(h, "user-agent").size(), 1u) << r->body;

    // The reply's own headers come back too.
    auto len = std::find_if(r->headers.begin(), r->headers.end(),
                            [](const HttpHeader& x) { return header_name_equal(x.name, "Content-Length"); });
    ASSERT_NE(len, r->headers.end());
    EXPECT_EQ(len->value, std::to_string(r->body.size()));
}

TEST_F(PeerTest, BodylessPostCarriesNoContentType) {
    ApiClient c = client();
    auto r = c.request("POST", url("/headers"));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->status, 200);
    const auto h = echoed(r->body);
    EXPECT_TRUE(values_of(h, "content-type").empty()) << r->body;
    EXPECT_EQ(values_of(h, "content-length"), std::vector<std::string>{"0"}) << r->body;
}

TEST_F(PeerTest, ConflictingContentLengthsFailTheRequest) {
    ApiClient c = client();
    auto r = c.get(url("/two-lengths"));
    ASSERT_FALSE(r.ok()) << "status " << r->status << ", body " << r->body;
    EXPECT_EQ(r.error(), "conflicting Content-Length headers in the reply from " + url("/two-lengths"));

    // The same length given twice is one length.
    auto same = c.get(url("/same-lengths"));
    ASSERT_TRUE(same.ok()) << same.error();
    EXPECT_EQ(same->body, "abcde");
    EXPECT_FALSE(same->body_error.has_value());

    // A download list takes the next URL.
    auto got = download_first_ok(c, {url("/two-lengths"), url("/body/next")});
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, "next");
}

TEST_F(PeerTest, BodyCutShortIsABodyError) {
    ApiClient c = client();
    const std::string cut_text = "transfer closed with 6 bytes remaining to read";
    auto r = c.get(url("/cut"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body_error, std::optional<std::string>(cut_text));

    // Streamed to a sink: the same error, and a download list takes the next URL.
    auto streamed = c.download_to(url("/cut"), [](std::string_view) { return true; });
    ASSERT_TRUE(streamed.ok()) << streamed.error();
    EXPECT_EQ(streamed->body_bytes, 4u);
    EXPECT_EQ(streamed->body_error, std::optional<std::string>(cut_text));
    auto got = download_first_ok(c, {url("/cut"), url("/body/whole")});
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, "whole");
}

TEST_F(PeerTest, BodiesOverTheBoundAreTooLarge) {
    ApiClientSettings s;
    s.download_limit = 100000;
    s.json_reply_limit = 1000;
    ApiClient c = client(s);
    struct Case {
        std::string path;
        bool download;
        bool too_large;
    };
    const Case cases[] = {
        {"/big/100000", true, false},
        {"/big/100001", true, true},
        {"/big/1000", false, false},
        {"/big/1001", false, true},
        {"/big/5000000", true, true},
    };
    for (const Case& cs : cases) {
        auto r = cs.download ? c.download(url(cs.path)) : c.get(url(cs.path));
        ASSERT_TRUE(r.ok()) << cs.path << ": " << r.error();
        EXPECT_EQ(r->status, 200) << cs.path;
        EXPECT_EQ(r->body_too_large, cs.too_large) << cs.path;
        if (cs.too_large) {
            EXPECT_EQ(r->body_error, std::optional<std::string>("reply too large from " + url(cs.path))) << cs.path;
            EXPECT_LE(r->body.size(), cs.download ? 100000u : 1000u) << cs.path;
        } else {
            EXPECT_FALSE(r->body_error.has_value()) << cs.path << ": " << *r->body_error;
            EXPECT_EQ(r->body, std::string(std::stoul(cs.path.substr(5)), 'x')) << cs.path;
        }
    }
    auto got = download_first_ok(c, {url("/big/100001"), url("/body/small")});
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, "small");
}

TEST_F(PeerTest, RefusedConnectionIsAnError) {
    ApiClient c = client();
    auto r = c.get("http://127.0.0.1:1/");
    EXPECT_FALSE(r.ok());
}

}  // namespace
}  // namespace vorna
