// UTF-8 text rules shared by readers of files, tool output and the environment.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorna {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Lenient decoding: every invalid sequence becomes U+FFFD; never fails.
std::string decode_lenient(std::string_view bytes);

// The first character of the text; U+FFFD when the text is empty or does
// not begin with a well-formed sequence.
char32_t first_code_point(std::string_view bytes);

// Append the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// The text without Unicode White_Space characters at either end.
std::string_view trim_white_space(std::string_view s);

// ASCII letters A-Z turned into a-z; every other byte unchanged.
std::string ascii_lower(std::string_view s);

// The first `max_chars` characters (code points) of UTF-8 text: whole
// sequences only.
std::string first_chars(std::string_view text, std::size_t max_chars);

// Paths from and to UTF-8 text. Plain std::string conversions of a path use
// the ANSI code page on Windows; these never do.
inline std::filesystem::path u8path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
// Throws on Windows when the path holds an unpaired surrogate.
inline std::string path_utf8(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// The path as UTF-8 text to show or to quote into a script: whatever is not
// valid Unicode (an unpaired surrogate on Windows, a stray byte on POSIX)
// becomes U+FFFD. Never throws.
std::string path_utf8_lenient(const std::filesystem::path& p);

// The path's text for comparing paths: its UTF-8 form where it is valid
// Unicode and never lossy where it is not (a stray byte stays as it is, an
// unpaired surrogate is written as the three-byte form of its value), so
// two paths that differ only there never compare equal. Never throws.
std::string path_utf8_lossless(const std::filesystem::path& p);

}  // namespace vorna
