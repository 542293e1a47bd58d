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
