// POSIX HTTP client on libcurl. Only curl calls and their error texts live here;
// redirects are followed hop by hop under the portable rules of http.h.
//
// libcurl is opened on first use rather than linked: with it come some thirty
// libraries (TLS, SSH, LDAP, Kerberos, …) whose loading would otherwise sit
// between the program's start and its first frame. The first request, on a
// job thread, pays for it instead.
#include <curl/curl.h>
#include <dlfcn.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/http.h"

namespace vorna {
namespace {

using Clock = std::chrono::steady_clock;

// The libcurl calls this client makes, looked up once per process.
struct Curl {
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    void (*easy_reset)(CURL*) = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
    std::string error;  // why the library cannot be used; empty when it can
};

template <typename Fn>
bool look_up(void* lib, Fn& fn, const char* name, std::string& error) {
    fn = reinterpret_cast<Fn>(dlsym(lib, name));
    if (fn == nullptr && error.empty()) error = std::string("libcurl has no ") + name;
    return fn != nullptr;
}

// Opened, looked up and curl_global_init'ed once, from whichever thread
// builds the first client; the library stays loaded for the process's life.
const Curl& curl() {
    static const Curl api = [] {
        Curl c;
        void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* why = dlerror();
            c.error = std::string("libcurl could not be loaded: ") + (why != nullptr ? why : "libcurl.so.4");
            return c;
        }
        look_up(lib, c.global_init, "curl_global_init", c.error);
        look_up(lib, c.easy_init, "curl_easy_init", c.error);
        look_up(lib, c.easy_cleanup, "curl_easy_cleanup", c.error);
        look_up(lib, c.easy_reset, "curl_easy_reset", c.error);
        look_up(lib, c.easy_setopt, "curl_easy_setopt", c.error);
        look_up(lib, c.easy_perform, "curl_easy_perform", c.error);
        look_up(lib, c.easy_getinfo, "curl_easy_getinfo", c.error);
        look_up(lib, c.easy_strerror, "curl_easy_strerror", c.error);
        look_up(lib, c.slist_append, "curl_slist_append", c.error);
        look_up(lib, c.slist_free_all, "curl_slist_free_all", c.error);
        if (c.error.empty()) {
            const CURLcode rc = c.global_init(CURL_GLOBAL_DEFAULT);
            if (rc != CURLE_OK) c.error = c.easy_strerror(rc);
        }
        return c;
    }();
    return api;
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct HopState {
    std::string body;
    HttpHeaders headers;
    std::uint64_t max_body = 0;
    std::uint64_t received = 0;
    const HttpBodySink* sink = nullptr;  // for a 2xx body
    bool too_large = false;
    bool sink_stopped = false;
    bool head_done = false;  // a final (non-1xx) response head has ended
    int head_status = 0;
    bool length_conflict = false;  // the head's Content-Length values disagree
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* st = static_cast<HopState*>(user);
    const std::size_t len = size * n;
    if (st->max_body && st->received + len > st->max_body) {
        st->too_large = true;
        return 0;  // aborts the transfer with CURLE_WRITE_ERROR
    }
    st->received += len;
    // A 2xx response is never a redirect hop, so its body is the final one.
    if (st->sink && *st->sink && st->head_status >= 200 && st->head_status <= 299) {
        if (!(*st->sink)(std::string_view(data, len))) {
            st->sink_stopped = true;
            return 0;
        }
        return len;
    }
    st->body.append(data, len);
    return len;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* st = static_cast<HopState*>(user);
    const std::size_t len = size * n;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line: an interim 1xx head or the final one.
        st->headers.clear();
        st->head_done = false;
        const auto sp = line.find(' ');
        st->head_status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (line.empty()) {
        if (st->head_status >= 200) {
            // libcurl would take the last of two lengths; the reply is unreadable.
            if (content_lengths_conflict(st->headers)) {
                st->length_conflict = true;
                return 0;  // aborts the transfer
            }
            st->head_done = true;
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        st->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return len;
}

std::string curl_text(CURLcode rc, const char* errbuf) {
    if (errbuf && errbuf[0]) return errbuf;
    return curl().easy_strerror(rc);
}

}  // namespace

struct HttpClient::Impl {
    HttpClientOptions options;
    CURL* easy = nullptr;
    ~Impl() {
        if (easy) curl().easy_cleanup(easy);
    }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> create_http_client(const HttpClientOptions& options) {
    const Curl& c = curl();
    if (!c.error.empty()) return make_error(c.error);
    auto impl = std::make_unique<HttpClient::Impl>();
    impl->options = options;
    impl->easy = c.easy_init();
    if (!impl->easy) return make_error("curl_easy_init failed");
    return HttpClient(std::move(impl));
}

Result<HttpResponse> HttpClient::request(const HttpRequest& req) {
    const HttpClientOptions& opt = impl_->options;
    CURL* h = impl_->easy;
    const Curl& c = curl();
    const auto deadline = Clock::now() + std::chrono::milliseconds(opt.timeout_ms);

    HttpHeaders base_headers = opt.default_headers;
    if (!opt.user_agent.empty()) base_headers.push_back({"User-Agent", opt.user_agent});

    std::string method = req.method;
    std::string url = req.url;
    std::string body = req.body;
    HttpHeaders req_headers = req.headers;
    unsigned redirects = 0;

    for (;;) {
        // The same hosts as the Windows client: what url_origin does not
        // take is sent nowhere, whatever libcurl would make of it.
        if (!url_origin(url)) return make_error(unsupported_url_text(url));
        c.easy_reset(h);
        char errbuf[CURL_ERROR_SIZE] = {};
        HopState st;
        st.max_body = req.max_body_bytes;
        st.sink = &req.body_sink;

        c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        c.easy_setopt(h, CURLOPT_URL, url.c_str());
        c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        c.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // hops are followed below
        c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        c.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        c.easy_setopt(h, CURLOPT_WRITEDATA, &st);
        c.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        c.easy_setopt(h, CURLOPT_HEADERDATA, &st);
        c.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

        if (opt.timeout_ms) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return make_error(whole_request_timeout_text(opt.timeout_ms));
            c.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
        }

        // Proxies come only from our own rules; "" stops curl reading the environment.
        const std::string proxy = proxy_for_url(opt.proxy, url);
        c.easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
        c.easy_setopt(h, CURLOPT_NOPROXY, "");

        const bool sends_body = method != "GET" && method != "HEAD";
        Slist list;
        bool has_content_type = false;
        for (const auto& hd : merge_headers(base_headers, req_headers)) {
            const std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
            list.reset(c.slist_append(list.release(), line.c_str()));
            has_content_type = has_content_type || header_name_equal(hd.name, "Content-Type");
        }
        list.reset(c.slist_append(list.release(), "Expect:"));
        // A body without a type of its own (a body-less POST) is sent
        // without one, as WinHTTP does, instead of libcurl's form type.
        if (sends_body && !has_content_type) list.reset(c.slist_append(list.release(), "Content-Type:"));
        c.easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

        if (method == "GET") {
            c.easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            c.easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else {
            c.easy_setopt(h, CURLOPT_POST, 1L);
            c.easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
            c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            if (method != "POST") c.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        const CURLcode rc = c.easy_perform(h);
        long status = 0;
        c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (st.length_conflict) return make_error(content_length_conflict_text(url));

        if (rc != CURLE_OK && !st.head_done) return make_error(curl_text(rc, errbuf));

        char* location = nullptr;
        c.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (is_followed_redirect(static_cast<int>(status)) && location && *location) {
            if (rc != CURLE_OK) return make_error(curl_text(rc, errbuf));
            if (redirects >= opt.max_redirects) {
                return make_error("Maximum (" + std::to_string(opt.max_redirects) + ") redirects followed");
            }
            const std::string next = location;
            if (auto refusal = redirect_refusal(req.redirects, url, next)) return make_error(*refusal);
            follow_redirect_method(static_cast<int>(status), method, body, req_headers);
            url = next;
            ++redirects;
            continue;
        }

        HttpResponse resp;
        resp.status = static_cast<int>(status);
        resp.headers = std::move(st.headers);
        resp.body = std::move(st.body);
        resp.body_bytes = st.received;
        resp.final_url = url;
        if (st.too_large) {
            resp.body_too_large = true;
            resp.body_error = "reply too large from " + url_without_user_info(req.url);
        } else if (st.sink_stopped) {
            resp.body_error = "download stopped by the receiver";
        } else if (rc != CURLE_OK) {
            resp.body_error = curl_text(rc, errbuf);
        }
        return resp;
    }
}

}  // namespace vorna
