// Base64 of sealed values: the standard alphabet (A-Z, a-z, 0-9, "+", "/")
// with "=" padding, no line breaks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorna {

// Four characters for every three bytes, the last group padded with "=".
std::string base64_encode(std::string_view bytes);

// The reader's rules for sealed values:
// - tab, line feed, form feed, carriage return and blank are dropped wherever
//   they stand; every other byte (vertical tab too) counts;
// - what is left must be a whole number of four-character groups;
// - in each group the first two characters are alphabet characters, the third
//   and fourth alphabet characters or "="; "=" may stand only in the last
//   group, and a third "=" must be followed by a fourth "=".
// Unused low bits of a padded group are ignored. Nothing on malformed text;
// empty text (also after dropping white space) gives empty bytes.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vorna
