/*
 * Checks three UTF-8 helpers against byte tables: the strict validity check, the lenient decoder
 * that swaps each maximal invalid subpart for one replacement sequence, and the decoder of the
 * first code point, which returns one fallback value for empty, overlong, surrogate and truncated
 * input.
 */
#include <gtest/gtest.h>

#include "platform/utf8.h"

namespace vorna {
namespace {

TEST(Utf8, ValidityTable) {
    struct Case {
        const char* bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC2\xA0 no-break", true},
        {"\xE2\x80\xA6", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE2\x80", false},          // truncated
        {"\x80", false},              // lone continuation
        {"\xFF", false},
    };
    for (const auto& c : cases) {
        // The row's bytes are streamed into the failure message so a failing row can be told
        // apart.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    }
}

TEST(Utf8, LenientDecodingReplacesMaximalInvalidSubparts) {
    EXPECT_EQ(decode_lenient("ok"), "ok");
    EXPECT_EQ(decode_lenient("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // A truncated three-byte sequence is one replacement, not two.
    EXPECT_EQ(decode_lenient("\xE2\x80" "x"), "\xEF\xBF\xBD" "x");
    // An overlong pair is not a truncated sequence: each of its bytes is its own invalid subpart,
    // so it yields two replacements.
    EXPECT_EQ(decode_lenient("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, FirstCodePoint) {
    struct Case {
        const char* bytes;
        char32_t cp;
    } cases[] = {
        {"", 0xFFFD},
        {"ab", U'a'},
        {"\xC3\x9F" "x", 0xDF},
        {"\xE2\x80\xA6", 0x2026},
        {"\xF0\x9F\x98\x80", 0x1F600},
        {"\xC0\xAF", 0xFFFD},      // overlong
        {"\xED\xA0\x80", 0xFFFD},  // surrogate
        {"\xE2\x80", 0xFFFD},      // truncated
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_code_point(c.bytes), c.cp) << c.bytes;
    }
}

}  // namespace
}  // namespace vorna
