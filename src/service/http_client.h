// The service client every job uses: make_http_client builds it with the
// program's user agent, Accept "*/*", the caller's whole-request time-out, at
// most 10 redirects and the proxies of the environment. One client per job
// thread; it is not shared and keeps nothing beyond the job.
//
// Safety rules on top of the platform client:
// - a redirect never goes from https to http;
// - a request that carries credentials (a device call's secret, the pair
//   token) follows redirects only within its own scheme, host and port;
// - reply bodies are bounded: JSON and other small replies at 16 MiB,
//   downloads at 512 MiB ("reply too large from {url}");
// - downloads (the executables of an update) go only to https URLs or to
//   http on a loopback host, and follow redirects only to such URLs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/result.h"

namespace vorna {

inline constexpr std::uint64_t JSON_REPLY_LIMIT = 16ull << 20;
inline constexpr std::uint64_t DOWNLOAD_LIMIT = 512ull << 20;
inline constexpr unsigned MAX_REDIRECTS = 10;

// "VornaLink-Host/{}" filled with the program version.
std::string user_agent();

// What a request carries; decides which redirects it may follow.
enum class Carries { Nothing, Credentials };
// Which size bound applies to the reply body.
enum class ReplySize { Small, Download };

struct ApiClientSettings {
    std::uint64_t timeout_ms = 0;
    std::uint64_t json_reply_limit = JSON_REPLY_LIMIT;
    std::uint64_t download_limit = DOWNLOAD_LIMIT;
};

class ApiClient {
public:
    ApiClient(HttpClient http, ApiClientSettings settings) : http_(std::move(http)), settings_(settings) {}

    // One request. Fails when no final reply head arrived; a body that could
    // not be read whole is reported in the reply's body_error.
    Result<HttpResponse> request(std::string_view method, std::string_view url, const HttpHeaders& headers = {},
                                 std::string body = {}, Carries carries = Carries::Nothing,
                                 ReplySize size = ReplySize::Small);

    Result<HttpResponse> get(std::string_view url, const HttpHeaders& headers = {}) {
        return request("GET", url, headers);
    }
    Result<HttpResponse> download(std::string_view url) {
        return request("GET", url, {}, {}, Carries::Nothing, ReplySize::Download);
    }
    // A download whose 2xx body goes to the sink as it arrives (the reply's
    // body then stays empty).
    Result<HttpResponse> download_to(std::string_view url, HttpBodySink sink);

    const ApiClientSettings& settings() const { return settings_; }

private:
    HttpClient http_;
    ApiClientSettings settings_;
};

// Proxies from ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and NO_PROXY (upper case
// first, then lower case). ALL_PROXY serves both schemes unless the
// scheme's own variable is set; HTTP_PROXY and http_proxy are ignored while
// REQUEST_METHOD is set (a CGI request could have set them).
HttpProxyConfig proxy_config_from_env();

// The client of the table: user agent, Accept "*/*", the time-out in whole
// seconds, 10 redirects, proxies from the environment.
// Error: "HTTP client error: {}" with the platform's text.
Result<ApiClient> make_http_client(std::uint64_t timeout_seconds);
// The same with explicit settings (time-out in milliseconds, size bounds).
Result<ApiClient> make_http_client(const ApiClientSettings& settings);

// "404 Not Found": the code, a blank and the standard reason phrase, or
// "<unknown status code>" for a code without one.
std::string status_text(int status);

inline bool is_success_status(int status) { return status >= 200 && status <= 299; }

// Where a streamed download goes. restart() comes before each URL is tried,
// so the bytes of a failed attempt are dropped; write() gets the body piece
// by piece and returns false to stop the transfer.
class DownloadSink {
public:
    virtual ~DownloadSink() = default;
    virtual void restart() = 0;
    virtual bool write(std::string_view bytes) = 0;
};

// GETs each URL in order and returns the first non-empty 2xx body. Failures
// move on to the next URL; the last failure's text is returned ("download
// failed" for an empty list). Every new failure text is also logged. A URL
// that is neither https nor http on a loopback host is not requested: it
// fails as "{url}: plain http download refused".
Result<std::string> download_first_ok(ApiClient& client, const std::vector<std::string>& urls);

// The same, with the body streamed into the sink instead of memory; returns
// the number of body bytes of the URL that answered. A sink that stops the
// transfer fails that URL as "Read body {url}: download stopped by the receiver".
Result<std::uint64_t> download_first_ok_to(ApiClient& client, const std::vector<std::string>& urls,
                                           DownloadSink& sink);

}  // namespace vorna
