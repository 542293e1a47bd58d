#include "jobs/bases.h"

#include <optional>
#include <utility>

#include "platform/http.h"
#include "platform/utf8.h"
#include "service/base_resolution.h"
#include "store/device_link.h"
#include "store/log.h"

namespace vorna {

std::string job_base(std::string_view given) {
    std::string b = strip_trailing_slashes(trim_white_space(given));
    return b.empty() ? std::string(builtin_service_base()) : b;
}

namespace {

// Where the authority of a "scheme://" URL begins and how long it is (up to
// the first '/', '?' or '#'); nothing for a text without "://".
std::optional<std::pair<std::size_t, std::size_t>> authority_span(std::string_view url) {
    const std::size_t hier = url.find("://");
    if (hier == std::string_view::npos) return std::nullopt;
    const std::size_t start = hier + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    return std::pair{start, (end == std::string_view::npos ? url.size() : end) - start};
}

// The base as a refusal may show it: everything between "://" and the last
// '@' of the text becomes "***". The last '@' rather than the authority's:
// a password may hold '/', '?' or '#', which end the authority for a URL
// parser ("https://user:pa/ss@svc.example"), and it must not show either.
std::string without_user_info(std::string_view base) {
    const std::size_t hier = base.find("://");
    if (hier == std::string_view::npos) return std::string(base);
    const std::size_t start = hier + 3;
    const std::size_t at = base.rfind('@');
    if (at == std::string_view::npos || at < start) return std::string(base);
    return std::string(base.substr(0, start)) + "***" + std::string(base.substr(at));
}

}  // namespace

bool is_allowed_base(std::string_view base) {
    for (unsigned char c : base) {
        if (c <= 0x20 || c == 0x7F || c == '\\') return false;
    }
    const auto origin = url_origin(base);
    if (!origin) return false;
    if (origin->scheme != "https" && origin->scheme != "http") return false;
    // The authority of a base is the host and port alone: a user part
    // ("http://127.0.0.1@elsewhere", "https://user:pw@svc.example") is
    // where parsers part ways, and it would put a password on the wire.
    const auto span = authority_span(base);
    if (!span || base.substr(span->first, span->second).find('@') != std::string_view::npos) return false;
    if (origin->scheme == "https") return true;
    return origin->host == "127.0.0.1" || origin->host == "::1" || origin->host == "localhost";
}

std::string refused_base_text(std::string_view base) {
    return "refused service base " + without_user_info(base) + " \xE2\x80\x94 only https or loopback http";
}

Result<std::string> checked_base(std::string_view base) {
    if (is_allowed_base(base)) return std::string(base);
    std::string text = refused_base_text(base);
    log_line(text);
    return make_error(std::move(text));
}

std::string request_base(const DeviceLink& link, std::string_view jb) {
    std::string b = strip_trailing_slashes(link.base());
    return b.empty() ? std::string(jb) : b;
}

}  // namespace vorna
