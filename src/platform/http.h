// Blocking HTTP client: one record per job thread, built by a factory with
// its user agent, default headers, whole-request time-out, redirect limit and
// proxies. TLS checks server certificates against the system's roots.
// POSIX: libcurl; Windows: WinHTTP. Both follow redirects themselves, hop by
// hop, so the same redirect rules (below) hold on every platform.
// A client is used by one thread at a time; it holds no state that outlives
// it (no cookies, no caches beyond open connections).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vorna {

struct HttpHeader {
    std::string name;
    std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// Proxies chosen by the caller; empty texts mean a direct connection. The
// client never reads proxy settings from the environment on its own.
struct HttpProxyConfig {
    std::string http;      // proxy for http:// URLs
    std::string https;     // proxy for https:// URLs
    std::string no_proxy;  // comma-separated hosts or domains that go direct; "*" for all
};

struct HttpClientOptions {
    std::string user_agent;       // sent unless a request sets its own User-Agent
    HttpHeaders default_headers;  // sent unless a request sets the same name
    std::uint64_t timeout_ms = 0; // whole request: connect, send, every redirect hop, whole body; 0 = none
    unsigned max_redirects = 10;
    HttpProxyConfig proxy;
};

// Which redirects a request may follow. A redirect from https to http is
// never followed, and only http and https targets are.
enum class RedirectScope {
    AnyOrigin,   // any http/https target
    SameOrigin,  // only the same scheme, host and port (requests that carry credentials)
    HttpsOrLoopback,  // https targets, and http only to a loopback host (downloads of executables)
};

// Receives the body of a final 2xx response piece by piece, as it arrives.
// Returning false stops the transfer.
using HttpBodySink = std::function<bool(std::string_view bytes)>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;  // override default headers of the same name (ASCII case-insensitive)
    std::string body;     // sent for every method but GET and HEAD (possibly empty)
    RedirectScope redirects = RedirectScope::AnyOrigin;
    std::uint64_t max_body_bytes = 0;  // 0: unbounded
    // When set, the body of a final 2xx response goes here instead of into
    // HttpResponse::body, so it is never held whole in memory; bodies of
    // other statuses are still collected. max_body_bytes bounds it as well.
    // A sink that returns false ends the transfer with the body_error
    // "download stopped by the receiver".
    HttpBodySink body_sink;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;    // of the final response
    std::string body;       // what arrived of the final response's body (empty when it went to a sink)
    std::uint64_t body_bytes = 0;  // how many body bytes arrived, collected or handed to the sink
    std::string final_url;  // the URL that answered, after redirects
    // Set when the final response's head arrived but its body could not be
    // read whole (time-out, connection lost, over the size bound).
    std::optional<std::string> body_error;
    bool body_too_large = false;  // body_error is "reply too large from {url}"
};

class HttpClient {
public:
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Sends one request and follows redirects under the request's scope.
    // Fails (with the platform's error text) when no final response head
    // arrived: connection, TLS, time-out, refused or too many redirects.
    Result<HttpResponse> request(const HttpRequest& req);
    Result<HttpResponse> request(std::string_view method, std::string_view url, const HttpHeaders& headers = {},
                                 std::string_view body = {});

    struct Impl;

private:
    friend Result<HttpClient> create_http_client(const HttpClientOptions& options);
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Builds a client; fails with the platform's text when its set-up fails.
Result<HttpClient> create_http_client(const HttpClientOptions& options);

// ---- portable rules shared by both implementations -------------------------

struct UrlOrigin {
    std::string scheme;  // lower case
    std::string host;    // lower case; IPv6 without brackets
    unsigned port = 0;   // explicit, else 80 for http and 443 for https
    bool operator==(const UrlOrigin&) const = default;
};

// A URL's scheme and authority as every rule of this program reads them;
// the one notion of where a URL's user part is. The scheme (a letter, then
// letters, digits, '+', '-' or '.') stands before "://"; the authority runs
// from there to the first '/', '?' or '#'. In it, everything up to its last
// '@' is the user part; then comes the host, a name of the characters RFC
// 3986 allows in one (no white space, control character, quote or
// backslash) or brackets around such characters, and an optional ':' with a
// decimal port up to 65535. Views into the text given.
struct UrlAuthority {
    std::string_view scheme;  // as written, without "://"
    bool has_user = false;    // a user part stood before the host
    std::string_view host;    // as written, brackets included
    std::string_view port;    // the digits after ':' (none: no port written)
    std::string_view rest;    // the path, query and fragment
};

// Nothing for a text that does not read as such a URL ("https:/a@b",
// "https:\\a@b", "a:b@c", "https://a:p/w@b": a port that is no number).
std::optional<UrlAuthority> url_authority(std::string_view url);

// Scheme, host and port of an absolute http(s) URL whose host both clients
// can reach: an IPv6 address in brackets, a dotted IPv4 address, or a name
// of ASCII letters, digits, '-' and '_' between dots. Nothing for other URLs
// ("http://[localhost]", "https://a+b.example", "http://127.1"); neither
// client requests them.
std::optional<UrlOrigin> url_origin(std::string_view url);

// What a text shows in place of a URL that url_authority cannot read: a
// user part cannot be told apart in it, so nothing of it is shown.
inline constexpr std::string_view UNREADABLE_URL_TEXT = "(unreadable URL)";

// A URL as a text may show it, for every error and log text that repeats
// one: as url_authority reads it, with a user part shown as "***"
// ("https://***@svc.example/x"), or UNREADABLE_URL_TEXT.
std::string url_without_user_info(std::string_view url);

// The same without the path, query and fragment: "scheme://host:port", a
// user part shown as "***@". How a service base is named when it is refused
// or fails.
std::string url_scheme_and_host(std::string_view url);

// "unsupported URL: {url}": the error of a request whose URL url_origin
// does not take, sent nowhere; a user part of the URL masked.
std::string unsupported_url_text(std::string_view url);

// Whether a host names this machine's loopback interface: "localhost", an
// IPv4 address in 127.0.0.0/8 or "::1" (as url_origin gives hosts).
bool is_loopback_host(std::string_view host);

// An https URL, or an http URL whose host is a loopback host.
bool https_or_loopback_url(std::string_view url);

// Nothing when a client may follow a redirect from `from` to `to` (both
// absolute); otherwise the refusal text (a user part of `to` masked).
std::optional<std::string> redirect_refusal(RedirectScope scope, std::string_view from, std::string_view to);

// The absolute URL a Location header value names, relative to `base`.
std::string resolve_location(std::string_view base, std::string_view location);

// Whether a status is a redirect the client follows (301, 302, 303, 307, 308).
bool is_followed_redirect(int status);

// The method of the next hop: 303 turns everything but HEAD into GET; 301
// and 302 turn POST into GET; 307 and 308 keep the method and the body.
std::string redirect_method(int status, std::string_view method);

// Moves a request on to the next hop of a redirect: the method as
// redirect_method gives it; a hop that turns into GET drops the body and its
// Content-Type and Content-Length headers.
void follow_redirect_method(int status, std::string& method, std::string& body, HttpHeaders& headers);

// The proxy URL for a request URL under the config's rules, or "" for direct.
std::string proxy_for_url(const HttpProxyConfig& proxy, std::string_view url);

// The request's headers over the defaults: a request header replaces every
// default of the same name (ASCII case-insensitive); order: defaults first.
HttpHeaders merge_headers(const HttpHeaders& defaults, const HttpHeaders& request);

bool header_name_equal(std::string_view a, std::string_view b);

// Whether a reply head's Content-Length values disagree: two or more values,
// in separate headers or in one comma-separated list, that are not the same
// number. HTTP's framing rules make such a reply unreadable; both clients fail
// the request with content_length_conflict_text.
bool content_lengths_conflict(const HttpHeaders& headers);

// "conflicting Content-Length headers in the reply from {url}"
std::string content_length_conflict_text(std::string_view url);

// The error of a request whose whole-request time-out ran out:
// "Operation timed out after {timeout_ms} milliseconds".
std::string whole_request_timeout_text(std::uint64_t timeout_ms);

// The body length a reply head declares in Content-Length, when its values
// agree and are one decimal number and no Transfer-Encoding frames the body
// instead; nothing otherwise.
std::optional<std::uint64_t> declared_body_length(const HttpHeaders& headers);

// The body error of a reply whose connection ended before the declared
// length arrived: "transfer closed with {remaining} bytes remaining to read".
std::string body_cut_short_text(std::uint64_t remaining);

}  // namespace vorna
