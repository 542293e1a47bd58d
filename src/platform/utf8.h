// UTF-8 text rules shared by readers of files, tool output and the environment.
#pragma once

#include <string>
#include <string_view>

namespace vorna {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Lenient decoding: every invalid sequence becomes U+FFFD; never fails.
std::string decode_lenient(std::string_view bytes);

// Append the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

}  // namespace vorna
