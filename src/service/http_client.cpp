#include "service/http_client.h"

#include <limits>
#include <optional>

#include "platform/env.h"
#include "service/text_rules.h"
#include "store/log.h"
#include "store/version.h"

namespace vorna {
namespace {

// A proxy variable counts when it is set, valid Unicode and not blank.
std::optional<std::string> proxy_var(std::string_view upper, std::string_view lower) {
    for (auto name : {upper, lower}) {
        auto v = env_usable(name);
        if (v && !trim_white_space(*v).empty()) return std::string(trim_white_space(*v));
    }
    return std::nullopt;
}

const char* reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return nullptr;
    }
}

}  // namespace

std::string user_agent() { return "VornaLink-Host/" + std::string(APP_VERSION); }

Result<HttpResponse> ApiClient::request(std::string_view method, std::string_view url, const HttpHeaders& headers,
                                        std::string body, Carries carries, ReplySize size) {
    HttpRequest req;
    req.method = std::string(method);
    req.url = std::string(url);
    req.headers = headers;
    req.body = std::move(body);
    req.redirects = carries == Carries::Credentials ? RedirectScope::SameOrigin
                    : size == ReplySize::Download   ? RedirectScope::HttpsOrLoopback
                                                    : RedirectScope::AnyOrigin;
    req.max_body_bytes = size == ReplySize::Download ? settings_.download_limit : settings_.json_reply_limit;
    return http_.request(req);
}

Result<HttpResponse> ApiClient::download_to(std::string_view url, HttpBodySink sink) {
    HttpRequest req;
    req.url = std::string(url);
    req.redirects = RedirectScope::HttpsOrLoopback;
    req.max_body_bytes = settings_.download_limit;
    req.body_sink = std::move(sink);
    return http_.request(req);
}

HttpProxyConfig proxy_config_from_env() {
    HttpProxyConfig cfg;
    if (auto all = proxy_var("ALL_PROXY", "all_proxy")) cfg.http = cfg.https = *all;
    if (!env_get("REQUEST_METHOD").is_set()) {
        if (auto v = proxy_var("HTTP_PROXY", "http_proxy")) cfg.http = *v;
    }
    if (auto v = proxy_var("HTTPS_PROXY", "https_proxy")) cfg.https = *v;
    if (auto v = env_usable("NO_PROXY")) {
        cfg.no_proxy = *v;
    } else if (auto w = env_usable("no_proxy")) {
        cfg.no_proxy = *w;
    }
    return cfg;
}

Result<ApiClient> make_http_client(const ApiClientSettings& settings) {
    HttpClientOptions opt;
    opt.user_agent = user_agent();
    opt.default_headers = {{"Accept", "*/*"}};
    opt.timeout_ms = settings.timeout_ms;
    opt.max_redirects = MAX_REDIRECTS;
    opt.proxy = proxy_config_from_env();
    auto http = create_http_client(opt);
    if (!http) return make_error("HTTP client error: " + http.error());
    return ApiClient(std::move(*http), settings);
}

Result<ApiClient> make_http_client(std::uint64_t timeout_seconds) {
    constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::uint64_t>::max() / 1000;
    ApiClientSettings s;
    s.timeout_ms = (timeout_seconds > kMaxSeconds ? kMaxSeconds : timeout_seconds) * 1000;
    return make_http_client(s);
}

std::string status_text(int status) {
    const char* phrase = reason_phrase(status);
    return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

namespace {

// Collects the body in memory, for the callers that want it whole.
class StringSink final : public DownloadSink {
public:
    void restart() override { body.clear(); }
    bool write(std::string_view bytes) override {
        body.append(bytes);
        return true;
    }
    std::string body;
};

}  // namespace

Result<std::uint64_t> download_first_ok_to(ApiClient& client, const std::vector<std::string>& urls,
                                           DownloadSink& sink) {
    std::string pending = "download failed";
    auto fail = [&](std::string text) {
        if (text != pending) {
            pending = std::move(text);
            log_line(pending);
        }
    };
    for (const auto& url : urls) {
        const std::string shown = url_without_user_info(url);
        if (!https_or_loopback_url(url)) {
            fail(shown + ": plain http download refused");
            continue;
        }
        sink.restart();
        auto r = client.download_to(url, [&sink](std::string_view bytes) { return sink.write(bytes); });
        if (!r) {
            fail(shown + ": " + r.error());
        } else if (!is_success_status(r->status)) {
            fail("HTTP " + status_text(r->status) + " from " + shown);
        } else if (r->body_too_large) {
            fail(*r->body_error);
        } else if (r->body_error) {
            fail("Read body " + shown + ": " + *r->body_error);
        } else if (r->body_bytes == 0) {
            fail("Empty body from " + shown);
        } else {
            return r->body_bytes;
        }
    }
    return make_error(pending);
}

Result<std::string> download_first_ok(ApiClient& client, const std::vector<std::string>& urls) {
    StringSink sink;
    auto got = download_first_ok_to(client, urls, sink);
    if (!got) return make_error(got.error());
    return std::move(sink.body);
}

}  // namespace vorna
