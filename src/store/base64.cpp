// Base64 encoder and the strict-but-forgiving-of-white-space decoder of sealed values.
#include "store/base64.h"

#include <array>
#include <cstdint>

namespace vorna {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int kPad = -2;
constexpr int kBad = -1;

constexpr std::array<int, 256> make_table() {
    std::array<int, 256> t{};
    for (auto& v : t) v = kBad;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    t['='] = kPad;
    return t;
}

constexpr std::array<int, 256> kTable = make_table();

bool dropped(unsigned char c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                                static_cast<unsigned char>(bytes[i + 1]) << 8 | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (!dropped(static_cast<unsigned char>(c))) clean += c;
    }
    if (clean.size() % 4 != 0) return std::nullopt;

    std::string out;
    out.reserve(clean.size() / 4 * 3);
    for (std::size_t g = 0; g < clean.size(); g += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k) v[k] = kTable[static_cast<unsigned char>(clean[g + k])];
        if (v[0] < 0 || v[1] < 0 || v[2] == kBad || v[3] == kBad) return std::nullopt;
        const bool pad3 = v[2] == kPad;
        const bool pad4 = v[3] == kPad;
        if (pad3 && !pad4) return std::nullopt;                     // "x=" then a character
        if (pad4 && g + 4 != clean.size()) return std::nullopt;     // padding before the end
        const std::uint32_t bits = static_cast<std::uint32_t>(v[0]) << 18 | static_cast<std::uint32_t>(v[1]) << 12 |
                                   static_cast<std::uint32_t>(pad3 ? 0 : v[2]) << 6 |
                                   static_cast<std::uint32_t>(pad4 ? 0 : v[3]);
        out += static_cast<char>(bits >> 16 & 0xFF);
        if (!pad3) out += static_cast<char>(bits >> 8 & 0xFF);
        if (!pad4) out += static_cast<char>(bits & 0xFF);
    }
    return out;
}

}  // namespace vorna
