// Windows HTTP client on WinHTTP. Only WinHTTP calls, UTF-16 and error codes
// live here; redirects are followed hop by hop under the portable rules of
// http.h (WinHTTP's own redirect handling is switched off).
//
// Requests run in WinHTTP's asynchronous mode so that one deadline covers the
// whole request: the calling thread starts each step (send, receive the head,
// query and read the body) and waits for its completion no longer than the
// time left; when the time is up it closes the request handle and returns. A
// peer that drips its reply head therefore cannot hold a request past its
// time-out, as WinHTTP's per-step time-outs alone would let it.
#include "platform/win32/wide.h"

#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/http.h"

namespace vorna {
namespace {

using Clock = std::chrono::steady_clock;

class InetHandle {
public:
    InetHandle() = default;
    explicit InetHandle(HINTERNET h) : h_(h) {}
    ~InetHandle() { reset(); }
    InetHandle(const InetHandle&) = delete;
    InetHandle& operator=(const InetHandle&) = delete;
    InetHandle(InetHandle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    InetHandle& operator=(InetHandle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.h_;
            o.h_ = nullptr;
        }
        return *this;
    }
    void reset() {
        if (h_) WinHttpCloseHandle(h_);
        h_ = nullptr;
    }
    HINTERNET get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HINTERNET h_ = nullptr;
};

// WinHTTP's messages live in winhttp.dll; other codes in the system table.
std::string winhttp_error_text(DWORD code) {
    if (code == ERROR_WINHTTP_TIMEOUT) return "The operation timed out";
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    if (n == 0) return win::error_text(code);
    std::string text = win::narrow(std::wstring_view(buf, n));
    LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string last_error_text() { return winhttp_error_text(GetLastError()); }

void set_dword_option(HINTERNET h, DWORD option, DWORD value) {
    WinHttpSetOption(h, option, &value, sizeof value);
}

// "http://host:port/" as WinHTTP's named-proxy form "host:port".
std::wstring proxy_server_name(std::string_view proxy) {
    if (auto p = proxy.find("://"); p != std::string_view::npos) proxy.remove_prefix(p + 3);
    while (!proxy.empty() && proxy.back() == '/') proxy.remove_suffix(1);
    return win::widen(proxy);
}

HttpHeaders parse_raw_headers(std::string_view raw) {
    HttpHeaders out;
    bool first = true;
    while (!raw.empty()) {
        std::size_t eol = raw.find("\r\n");
        std::string_view line = raw.substr(0, eol);
        raw = eol == std::string_view::npos ? std::string_view{} : raw.substr(eol + 2);
        if (first) {  // the status line
            first = false;
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        out.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return out;
}

// The completion of the step a request is waiting for, shared with WinHTTP's
// callback threads. The request handle's context holds a reference that is
// dropped when WinHTTP reports the handle closing, which can come after
// request() has returned from an abandoned step; the read buffer lives here
// for that reason.
struct Completion {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    DWORD error = 0;  // of the finished step; 0 on success
    DWORD count = 0;  // bytes available or read
    std::vector<char> buffer;
};

void CALLBACK on_request_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* holder = reinterpret_cast<std::shared_ptr<Completion>*>(context);
    if (holder == nullptr) return;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        delete holder;
        return;
    }
    Completion& c = **holder;
    std::lock_guard<std::mutex> lock(c.mutex);
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            c.count = info != nullptr ? *static_cast<const DWORD*>(info) : 0;
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            c.count = length;
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            c.error = info != nullptr ? static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
            break;
        default:
            return;
    }
    c.done = true;
    c.changed.notify_all();
}

// An asynchronous session with the client's settings: direct, or through
// one named proxy.
InetHandle open_session(const std::wstring& agent, const std::wstring* proxy_name) {
    InetHandle session(proxy_name != nullptr
                           ? WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy_name->c_str(),
                                         WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
                           : WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                         WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (session) {
        set_dword_option(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    }
    return session;
}

}  // namespace

// Proxies are chosen per request from our own rules, never from the system.
// A proxied request goes through a session opened for that proxy (made when
// first needed and kept with the client) rather than a per-request proxy
// option, which Wine's WinHTTP accepts and ignores.
struct HttpClient::Impl {
    HttpClientOptions options;
    std::wstring agent;
    InetHandle session;
    std::vector<std::pair<std::wstring, InetHandle>> proxied;

    HINTERNET session_for(const std::wstring& proxy_name) {
        if (proxy_name.empty()) return session.get();
        for (const auto& [name, handle] : proxied) {
            if (name == proxy_name) return handle.get();
        }
        InetHandle opened = open_session(agent, &proxy_name);
        if (!opened) return nullptr;
        proxied.emplace_back(proxy_name, std::move(opened));
        return proxied.back().second.get();
    }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> create_http_client(const HttpClientOptions& options) {
    auto impl = std::make_unique<HttpClient::Impl>();
    impl->options = options;
    impl->agent = win::widen(options.user_agent);
    impl->session = open_session(impl->agent, nullptr);
    if (!impl->session) return make_error(last_error_text());
    return HttpClient(std::move(impl));
}

Result<HttpResponse> HttpClient::request(const HttpRequest& req) {
    const HttpClientOptions& opt = impl_->options;
    const bool has_deadline = opt.timeout_ms != 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(opt.timeout_ms);
    auto time_left = [&]() -> long long {
        if (!has_deadline) return 0;  // 0: no limit for WinHTTP's time-outs
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left <= 0 ? -1 : left;
    };
    const std::string timed_out = whole_request_timeout_text(opt.timeout_ms);
    // WinHTTP's own per-step time-outs are set to the time left, so its
    // time-out error is this request's.
    auto step_error_text = [&](DWORD code) { return code == ERROR_WINHTTP_TIMEOUT ? timed_out : winhttp_error_text(code); };

    HttpHeaders base_headers = opt.default_headers;
    if (!opt.user_agent.empty()) base_headers.push_back({"User-Agent", opt.user_agent});

    std::string method = req.method;
    std::string url = req.url;
    std::string body = req.body;
    HttpHeaders req_headers = req.headers;
    unsigned redirects = 0;

    for (;;) {
        if (!url_origin(url)) return make_error(unsupported_url_text(url));
        std::wstring wurl = win::widen(url);
        if (auto hash = wurl.find(L'#'); hash != std::wstring::npos) wurl.resize(hash);

        URL_COMPONENTS uc{};
        uc.dwStructSize = sizeof uc;
        uc.dwSchemeLength = static_cast<DWORD>(-1);
        uc.dwHostNameLength = static_cast<DWORD>(-1);
        uc.dwUrlPathLength = static_cast<DWORD>(-1);
        uc.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(wurl.c_str(), static_cast<DWORD>(wurl.size()), 0, &uc)) return make_error(last_error_text());
        const std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
        std::wstring path(uc.lpszUrlPath, uc.dwUrlPathLength);
        path.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
        if (path.empty()) path = L"/";
        const bool secure = uc.nScheme == INTERNET_SCHEME_HTTPS;

        const std::string proxy = proxy_for_url(opt.proxy, url);
        HINTERNET session = impl_->session_for(proxy.empty() ? std::wstring() : proxy_server_name(proxy));
        if (session == nullptr) return make_error(last_error_text());
        InetHandle connect(WinHttpConnect(session, host.c_str(), uc.nPort, 0));
        if (!connect) return make_error(last_error_text());
        const std::wstring wmethod = win::widen(method);
        InetHandle request(WinHttpOpenRequest(connect.get(), wmethod.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
        if (!request) return make_error(last_error_text());

        // From here on the handle's context owns one reference to the
        // completion; WinHTTP's closing notice drops it.
        auto completion = std::make_shared<Completion>();
        auto* holder = new std::shared_ptr<Completion>(completion);
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder);
        if (WinHttpSetStatusCallback(request.get(), on_request_status,
                                     WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                     0) == WINHTTP_INVALID_STATUS_CALLBACK ||
            !WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
            const std::string why = last_error_text();
            WinHttpSetStatusCallback(request.get(), nullptr, 0, 0);
            delete holder;
            return make_error(why);
        }

        // Starts one step and waits for it: its error, or nothing once it
        // finished. When the deadline passes first the request handle is
        // closed, which abandons the step, and `abandoned` is set.
        bool abandoned = false;
        auto run_step = [&](auto&& start) -> std::optional<std::string> {
            {
                std::lock_guard<std::mutex> lock(completion->mutex);
                completion->done = false;
                completion->error = 0;
                completion->count = 0;
            }
            if (!start()) return last_error_text();
            std::unique_lock<std::mutex> lock(completion->mutex);
            auto finished = [&] { return completion->done; };
            if (!has_deadline) {
                completion->changed.wait(lock, finished);
            } else if (!completion->changed.wait_until(lock, deadline, finished)) {
                lock.unlock();
                abandoned = true;
                request.reset();
                return timed_out;
            }
            if (completion->error != 0) return step_error_text(completion->error);
            return std::nullopt;
        };

        long long left = time_left();
        if (left < 0) return make_error(timed_out);
        const int t = static_cast<int>(left > 0x7fffffff ? 0x7fffffff : left);
        WinHttpSetTimeouts(request.get(), t, t, t, t);
        set_dword_option(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
        set_dword_option(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES);

        std::wstring header_block;
        for (const auto& hd : merge_headers(base_headers, req_headers)) {
            header_block += win::widen(hd.name + ": " + hd.value + "\r\n");
        }
        if (!header_block.empty() &&
            !WinHttpAddRequestHeaders(request.get(), header_block.c_str(), static_cast<DWORD>(header_block.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
            return make_error(last_error_text());
        }

        const bool send_body = method != "GET" && method != "HEAD";
        LPVOID data = send_body && !body.empty() ? static_cast<LPVOID>(body.data()) : WINHTTP_NO_REQUEST_DATA;
        const DWORD data_len = send_body ? static_cast<DWORD>(body.size()) : 0;
        // The send's context is the handle's, so the callbacks keep finding it.
        if (auto err = run_step([&] {
                return WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, data_len, data_len,
                                          context) != FALSE;
            })) {
            return make_error(*err);
        }
        if (auto err = run_step([&] { return WinHttpReceiveResponse(request.get(), nullptr) != FALSE; })) {
            return make_error(*err);
        }

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            return make_error(last_error_text());
        }
        HttpHeaders headers;
        DWORD raw_size = 0;
        WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                            &raw_size, WINHTTP_NO_HEADER_INDEX);
        if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && raw_size > 0) {
            std::wstring raw(raw_size / sizeof(wchar_t) + 1, L'\0');
            if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                    raw.data(), &raw_size, WINHTTP_NO_HEADER_INDEX)) {
                raw.resize(raw_size / sizeof(wchar_t));
                headers = parse_raw_headers(win::narrow(raw));
            }
        }
        if (content_lengths_conflict(headers)) return make_error(content_length_conflict_text(url));

        const int code = static_cast<int>(status);
        std::string location;
        for (const auto& hd : headers) {
            if (header_name_equal(hd.name, "Location")) location = hd.value;
        }
        if (is_followed_redirect(code) && !location.empty()) {
            if (redirects >= opt.max_redirects) {
                return make_error("Maximum (" + std::to_string(opt.max_redirects) + ") redirects followed");
            }
            const std::string next = resolve_location(url, location);
            if (auto refusal = redirect_refusal(req.redirects, url, next)) return make_error(*refusal);
            follow_redirect_method(code, method, body, req_headers);
            url = next;
            ++redirects;
            continue;
        }

        HttpResponse resp;
        resp.status = code;
        resp.headers = std::move(headers);
        resp.final_url = url;
        // A 2xx body goes to the sink; other bodies are kept in the reply.
        const bool to_sink = req.body_sink && code >= 200 && code <= 299;
        while (!abandoned) {
            if (time_left() < 0) {
                resp.body_error = timed_out;
                break;
            }
            if (auto err = run_step([&] { return WinHttpQueryDataAvailable(request.get(), nullptr) != FALSE; })) {
                resp.body_error = *err;
                break;
            }
            const DWORD avail = completion->count;
            if (avail == 0) break;
            if (req.max_body_bytes && resp.body_bytes + avail > req.max_body_bytes) {
                resp.body_too_large = true;
                resp.body_error = "reply too large from " + url_without_user_info(req.url);
                break;
            }
            // The buffer belongs to the completion: an abandoned read may
            // still write into it after this call has returned.
            const DWORD want = avail < (1u << 20) ? avail : (1u << 20);
            completion->buffer.resize(want);
            char* target = completion->buffer.data();
            if (auto err = run_step([&] { return WinHttpReadData(request.get(), target, want, nullptr) != FALSE; })) {
                resp.body_error = *err;
                break;
            }
            const DWORD got = completion->count;
            if (got == 0) break;
            resp.body_bytes += got;
            if (to_sink) {
                if (!req.body_sink(std::string_view(completion->buffer.data(), got))) {
                    resp.body_error = "download stopped by the receiver";
                    break;
                }
                continue;
            }
            resp.body.append(completion->buffer.data(), got);
        }
        // A connection that closes early can end WinHTTP's body without an
        // error: a body shorter than its declared length did not arrive whole.
        if (!resp.body_error && method != "HEAD" && code != 204 && code != 304) {
            const auto declared = declared_body_length(resp.headers);
            if (declared && resp.body_bytes < *declared) resp.body_error = body_cut_short_text(*declared - resp.body_bytes);
        }
        return resp;
    }
}

}  // namespace vorna
