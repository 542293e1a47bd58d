#include <gtest/gtest.h>

#include <string>

#include "store/base64.h"

namespace vorna {
namespace {

using namespace std::string_literals;

TEST(Base64, EncodesStandardVectorsWithPadding) {
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        const std::string bytes = all.substr(0, n) + all.substr(0, n % 3);
        const std::string text = base64_encode(bytes);
        EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(base64_decode(text), bytes);
    }
}

TEST(Base64, DecoderRulesTable) {
    const struct {
        std::string text;
        std::optional<std::string> bytes;
    } cases[] = {
        // Tab, line feed, form feed, carriage return and blank vanish anywhere.
        {" Zm\t9v\nYm\fFy\r ", "foobar"},
        {"Zm9v\r\nYmFy\r\n", "foobar"},
        {"Zg\n==", "f"},
        {"\t \n\r\f", ""},
        // Vertical tab and every other byte count.
        {"Zm9v\vYmF", std::nullopt},
        {"Zm9v\0YmF"s, std::nullopt},
        {"Zm9v-mFy", std::nullopt},  // URL-safe alphabet is not accepted
        {"Zm9v_mFy", std::nullopt},
        {"Zm9v\xC3\xA9mF", std::nullopt},
        // Length after removal must be a multiple of four: cut-off padding fails.
        {"Zg", std::nullopt},
        {"Zg=", std::nullopt},
        {"Zm9", std::nullopt},
        {"Zm9vY", std::nullopt},
        // Padding: only in the third and fourth place, only in the last group.
        {"=g==", std::nullopt},
        {"Z===", std::nullopt},
        {"Zg=v", std::nullopt},
        {"Zg==Zm9v", std::nullopt},
        {"Zm8=Zm9v", std::nullopt},
        // Unused low bits of a padded group are ignored.
        {"Zh==", "f"},
        // The machine prefix is not Base64.
        {"dpapi_m:Zm9v", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_decode(c.text), c.bytes) << "input: \"" << c.text << "\"";
    }
}

}  // namespace
}  // namespace vorna
