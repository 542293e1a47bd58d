// Small text rules of the service client: the trailing-'/' rule for service
// bases. White-space trimming and ASCII lower case live in platform/utf8.h.
#pragma once

#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace vorna {

// The text with every trailing '/' removed (all of them).
std::string strip_trailing_slashes(std::string_view s);

}  // namespace vorna
