#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <mutex>
#include <thread>

#include "jobs/bases.h"
#include "platform/http.h"
#include "platform/utf8.h"
#include "service/api.h"
#include "service/http_client.h"
#include "service_fixture.h"

namespace vorna {
namespace {

using test::LogCapture;
using test::LoopbackServer;
using test::ServiceTest;

// ---- portable rules ---------------------------------------------------------

// The host parser takes only hosts both clients reach: an IPv6 address in
// brackets, a dotted IPv4 address, or a name of letters, digits, '-' and '_'.
TEST(UrlOrigin, HostsTheClientsReach) {
    struct Case {
        const char* url;
        const char* host;  // nullptr: no origin
        unsigned port;
    } cases[] = {
        {"https://svc.example", "svc.example", 443},
        {"HTTP://Svc.Example:8080/a?b#c", "svc.example", 8080},
        {"https://svc.example:", "svc.example", 443},
        {"https://svc.example.", "svc.example.", 443},
        {"https://a_b-c.example", "a_b-c.example", 443},
        {"https://xn--bcher-kva.example", "xn--bcher-kva.example", 443},
        {"https://9svc.example", "9svc.example", 443},
        {"http://127.0.0.1:8085", "127.0.0.1", 8085},
        {"https://255.255.255.255", "255.255.255.255", 443},
        {"http://user:pw@127.0.0.1/x", "127.0.0.1", 80},
        {"http://[::1]:8085", "::1", 8085},
        {"https://[::]", "::", 443},
        {"https://[2001:DB8::1]", "2001:db8::1", 443},
        {"https://[1:2:3:4:5:6:7:8]", "1:2:3:4:5:6:7:8", 443},
        {"https://[1::]", "1::", 443},
        {"https://[::ffff:127.0.0.1]", "::ffff:127.0.0.1", 443},
        {"https://[1:2:3:4:5:6:1.2.3.4]", "1:2:3:4:5:6:1.2.3.4", 443},
        // Brackets around anything but an IPv6 address.
        {"http://[localhost]", nullptr, 0},
        {"http://[127.0.0.1]:8085", nullptr, 0},
        {"https://[svc.example]", nullptr, 0},
        {"https://[]", nullptr, 0},
        {"https://[::1", nullptr, 0},
        {"https://[::1]x", nullptr, 0},
        {"https://[::1::2]", nullptr, 0},
        {"https://[1:2:3:4:5:6:7:8:9]", nullptr, 0},
        {"https://[1:2:3:4:5:6:7]", nullptr, 0},
        {"https://[12345::1]", nullptr, 0},
        {"https://[:1]", nullptr, 0},
        {"https://[1:]", nullptr, 0},
        {"https://[fe80::1%25eth0]", nullptr, 0},
        {"https://[::1.2.3.4:5]", nullptr, 0},
        {"https://[1:2:3:4:5:6:7:1.2.3.4]", nullptr, 0},
        // Characters no host name holds.
        {"https://svc+1.example", nullptr, 0},
        {"https://a!b.example", nullptr, 0},
        {"https://a~b.example", nullptr, 0},
        {"https://a%2eb.example", nullptr, 0},
        {"https://a*b", nullptr, 0},
        {"https://b\xC3\xBC" "cher.example", nullptr, 0},
        {"https://a..b", nullptr, 0},
        {"https://.svc.example", nullptr, 0},
        {"https://.", nullptr, 0},
        {"https://", nullptr, 0},
        {"https://:443", nullptr, 0},
        // Numbers that URL parsers read as IPv4 addresses of their own.
        {"http://127.1", nullptr, 0},
        {"http://0x7f.0.0.1", nullptr, 0},
        {"http://2130706433", nullptr, 0},
        {"http://127.000.0.1", nullptr, 0},
        {"http://127.0.0.1.", nullptr, 0},
        {"http://256.0.0.1", nullptr, 0},
        {"http://1.2.3.4.5", nullptr, 0},
        {"https://svc.1example", nullptr, 0},
        // Ports and schemes.
        {"https://svc.example:99999", nullptr, 0},
        {"https://svc.example:8x", nullptr, 0},
        {"ftp://svc.example", nullptr, 0},
    };
    for (const Case& c : cases) {
        const auto o = url_origin(c.url);
        if (c.host == nullptr) {
            EXPECT_FALSE(o.has_value()) << c.url << " gave " << (o ? o->host : "");
            continue;
        }
        ASSERT_TRUE(o.has_value()) << c.url;
        EXPECT_EQ(o->host, c.host) << c.url;
        EXPECT_EQ(o->port, c.port) << c.url;
    }
}

// Every text that repeats a URL shows it as the one authority parser reads
// it: a user part (up to the authority's last '@') as "***", the host kept,
// and a text with no readable host as "(unreadable URL)", since where its
// user part ends cannot be told. A base is named by its scheme and host alone.
TEST(UrlTexts, AUserPartIsMaskedAsTheAuthorityParserReadsIt) {
    const struct {
        const char* url;
        const char* shown;  // url_without_user_info
        const char* base;   // url_scheme_and_host
    } cases[] = {
        {"https://user:pw@svc.example/x", "https://***@svc.example/x", "https://***@svc.example"},
        {"https://a:p@w@svc.example:8443/x?q#f", "https://***@svc.example:8443/x?q#f", "https://***@svc.example:8443"},
        {"http://@127.0.0.1:8085", "http://***@127.0.0.1:8085", "http://***@127.0.0.1:8085"},
        {"HTTPS://U:P@Svc.Example", "HTTPS://***@Svc.Example", "HTTPS://***@Svc.Example"},
        {"https://u:p@[::1]:9", "https://***@[::1]:9", "https://***@[::1]:9"},
        {"ftp://u:s3cr3t@a.example/", "ftp://***@a.example/", "ftp://***@a.example"},
        // An '@' after the host is no user part: the host stays.
        {"https://svc.example/u/@ann/avatar", "https://svc.example/u/@ann/avatar", "https://svc.example"},
        {"http://127.0.0.1:8085/a@b?c@d#e@f", "http://127.0.0.1:8085/a@b?c@d#e@f", "http://127.0.0.1:8085"},
        {"https://svc.example/x", "https://svc.example/x", "https://svc.example"},
        {"https://svc+1.example:", "https://svc+1.example", "https://svc+1.example"},
        {"http://[localhost]:8085/", "http://[localhost]:8085/", "http://[localhost]:8085"},
        // A password holding '/', '?' or '#' ends the authority before its
        // '@': what is left reads as no host and port.
        {"https://ann:hun/ter2@svc.example", "(unreadable URL)", "(unreadable URL)"},
        {"https://ann:hun?ter2@svc.example/x", "(unreadable URL)", "(unreadable URL)"},
        {"https://ann:hun#ter2@svc.example", "(unreadable URL)", "(unreadable URL)"},
        // No "//" after the scheme, or no scheme at all.
        {"https:/ann:hunter2@svc.example", "(unreadable URL)", "(unreadable URL)"},
        {"https:\\\\ann:hunter2@svc.example", "(unreadable URL)", "(unreadable URL)"},
        {"ann:hunter2@svc.example", "(unreadable URL)", "(unreadable URL)"},
        {"not a url @ all", "(unreadable URL)", "(unreadable URL)"},
        // No host, or a host of characters no host holds.
        {"https://ann:hunter2@", "(unreadable URL)", "(unreadable URL)"},
        {"https://", "(unreadable URL)", "(unreadable URL)"},
        {"https://svc example/ann:hunter2@x", "(unreadable URL)", "(unreadable URL)"},
        {"https://ann:hunter2@svc\\x.example", "(unreadable URL)", "(unreadable URL)"},
        {"https://svc.example:99999", "(unreadable URL)", "(unreadable URL)"},
        {"", "(unreadable URL)", "(unreadable URL)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_without_user_info(c.url), c.shown) << c.url;
        EXPECT_EQ(url_scheme_and_host(c.url), c.base) << c.url;
    }
    EXPECT_EQ(unsupported_url_text("https://u:s3cr3t@[localhost]/"), "unsupported URL: https://***@[localhost]/");
    EXPECT_EQ(redirect_refusal(RedirectScope::HttpsOrLoopback, "https://a.example/", "http://u:s3cr3t@192.0.2.1/x")
                  .value_or(""),
              "redirect from https to http refused: http://***@192.0.2.1/x");
    EXPECT_EQ(redirect_refusal(RedirectScope::AnyOrigin, "https://a.example/", "ftp://u:s3cr3t@a.example/").value_or(""),
              "redirect to an unsupported URL refused: ftp://***@a.example/");
}

TEST(RedirectPolicy, DowngradeAndOriginRules) {
    struct Case {
        RedirectScope scope;
        const char* from;
        const char* to;
        bool allowed;
    } cases[] = {
        {RedirectScope::AnyOrigin, "https://a.example/x", "http://a.example/x", false},
        {RedirectScope::AnyOrigin, "HTTPS://a.example/x", "HTTP://b.example/", false},
        {RedirectScope::AnyOrigin, "https://a.example/x", "https://b.example/y", true},
        {RedirectScope::AnyOrigin, "http://a.example/x", "http://b.example/y", true},
        {RedirectScope::AnyOrigin, "http://a.example/x", "https://a.example/x", true},
        {RedirectScope::AnyOrigin, "http://a.example/x", "ftp://a.example/x", false},
        {RedirectScope::AnyOrigin, "http://a.example/x", "file:///etc/passwd", false},
        {RedirectScope::SameOrigin, "https://a.example/x", "https://a.example:443/other?q=1", true},
        {RedirectScope::SameOrigin, "https://a.example/x", "https://A.EXAMPLE/y", true},
        {RedirectScope::SameOrigin, "https://a.example/x", "https://b.example/x", false},
        {RedirectScope::SameOrigin, "http://127.0.0.1:8085/x", "http://127.0.0.1:8086/x", false},
        {RedirectScope::SameOrigin, "http://a.example/x", "https://a.example/x", false},
        {RedirectScope::SameOrigin, "https://a.example/x", "https://user@b.example@a.example/x", true},
        {RedirectScope::SameOrigin, "https://a.example/x", "https://a.example@b.example/x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!redirect_refusal(c.scope, c.from, c.to).has_value(), c.allowed) << c.from << " -> " << c.to;
    }
    // Every request, credentials or not, refuses a downgrade with one text.
    for (RedirectScope scope : {RedirectScope::AnyOrigin, RedirectScope::SameOrigin, RedirectScope::HttpsOrLoopback}) {
        for (const char* to : {"http://a.example/", "http://b.example:8080/x", "http://127.0.0.1:8085/"}) {
            EXPECT_EQ(redirect_refusal(scope, "https://a.example/", to).value_or(""),
                      "redirect from https to http refused: " + std::string(to))
                << to;
        }
    }
}

TEST(RedirectPolicy, DownloadsStayOnHttpsOrLoopback) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://updates.example/agent", true},
        {"HTTPS://updates.example/agent", true},
        {"http://127.0.0.1:8085/api", true},
        {"http://127.10.20.30/x", true},
        {"http://localhost:9/x", true},
        {"http://LocalHost/x", true},
        {"http://[::1]:8085/x", true},
        {"http://updates.example/agent", false},
        {"http://128.0.0.1/x", false},
        {"http://127.0.0.1.evil.example/x", false},
        {"http://localhost.evil.example/x", false},
        {"http://1270.0.0.1/x", false},
        {"http://evil.example/127.0.0.1", false},
        {"ftp://127.0.0.1/x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(https_or_loopback_url(c.url), c.allowed) << c.url;
        EXPECT_EQ(!redirect_refusal(RedirectScope::HttpsOrLoopback, "https://a.example/", c.url).has_value(),
                  c.allowed && std::string_view(c.url).substr(0, 5) != "http:")
            << c.url;  // from https, plain http is refused in any case
        EXPECT_EQ(!redirect_refusal(RedirectScope::HttpsOrLoopback, "http://127.0.0.1:1/", c.url).has_value(),
                  c.allowed)
            << c.url;
    }
    EXPECT_EQ(redirect_refusal(RedirectScope::HttpsOrLoopback, "http://127.0.0.1/", "http://a.example/x").value_or(""),
              "redirect to plain http refused: http://a.example/x");
}

TEST(RedirectPolicy, LocationResolutionAndMethod) {
    EXPECT_EQ(resolve_location("http://h:1/a/b?q", "/c"), "http://h:1/c");
    EXPECT_EQ(resolve_location("http://h:1/a/b?q", "c?x=1"), "http://h:1/a/c?x=1");
    EXPECT_EQ(resolve_location("http://h:1/a/b", "../c"), "http://h:1/c");
    EXPECT_EQ(resolve_location("https://h/a", "//other/p"), "https://other/p");
    EXPECT_EQ(resolve_location("https://h/a", "http://x/y"), "http://x/y");
    EXPECT_EQ(resolve_location("http://h", "p"), "http://h/p");
    EXPECT_EQ(redirect_method(303, "POST"), "GET");
    EXPECT_EQ(redirect_method(302, "POST"), "GET");
    EXPECT_EQ(redirect_method(307, "POST"), "POST");
    EXPECT_EQ(redirect_method(308, "PUT"), "PUT");
    EXPECT_EQ(redirect_method(301, "GET"), "GET");
}

TEST(ProxyRules, ChoiceByScheme) {
    HttpProxyConfig cfg{"http://hp:1", "http://sp:2", "internal.example, .corp.example,[::1]"};
    EXPECT_EQ(proxy_for_url(cfg, "http://svc.example/x"), "http://hp:1");
    EXPECT_EQ(proxy_for_url(cfg, "https://svc.example/x"), "http://sp:2");
    EXPECT_EQ(proxy_for_url(cfg, "https://internal.example/x"), "");
    EXPECT_EQ(proxy_for_url(cfg, "https://a.internal.example/x"), "");
    EXPECT_EQ(proxy_for_url(cfg, "https://notinternal.example/x"), "http://sp:2");
    EXPECT_EQ(proxy_for_url(cfg, "https://x.corp.example/x"), "");
    EXPECT_EQ(proxy_for_url(cfg, "http://[::1]:80/x"), "");
    cfg.no_proxy = "*";
    EXPECT_EQ(proxy_for_url(cfg, "http://svc.example/x"), "");
}

class ProxyEnv : public ServiceTest {};

TEST_F(ProxyEnv, VariablesByTheRules) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> vars;
        HttpProxyConfig want;
    } cases[] = {
        {{}, {"", "", ""}},
        {{{"ALL_PROXY", "http://all:1"}}, {"http://all:1", "http://all:1", ""}},
        {{{"all_proxy", "http://low:1"}}, {"http://low:1", "http://low:1", ""}},
        {{{"ALL_PROXY", "http://all:1"}, {"HTTP_PROXY", "http://h:2"}}, {"http://h:2", "http://all:1", ""}},
        {{{"HTTP_PROXY", "http://up:2"}, {"http_proxy", "http://low:3"}}, {"http://up:2", "", ""}},
        {{{"http_proxy", "http://low:3"}}, {"http://low:3", "", ""}},
        {{{"HTTP_PROXY", "  "}, {"http_proxy", "http://low:3"}}, {"http://low:3", "", ""}},
        {{{"HTTPS_PROXY", "http://s:4"}, {"https_proxy", "http://t:5"}}, {"", "http://s:4", ""}},
        // A CGI request could have set HTTP_PROXY from a header: ignored, in both cases.
        {{{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://h:2"}, {"http_proxy", "http://l:3"},
          {"HTTPS_PROXY", "http://s:4"}},
         {"", "http://s:4", ""}},
        {{{"REQUEST_METHOD", "GET"}, {"ALL_PROXY", "http://all:1"}}, {"http://all:1", "http://all:1", ""}},
        {{{"NO_PROXY", "a.example"}, {"no_proxy", "b.example"}}, {"", "", "a.example"}},
        {{{"no_proxy", "b.example"}}, {"", "", "b.example"}},
    };
    for (const auto& c : cases) {
        // Windows has one variable per name whatever its letter case, so the
        // cases that set both forms of a name cannot be made there.
        bool both_forms = false;
        for (const auto& a : c.vars) {
            for (const auto& b : c.vars) {
                both_forms = both_forms || (a.first != b.first && ascii_lower(a.first) == ascii_lower(b.first));
            }
        }
        if (both_forms && test::is_windows()) continue;
        test::EnvGuard g;
        for (auto name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                          "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
            g.unset(name);
        }
        for (const auto& [k, v] : c.vars) g.set(k, v);
        const HttpProxyConfig got = proxy_config_from_env();
        EXPECT_EQ(got.http, c.want.http) << testing::PrintToString(c.vars);
        EXPECT_EQ(got.https, c.want.https) << testing::PrintToString(c.vars);
        EXPECT_EQ(got.no_proxy, c.want.no_proxy) << testing::PrintToString(c.vars);
    }
}

TEST(BodyLength, DeclaredByOneAgreeingContentLength) {
    struct Case {
        HttpHeaders headers;
        std::optional<std::uint64_t> length;
    } cases[] = {
        {{{"Content-Length", "10"}}, 10},
        {{{"content-length", " 0 "}}, 0},
        {{{"Content-Length", "10"}, {"Content-Length", "010"}}, 10},
        {{{"Content-Length", "10, 10"}}, 10},
        {{{"Content-Length", "120586240"}}, 120586240},
        {{}, std::nullopt},
        {{{"Content-Length", "10"}, {"Content-Length", "3"}}, std::nullopt},
        {{{"Content-Length", "ten"}}, std::nullopt},
        {{{"Content-Length", "-1"}}, std::nullopt},
        {{{"Content-Length", ""}}, std::nullopt},
        {{{"Content-Length", "99999999999999999999"}}, std::nullopt},
        {{{"Content-Length", "10"}, {"Transfer-Encoding", "chunked"}}, std::nullopt},
        {{{"Transfer-Encoding", "chunked"}, {"Content-Length", "10"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& h : c.headers) shown += h.name + ": " + h.value + "; ";
        EXPECT_EQ(declared_body_length(c.headers), c.length) << shown;
    }
    EXPECT_EQ(body_cut_short_text(6), "transfer closed with 6 bytes remaining to read");
}

TEST(StatusText, StandardPhraseOrUnknown) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(200), "200 OK");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

// ---- against loopback peers ---------------------------------------------------

class HttpClientPeer : public ServiceTest {
protected:
    HttpClientPeer() {
        auto& s = peer_.server();
        s.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            const int n = std::stoi(req.matches[1]);
            if (n > 0) {
                res.set_redirect(peer_.url("/hop/" + std::to_string(n - 1)), 302);
            } else {
                res.set_content("arrived", "text/plain");
            }
        });
        s.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mu_);
            seen_ = req.headers;
            res.set_content("ok", "text/plain");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        s.Get("/good", [](const httplib::Request&, httplib::Response& res) { res.set_content("payload", "text/plain"); });
        s.Get("/to-plain", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://192.0.2.1/agent", 302);
        });
        s.Get(R"(/big/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoul(req.matches[1]), 'b'), "application/octet-stream");
        });
        s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
                // Trickles one byte every 100 ms for at most a minute, far
                // longer than the client's time-out.
                for (int i = 0; i < 600 && !stopping_; ++i) {
                    if (!sink.is_writable() || !sink.write("x", 1)) return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                sink.done();
                return true;
            });
        });
        EXPECT_TRUE(peer_.start());
    }
    ~HttpClientPeer() override {
        stopping_ = true;
        peer_.stop();
    }

    std::string seen_header(const std::string& name) {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = seen_.find(name);
        return it == seen_.end() ? std::string("<none>") : it->second;
    }

    ApiClient client(std::uint64_t timeout_s = 10) {
        auto c = make_http_client(timeout_s);
        EXPECT_TRUE(c) << c.error();
        return std::move(*c);
    }

    LoopbackServer peer_;
    std::mutex mu_;
    httplib::Headers seen_;
    std::atomic<bool> stopping_{false};
};

TEST_F(HttpClientPeer, FollowsTenRedirectsAndRefusesTheEleventh) {
    auto c = client();
    auto ten = c.get(peer_.url("/hop/10"));
    ASSERT_TRUE(ten) << ten.error();
    EXPECT_EQ(ten->status, 200);
    EXPECT_EQ(ten->body, "arrived");
    EXPECT_EQ(ten->final_url, peer_.url("/hop/0"));

    auto eleven = c.get(peer_.url("/hop/11"));
    ASSERT_FALSE(eleven);
    EXPECT_NE(eleven.error().find("redirects"), std::string::npos) << eleven.error();
}

TEST_F(HttpClientPeer, WholeRequestTimeOutCutsASlowBody) {
    // Time enough for the head on a busy machine; the body never ends in it.
    auto c = client(5);
    auto r = c.download(peer_.url("/slow"));
    ASSERT_TRUE(r) << r.error();  // the head arrived
    EXPECT_EQ(r->status, 200);
    ASSERT_TRUE(r->body_error.has_value());
    EXPECT_NE(r->body_error->find("timed out"), std::string::npos) << *r->body_error;

    auto d = download_first_ok(c, {peer_.url("/slow")});
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().rfind("Read body " + peer_.url("/slow") + ": ", 0), 0u) << d.error();
}

TEST_F(HttpClientPeer, SendsUserAgentAcceptAndNothingElseOfItsOwn) {
    auto c = client();
    ASSERT_TRUE(c.get(peer_.url("/echo")));
    EXPECT_EQ(seen_header("User-Agent"), "VornaLink-Host/0.5.63");
    EXPECT_EQ(seen_header("Accept"), "*/*");
    EXPECT_EQ(seen_header("Accept-Encoding"), "<none>");
    EXPECT_EQ(seen_header("Cookie"), "<none>");

    auto avatar = api_fetch_avatar(c, peer_.url("/echo"));
    ASSERT_TRUE(avatar) << avatar.error();
    EXPECT_EQ(seen_header("User-Agent"), "VornaLink-Host/0.5.63 (avatar)");
    EXPECT_EQ(seen_header("Accept"), "image/png,image/jpeg,image/webp,image/*;q=0.8");
}

TEST_F(HttpClientPeer, DownloadListFallsThroughFailuresAndLogsThem) {
    LogCapture log;
    auto c = client();
    auto r = download_first_ok(c, {peer_.url("/missing"), peer_.url("/empty"), peer_.url("/good"), peer_.url("/echo")});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "payload");
    EXPECT_TRUE(log.has_line("HTTP 404 Not Found from " + peer_.url("/missing"))) << log.text();
    EXPECT_TRUE(log.has_line("Empty body from " + peer_.url("/empty"))) << log.text();
    EXPECT_EQ(seen_header("User-Agent"), "<none>");  // the list stopped at the first good body

    auto all_bad = download_first_ok(c, {peer_.url("/empty"), peer_.url("/missing")});
    ASSERT_FALSE(all_bad);
    EXPECT_EQ(all_bad.error(), "HTTP 404 Not Found from " + peer_.url("/missing"));

    const std::string closed = test::closed_loopback_base() + "/agent";
    auto refused = download_first_ok(c, {closed});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind(closed + ": ", 0), 0u) << refused.error();

    auto none = download_first_ok(c, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "download failed");
}

// Records what a streamed download hands over.
class RecordingSink final : public DownloadSink {
public:
    void restart() override {
        ++restarts;
        bytes.clear();
    }
    bool write(std::string_view piece) override {
        ++pieces;
        bytes.append(piece);
        return stop_after == 0 || pieces < stop_after;
    }
    std::string bytes;
    int restarts = 0;
    int pieces = 0;
    int stop_after = 0;  // 0: never stop
};

TEST_F(HttpClientPeer, StreamedDownloadGoesToTheSinkInPieces) {
    auto c = client();
    const std::string big = peer_.url("/big/3000000");
    RecordingSink sink;
    auto r = download_first_ok_to(c, {peer_.url("/missing"), peer_.url("/empty"), big}, sink);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 3000000u);
    EXPECT_EQ(sink.bytes, std::string(3000000, 'b'));  // the 404 and the empty reply left nothing
    EXPECT_EQ(sink.restarts, 3);
    EXPECT_GT(sink.pieces, 1);

    auto direct = c.download_to(big, [](std::string_view) { return true; });
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_TRUE(direct->body.empty());  // nothing held in memory
    EXPECT_EQ(direct->body_bytes, 3000000u);

    RecordingSink stopping;
    stopping.stop_after = 1;
    auto stopped = download_first_ok_to(c, {big}, stopping);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Read body " + big + ": download stopped by the receiver");
}

TEST_F(HttpClientPeer, DownloadsGoOnlyToHttpsOrLoopback) {
    auto c = client();
    RecordingSink sink;
    auto plain = download_first_ok_to(c, {"http://updates.example/agent"}, sink);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "http://updates.example/agent: plain http download refused");
    EXPECT_EQ(sink.restarts, 0);  // never requested

    auto hop = download_first_ok(c, {peer_.url("/to-plain")});
    ASSERT_FALSE(hop);
    EXPECT_EQ(hop.error(), peer_.url("/to-plain") + ": redirect to plain http refused: http://192.0.2.1/agent");
}

TEST_F(HttpClientPeer, ReplyBodiesAreBounded) {
    ApiClientSettings settings;
    settings.timeout_ms = 10000;
    settings.json_reply_limit = 1024;
    settings.download_limit = 4096;
    auto c = make_http_client(settings);
    ASSERT_TRUE(c) << c.error();

    const std::string mid = peer_.url("/big/2000");
    auto small = c->get(mid);
    ASSERT_TRUE(small) << small.error();
    EXPECT_TRUE(small->body_too_large);
    EXPECT_EQ(small->body_error.value_or(""), "reply too large from " + mid);
    auto as_api = api_fetch_avatar(*c, mid);
    ASSERT_TRUE(as_api);
    EXPECT_EQ(as_api->json().error(), "reply too large from " + mid);

    auto fits = download_first_ok(*c, {mid});
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(fits->size(), 2000u);

    const std::string huge = peer_.url("/big/5000");
    auto over = download_first_ok(*c, {huge});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "reply too large from " + huge);
}

// ---- the request conventions of the API table -----------------------------------

// Each service base beside what the client itself does with it. Every
// request goes to a loopback proxy that notes the host and port it was asked
// for and refuses, so nothing leaves the machine. A base the rule accepts is
// one the client sends to the very host and port the rule judged; a base
// the client refuses before asking anyone is refused by the rule as well.
class BaseRuleBesideTheClient : public ServiceTest {
protected:
    BaseRuleBesideTheClient() {
        proxy_.server().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            // A tunnel names "host:port"; a plain request its absolute URL
            // (Wine's WinHTTP sends some with only a path and a Host header).
            std::string asked = req.method == "CONNECT" ? "https://" + req.target : req.target;
            if (req.method != "CONNECT" && !url_origin(asked)) asked = "http://" + req.get_header_value("Host");
            std::lock_guard<std::mutex> lock(mutex_);
            asked_.push_back(std::move(asked));
            res.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        });
        EXPECT_TRUE(proxy_.start());
        env_.set("HTTP_PROXY", proxy_.base());
        env_.set("HTTPS_PROXY", proxy_.base());
    }

    static std::string host_port(const UrlOrigin& o) {
        const bool v6 = o.host.find(':') != std::string::npos;
        return (v6 ? "[" + o.host + "]" : o.host) + ":" + std::to_string(o.port);
    }

    struct Outcome {
        std::string reached;  // host and port the proxy was asked for; "" for nothing
        bool refused = false;  // the client refused the URL itself
    };

    // What the client does with a version request to the base.
    Outcome send(const std::string& base) {
        auto client = make_http_client(10);
        EXPECT_TRUE(client) << client.error();
        if (!client) return {"?", false};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            asked_.clear();
        }
        const std::string url = base + "/api/tarko/public/agent-version";
        auto r = client->get(url);
        Outcome out;
        out.refused = !r && r.error() == unsupported_url_text(url);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!asked_.empty()) {
            EXPECT_EQ(asked_.size(), 1u) << base;
            const auto o = url_origin(asked_.front());
            out.reached = o ? host_port(*o) : "unreadable: " + asked_.front();
        }
        return out;
    }

    LoopbackServer proxy_;
    std::mutex mutex_;
    std::vector<std::string> asked_;
};

TEST_F(BaseRuleBesideTheClient, AnAllowedBaseIsOneTheClientReaches) {
    struct Case {
        const char* base;
        bool allowed;
        const char* reached;  // "": the client refuses it before asking anyone
        // Wine's WinHTTP writes these hosts wrongly into what it asks a
        // proxy ("[" for an IPv6 host, TLS without a tunnel to an IPv4
        // one): there only the client's taking the URL can be seen.
        bool wine_proxy_garbles = false;
    } cases[] = {
        {"https://svc.invalid", true, "svc.invalid:443"},
        {"HTTPS://Svc.Invalid:8443/root", true, "svc.invalid:8443"},
        {"https://svc.invalid.", true, "svc.invalid.:443"},
        {"https://a_b-c.invalid", true, "a_b-c.invalid:443"},
        {"http://127.0.0.1:8085", true, "127.0.0.1:8085"},
        {"http://LOCALHOST:9", true, "localhost:9"},
        {"http://[::1]:8085/x", true, "[::1]:8085", true},
        {"https://[::ffff:127.0.0.1]", true, "[::ffff:127.0.0.1]:443", true},
        {"https://127.0.0.1:8443", true, "127.0.0.1:8443", true},
        // Refused by the rule, reached by the client.
        {"http://svc.invalid", false, "svc.invalid:80"},
        {"http://127.0.0.2:8085", false, "127.0.0.2:8085"},
        {"https://user:pw@svc.invalid", false, "svc.invalid:443"},
        // Refused by both.
        {"http://[localhost]", false, ""},
        {"http://[127.0.0.1]:8085", false, ""},
        {"https://[svc.invalid]", false, ""},
        {"https://[::1::2]", false, ""},
        {"https://[fe80::1%25lo]", false, ""},
        {"https://svc+1.invalid", false, ""},
        {"https://a!b.invalid", false, ""},
        {"https://a~b.invalid", false, ""},
        {"https://b\xC3\xBC" "cher.invalid", false, ""},
        {"https://a..b.invalid", false, ""},
        {"http://127.1:8085", false, ""},
        {"https://0x7f.0.0.1", false, ""},
        {"https://svc.invalid:99999", false, ""},
        {"https://user:pa/ss@svc.invalid", false, ""},
    };
    for (const Case& c : cases) {
        const Outcome got = send(c.base);
        EXPECT_EQ(is_allowed_base(c.base), c.allowed) << c.base;
        const bool expect_reach = *c.reached != '\0';
        EXPECT_EQ(got.refused, !expect_reach) << c.base;
        if (c.wine_proxy_garbles && test::is_windows()) continue;
        EXPECT_EQ(got.reached, c.reached) << c.base;
        if (is_allowed_base(c.base)) {
            const auto o = url_origin(c.base);
            ASSERT_TRUE(o) << c.base;
            EXPECT_EQ(got.reached, host_port(*o)) << c.base << ": the client went elsewhere than the rule looked";
        }
    }
}

struct Seen {
    std::string method, path, query, body, content_type, pair_token;
};

class ApiPeer : public ServiceTest {
protected:
    ApiPeer() {
        auto record = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mu_);
            Seen s{req.method, req.path, "", req.body, req.get_header_value("Content-Type"),
                   req.get_header_value("X-Vorna-Pair-Token")};
            auto q = req.target.find('?');
            if (q != std::string::npos) s.query = req.target.substr(q + 1);
            seen_.push_back(s);
            res.set_content(R"({"ok":true})", "application/json");
        };
        peer_.server().Post(".*", record);
        peer_.server().Get(".*", record);
        EXPECT_TRUE(peer_.start());
        other_.server().Post(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++other_hits_;
            res.set_content("{}", "application/json");
        });
        EXPECT_TRUE(other_.start());
    }

    Seen last() {
        std::lock_guard<std::mutex> lock(mu_);
        return seen_.empty() ? Seen{} : seen_.back();
    }

    LoopbackServer peer_;
    LoopbackServer other_;
    std::mutex mu_;
    std::vector<Seen> seen_;
    std::atomic<int> other_hits_{0};
};

TEST_F(ApiPeer, DeviceCallsPostSortedCompactJson) {
    auto c = make_http_client(10);
    ASSERT_TRUE(c);
    const DeviceCredentials creds{"dev-1234", "0123456789abcdef"};
    const std::string slashed = peer_.base() + "///";

    struct Case {
        std::function<Result<ApiReply>()> call;
        std::string path;
        std::string body;
    } cases[] = {
        {[&] { return api_resume(*c, slashed, creds); }, "/api/tarko/public/host-pair/resume",
         R"({"device_id":"dev-1234","device_secret":"0123456789abcdef"})"},
        {[&] { return api_end_session(*c, slashed, creds); }, "/api/tarko/public/host-pair/end-session",
         R"({"device_id":"dev-1234","device_secret":"0123456789abcdef"})"},
        {[&] { return api_unlink(*c, slashed, creds); }, "/api/tarko/public/host-pair/unlink",
         R"({"device_id":"dev-1234","device_secret":"0123456789abcdef"})"},
        {[&] { return api_profile(*c, slashed, creds, BaseForm::StripSlashes); }, "/api/tarko/public/host-pair/profile",
         R"({"device_id":"dev-1234","device_secret":"0123456789abcdef"})"},
        {[&] { return api_kick_viewer(*c, peer_.base(), creds, "u\"1"); }, "/api/tarko/public/host-pair/kick-viewer",
         R"({"device_id":"dev-1234","device_secret":"0123456789abcdef","user_id":"u\"1"})"},
        {[&] { return api_mint_invite(*c, peer_.base(), creds); }, "/api/tarko/public/host-pair/mint-invite",
         R"({"device_id":"dev-1234","device_secret":"0123456789abcdef"})"},
        {[&] { return api_session_status(*c, peer_.base(), creds); }, "/api/tarko/public/host-pair/session-status",
         R"({"device_id":"dev-1234","device_secret":"0123456789abcdef"})"},
        {[&] { return api_pair_start(*c, slashed); }, "/api/tarko/public/host-pair/start", ""},
    };
    for (const auto& k : cases) {
        auto r = k.call();
        ASSERT_TRUE(r) << k.path << ": " << r.error();
        EXPECT_TRUE(r->success());
        const Seen s = last();
        EXPECT_EQ(s.method, "POST");
        EXPECT_EQ(s.path, k.path);
        EXPECT_EQ(s.body, k.body) << k.path;
        if (!k.body.empty()) {
            EXPECT_EQ(s.content_type, "application/json") << k.path;
        }
    }
}

TEST_F(ApiPeer, BaseFormsFollowTheEndpoint) {
    // The appending endpoints keep the base exactly; the stripping ones do not.
    EXPECT_EQ(agent_version_urls("http://127.0.0.1:8085"),
              (std::vector<std::string>{"http://127.0.0.1:8085/api/tarko/public/agent-version",
                                        "http://127.0.0.1:8085/api/tarko/agent-version",
                                        "http://127.0.0.1:8085/api/tarko/local/agent-version"}));
    EXPECT_EQ(pair_status_url("http://127.0.0.1:8085///", "a+b/c="),
              "http://127.0.0.1:8085/api/tarko/public/host-pair/status?id=a%2Bb%2Fc=");
    EXPECT_EQ(agent_download_urls("https://svc.example"),
              (std::vector<std::string>{"https://svc.example/api/tarko/public/agent-download"}));
    EXPECT_EQ(agent_download_urls("http://localhost:1").size(), 2u);
    EXPECT_EQ(host_download_urls("https://svc.example"),
              (std::vector<std::string>{"https://svc.example/api/tarko/public/host-download",
                                        "https://svc.example/api/tarko/public/VornaHost.exe"}));
}

TEST_F(ApiPeer, PairStatusSendsTokenAndEscapedId) {
    auto c = make_http_client(10);
    ASSERT_TRUE(c);
    auto r = api_pair_status(*c, peer_.base() + "/", "a+b/c=", "tok-0123456789abcdef");
    ASSERT_TRUE(r) << r.error();
    const Seen s = last();
    EXPECT_EQ(s.method, "GET");
    EXPECT_EQ(s.path, "/api/tarko/public/host-pair/status");
    EXPECT_EQ(s.query, "id=a%2Bb%2Fc=");
    EXPECT_EQ(s.pair_token, "tok-0123456789abcdef");
}

TEST_F(ApiPeer, CredentialsNeverFollowARedirectToAnotherOrigin) {
    LoopbackServer redirector;
    redirector.server().Post("/api/tarko/public/host-pair/resume", [this](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(other_.url("/api/tarko/public/host-pair/resume"), 307);
    });
    redirector.server().Post("/api/tarko/public/host-pair/profile", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(redirector.url("/api/tarko/public/host-pair/profile-v2"), 307);
    });
    redirector.server().Post("/api/tarko/public/host-pair/profile-v2", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.body, "application/json");
    });
    ASSERT_TRUE(redirector.start());
    auto c = make_http_client(10);
    ASSERT_TRUE(c);
    const DeviceCredentials creds{"dev-1234", "0123456789abcdef"};

    auto cross = api_resume(*c, redirector.base(), creds);
    ASSERT_FALSE(cross);
    EXPECT_EQ(cross.error().rfind("redirect to another origin refused: ", 0), 0u) << cross.error();
    EXPECT_EQ(other_hits_.load(), 0);

    // A redirect on the same origin keeps the request and its body.
    auto same = api_profile(*c, redirector.base(), creds, BaseForm::AsGiven);
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->body, R"({"device_id":"dev-1234","device_secret":"0123456789abcdef"})");
}

TEST_F(ApiPeer, HttpProxyFromTheEnvironmentIsUsed) {
    LoopbackServer proxy;
    std::atomic<int> hits{0};
    proxy.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        ++hits;
        res.set_content("via proxy " + req.target, "text/plain");
    });
    ASSERT_TRUE(proxy.start());
    env_.set("HTTP_PROXY", proxy.base());
    auto c = make_http_client(10);
    ASSERT_TRUE(c);
    auto r = c->get("http://service.invalid/x");
    ASSERT_TRUE(r) << r.error();
    // The absolute form of the target; Wine's WinHTTP spells out the default port.
    EXPECT_THAT(r->body, testing::AnyOf("via proxy http://service.invalid/x", "via proxy http://service.invalid:80/x"));
    EXPECT_EQ(hits.load(), 1);
}

}  // namespace
}  // namespace vorna
