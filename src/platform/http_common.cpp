// Portable rules of the HTTP client: URL origins, redirect policy, Location
// resolution, proxy choice and header merging. No OS calls here.
#include <algorithm>
#include <cctype>
#include <string>

#include "platform/http.h"

namespace vorna {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Length of a leading "scheme:" (the colon included), or 0.
std::size_t scheme_len(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == ':') return i + 1;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

struct SplitUrl {
    std::string_view prefix;  // "scheme://authority"
    std::string_view path;
    std::string_view query;   // with its '?', without the fragment
};

SplitUrl split_url(std::string_view url) {
    SplitUrl out;
    std::size_t hier = url.find("://");
    std::size_t auth_end = url.size();
    if (hier != std::string_view::npos) {
        auth_end = url.find_first_of("/?#", hier + 3);
        if (auth_end == std::string_view::npos) auth_end = url.size();
    } else {
        auth_end = 0;
    }
    out.prefix = url.substr(0, auth_end);
    std::string_view rest = url.substr(auth_end);
    if (auto h = rest.find('#'); h != std::string_view::npos) rest = rest.substr(0, h);
    std::size_t q = rest.find('?');
    out.path = rest.substr(0, q);
    if (q != std::string_view::npos) out.query = rest.substr(q);
    return out;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view in) {
    std::string input(in), output;
    while (!input.empty()) {
        if (input.rfind("../", 0) == 0) {
            input.erase(0, 3);
        } else if (input.rfind("./", 0) == 0) {
            input.erase(0, 2);
        } else if (input.rfind("/./", 0) == 0) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.rfind("/../", 0) == 0 || input == "/..") {
            input = input.size() == 3 ? std::string("/") : input.substr(3);
            auto slash = output.rfind('/');
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            std::size_t next = input.find('/', 1);
            if (next == std::string::npos) next = input.size();
            output.append(input, 0, next);
            input.erase(0, next);
        }
    }
    return output;
}

bool no_proxy_matches(std::string_view list, const std::string& host) {
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t comma = list.find(',', pos);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view entry = list.substr(pos, comma - pos);
        pos = comma + 1;
        while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.front()))) entry.remove_prefix(1);
        while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.back()))) entry.remove_suffix(1);
        if (entry.empty()) continue;
        if (entry == "*") return true;
        std::string e = lower(entry);
        if (e.rfind("*.", 0) == 0) e.erase(0, 1);
        if (!e.empty() && e.front() == '.') e.erase(0, 1);
        if (e.size() >= 2 && e.front() == '[' && e.back() == ']') e = e.substr(1, e.size() - 2);
        if (e.empty()) continue;
        if (host == e) return true;
        if (host.size() > e.size() && host.compare(host.size() - e.size(), e.size(), e) == 0 &&
            host[host.size() - e.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Four decimal parts from 0 to 255, each without a leading zero.
bool is_dotted_ipv4(std::string_view s) {
    int parts = 0;
    std::size_t i = 0;
    for (;;) {
        std::size_t j = i;
        unsigned v = 0;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j - i < 3) v = v * 10 + static_cast<unsigned>(s[j++] - '0');
        if (j == i || v > 255 || (j - i > 1 && s[i] == '0')) return false;
        if (++parts == 4) return j == s.size();
        if (j == s.size() || s[j] != '.') return false;
        i = j + 1;
    }
}

// An IPv6 address as text: eight groups of one to four hex digits, or fewer
// around one "::"; the last two groups may be written as a dotted IPv4
// address. No zone index.
bool is_ipv6_literal(std::string_view s) {
    int groups = 0;
    bool gap = false;
    std::size_t i = 0;
    if (s.substr(0, 2) == "::") {
        gap = true;
        i = 2;
    } else if (!s.empty() && s[0] == ':') {
        return false;
    }
    while (i < s.size()) {
        std::size_t j = i;
        while (j < s.size() && is_hex_digit(s[j]) && j - i < 4) ++j;
        if (j < s.size() && s[j] == '.') {
            // The IPv4 tail ends the address.
            if (!is_dotted_ipv4(s.substr(i))) return false;
            groups += 2;
            i = s.size();
            break;
        }
        if (j == i) return false;
        ++groups;
        if (j == s.size()) {
            i = j;
            break;
        }
        if (s[j] != ':') return false;
        if (j + 1 < s.size() && s[j + 1] == ':') {
            if (gap) return false;
            gap = true;
            i = j + 2;
        } else {
            if (j + 1 == s.size()) return false;  // a single ':' at the end
            i = j + 1;
        }
    }
    return gap ? groups <= 7 : groups == 8;
}

// A host name as DNS and both HTTP clients take it: labels of ASCII
// letters, digits, '-' and '_' between single dots, one final dot allowed.
// A name whose last label begins with a digit is read as an IPv4 address by
// URL parsers (which also take "127.1" or "0x7f.1"), so it must be one in
// the plain dotted form.
bool is_host_name(std::string_view s) {
    std::string_view name = s;
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty()) return false;
    std::size_t label_start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            if (i == label_start) return false;
            label_start = i + 1;
            continue;
        }
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '_') return false;
    }
    const std::size_t last = name.rfind('.');
    const char lead = name[last == std::string_view::npos ? 0 : last + 1];
    if (lead >= '0' && lead <= '9') return is_dotted_ipv4(s);
    return true;
}

}  // namespace

bool header_name_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool content_lengths_conflict(const HttpHeaders& headers) {
    std::optional<std::string> first;
    for (const auto& h : headers) {
        if (!header_name_equal(h.name, "Content-Length")) continue;
        std::string_view rest = h.value;
        while (true) {
            const std::size_t comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
            // Leading zeros do not make another number.
            while (item.size() > 1 && item.front() == '0') item.remove_prefix(1);
            if (!first) {
                first = std::string(item);
            } else if (*first != item) {
                return true;
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

std::string content_length_conflict_text(std::string_view url) {
    return "conflicting Content-Length headers in the reply from " + url_without_user_info(url);
}

std::string whole_request_timeout_text(std::uint64_t timeout_ms) {
    return "Operation timed out after " + std::to_string(timeout_ms) + " milliseconds";
}

std::optional<std::uint64_t> declared_body_length(const HttpHeaders& headers) {
    if (content_lengths_conflict(headers)) return std::nullopt;
    std::optional<std::uint64_t> length;
    for (const auto& h : headers) {
        if (header_name_equal(h.name, "Transfer-Encoding")) return std::nullopt;
        if (!header_name_equal(h.name, "Content-Length") || length) continue;
        // The values agree, so the first one is the length.
        std::string_view item = std::string_view(h.value).substr(0, h.value.find(','));
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (item.empty() || item.size() > 19) return std::nullopt;
        std::uint64_t n = 0;
        for (char c : item) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        length = n;
    }
    return length;
}

std::string body_cut_short_text(std::uint64_t remaining) {
    return "transfer closed with " + std::to_string(remaining) + " bytes remaining to read";
}

namespace {

// A character of a host name as a URL may write it (RFC 3986: unreserved,
// sub-delims and percent signs): no white space, control character, quote,
// backslash or other delimiter.
bool is_host_char(char c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return letter || (c >= '0' && c <= '9') || std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// Inside brackets (an IP literal) ':' stands too.
bool all_host_chars(std::string_view s, bool bracketed) {
    for (char c : s) {
        if (!is_host_char(c) && !(bracketed && c == ':')) return false;
    }
    return true;
}

}  // namespace

std::optional<UrlAuthority> url_authority(std::string_view url) {
    const std::size_t sl = scheme_len(url);
    if (sl == 0 || url.substr(sl, 2) != "//") return std::nullopt;
    UrlAuthority a;
    a.scheme = url.substr(0, sl - 1);
    const std::size_t auth_start = sl + 2;
    const std::size_t auth_end = std::min(url.find_first_of("/?#", auth_start), url.size());
    std::string_view auth = url.substr(auth_start, auth_end - auth_start);
    a.rest = url.substr(auth_end);
    // The user part runs to the authority's last '@': a name or password
    // may hold an '@' of its own.
    if (auto at = auth.rfind('@'); at != std::string_view::npos) {
        a.has_user = true;
        auth.remove_prefix(at + 1);
    }
    std::string_view after;
    if (!auth.empty() && auth.front() == '[') {
        const std::size_t close = auth.find(']');
        if (close == std::string_view::npos || close < 2 || !all_host_chars(auth.substr(1, close - 1), true)) {
            return std::nullopt;
        }
        a.host = auth.substr(0, close + 1);
        after = auth.substr(close + 1);
        if (!after.empty() && after.front() != ':') return std::nullopt;
    } else {
        const std::size_t colon = auth.find(':');
        a.host = auth.substr(0, colon);
        if (a.host.empty() || !all_host_chars(a.host, false)) return std::nullopt;
        if (colon != std::string_view::npos) after = auth.substr(colon);
    }
    if (!after.empty()) {
        a.port = after.substr(1);
        unsigned long v = 0;
        for (char c : a.port) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<unsigned>(c - '0');
            if (v > 65535) return std::nullopt;
        }
    }
    return a;
}

std::optional<UrlOrigin> url_origin(std::string_view url) {
    const auto a = url_authority(url);
    if (!a) return std::nullopt;
    UrlOrigin o;
    o.scheme = lower(a->scheme);
    if (o.scheme != "http" && o.scheme != "https") return std::nullopt;
    if (a->host.front() == '[') {
        // Brackets hold an IPv6 address and nothing else ("[localhost]" is
        // no host either client can reach).
        const std::string_view inner = a->host.substr(1, a->host.size() - 2);
        if (!is_ipv6_literal(inner)) return std::nullopt;
        o.host = lower(inner);
    } else {
        if (!is_host_name(a->host)) return std::nullopt;
        o.host = lower(a->host);
    }
    if (a->port.empty()) {
        o.port = o.scheme == "https" ? 443 : 80;
    } else {
        unsigned v = 0;
        for (char c : a->port) v = v * 10 + static_cast<unsigned>(c - '0');
        o.port = v;
    }
    return o;
}

namespace {

// "scheme://", "***@" for a user part, the host and the port, as written.
std::string shown_authority(const UrlAuthority& a) {
    std::string out(a.scheme);
    out += "://";
    if (a.has_user) out += "***@";
    out += a.host;
    if (!a.port.empty()) {
        out += ':';
        out += a.port;
    }
    return out;
}

}  // namespace

std::string url_without_user_info(std::string_view url) {
    const auto a = url_authority(url);
    if (!a) return std::string(UNREADABLE_URL_TEXT);
    return shown_authority(*a) + std::string(a->rest);
}

std::string url_scheme_and_host(std::string_view url) {
    const auto a = url_authority(url);
    if (!a) return std::string(UNREADABLE_URL_TEXT);
    return shown_authority(*a);
}

std::string unsupported_url_text(std::string_view url) { return "unsupported URL: " + url_without_user_info(url); }

bool is_loopback_host(std::string_view host) {
    const std::string h = lower(host);
    return h == "localhost" || h == "::1" || (is_dotted_ipv4(h) && h.rfind("127.", 0) == 0);
}

bool https_or_loopback_url(std::string_view url) {
    const auto o = url_origin(url);
    if (!o) return false;
    return o->scheme == "https" || is_loopback_host(o->host);
}

std::optional<std::string> redirect_refusal(RedirectScope scope, std::string_view from, std::string_view to) {
    const auto target = url_origin(to);
    const std::string shown = url_without_user_info(to);
    if (!target) return "redirect to an unsupported URL refused: " + shown;
    const auto source = url_origin(from);
    if (source && source->scheme == "https" && target->scheme == "http") {
        return "redirect from https to http refused: " + shown;
    }
    if (scope == RedirectScope::HttpsOrLoopback && !https_or_loopback_url(to)) {
        return "redirect to plain http refused: " + shown;
    }
    if (scope == RedirectScope::SameOrigin && (!source || !(*source == *target))) {
        return "redirect to another origin refused: " + shown;
    }
    return std::nullopt;
}

std::string resolve_location(std::string_view base, std::string_view location) {
    if (scheme_len(location) > 0) return std::string(location);
    const SplitUrl b = split_url(base);
    if (location.rfind("//", 0) == 0) {
        const std::size_t sl = scheme_len(base);
        return std::string(base.substr(0, sl)) + std::string(location);
    }
    std::string_view loc = location;
    if (auto h = loc.find('#'); h != std::string_view::npos) loc = loc.substr(0, h);
    if (loc.empty()) return std::string(b.prefix) + std::string(b.path) + std::string(b.query);
    if (loc.front() == '?') return std::string(b.prefix) + std::string(b.path) + std::string(loc);
    const std::size_t q = loc.find('?');
    std::string_view loc_path = loc.substr(0, q);
    std::string_view loc_query = q == std::string_view::npos ? std::string_view{} : loc.substr(q);
    std::string merged;
    if (loc_path.front() == '/') {
        merged = std::string(loc_path);
    } else {
        std::string_view bp = b.path.empty() ? std::string_view("/") : b.path;
        merged = std::string(bp.substr(0, bp.rfind('/') + 1)) + std::string(loc_path);
    }
    return std::string(b.prefix) + remove_dot_segments(merged) + std::string(loc_query);
}

bool is_followed_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string redirect_method(int status, std::string_view method) {
    if (status == 303) return method == "HEAD" ? "HEAD" : "GET";
    if ((status == 301 || status == 302) && method == "POST") return "GET";
    return std::string(method);
}

void follow_redirect_method(int status, std::string& method, std::string& body, HttpHeaders& headers) {
    const std::string next = redirect_method(status, method);
    if (next != method && next == "GET") {
        body.clear();
        std::erase_if(headers, [](const HttpHeader& x) {
            return header_name_equal(x.name, "Content-Type") || header_name_equal(x.name, "Content-Length");
        });
    }
    method = next;
}

std::string proxy_for_url(const HttpProxyConfig& proxy, std::string_view url) {
    const auto o = url_origin(url);
    if (!o) return {};
    const std::string& chosen = o->scheme == "https" ? proxy.https : proxy.http;
    if (chosen.empty() || no_proxy_matches(proxy.no_proxy, o->host)) return {};
    return chosen;
}

HttpHeaders merge_headers(const HttpHeaders& defaults, const HttpHeaders& request) {
    HttpHeaders out;
    for (const auto& d : defaults) {
        bool replaced = false;
        for (const auto& r : request) {
            if (header_name_equal(d.name, r.name)) {
                replaced = true;
                break;
            }
        }
        if (!replaced) out.push_back(d);
    }
    out.insert(out.end(), request.begin(), request.end());
    return out;
}

Result<HttpResponse> HttpClient::request(std::string_view method, std::string_view url, const HttpHeaders& headers,
                                         std::string_view body) {
    HttpRequest req;
    req.method = std::string(method);
    req.url = std::string(url);
    req.headers = headers;
    req.body = std::string(body);
    return request(req);
}

}  // namespace vorna
