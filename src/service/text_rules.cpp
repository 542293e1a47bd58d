#include "service/text_rules.h"

#include <optional>
#include <utility>

#include "platform/http.h"

namespace vorna {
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

}  // namespace

std::string strip_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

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
    return "refused service base " + url_without_user_info(base) + " \xE2\x80\x94 only https or loopback http";
}

}  // namespace vorna
