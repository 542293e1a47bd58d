#include "jobs/bases.h"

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

bool is_allowed_base(std::string_view base) {
    for (unsigned char c : base) {
        if (c <= 0x20 || c == 0x7F || c == '\\') return false;
    }
    const auto origin = url_origin(base);
    if (!origin) return false;
    if (origin->scheme == "https") return true;
    if (origin->scheme != "http") return false;
    // The authority of a loopback base is the host and port alone: a user
    // part ("http://127.0.0.1@elsewhere") is where parsers part ways.
    const std::string_view rest = base.substr(base.find("//") + 2);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return false;
    return origin->host == "127.0.0.1" || origin->host == "::1" || origin->host == "localhost";
}

Result<std::string> checked_base(std::string_view base) {
    if (is_allowed_base(base)) return std::string(base);
    std::string text = "refused service base " + std::string(base) + " \xE2\x80\x94 only https or loopback http";
    log_line(text);
    return make_error(std::move(text));
}

std::string request_base(const DeviceLink& link, std::string_view jb) {
    std::string b = strip_trailing_slashes(link.base());
    return b.empty() ? std::string(jb) : b;
}

}  // namespace vorna
