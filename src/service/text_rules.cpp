#include "service/text_rules.h"

#include "platform/http.h"

namespace vorna {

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
    if (url_authority(base)->has_user) return false;
    if (origin->scheme == "https") return true;
    return origin->host == "127.0.0.1" || origin->host == "::1" || origin->host == "localhost";
}

std::string refused_base_text(std::string_view base) {
    return "refused service base " + url_scheme_and_host(base) + " \xE2\x80\x94 only https or loopback http";
}

}  // namespace vorna
