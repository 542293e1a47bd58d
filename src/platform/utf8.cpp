#include "platform/utf8.h"

namespace vorna {
namespace {

// UTF-8 forms of the Unicode White_Space characters.
constexpr std::string_view kWhiteSpace[] = {
    "\x09", "\x0A", "\x0B", "\x0C", "\x0D", "\x20",
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

std::size_t leading_ws(std::string_view s) {
    for (auto w : kWhiteSpace) {
        if (s.substr(0, w.size()) == w) return w.size();
    }
    return 0;
}

std::size_t trailing_ws(std::string_view s) {
    for (auto w : kWhiteSpace) {
        if (s.size() >= w.size() && s.substr(s.size() - w.size()) == w) return w.size();
    }
    return 0;
}


// Length of the well-formed sequence starting at i, or 0 when the bytes at i
// do not begin one. *bad_len receives how many bytes form the maximal invalid
// prefix (at least 1), so lenient decoding replaces exactly that many.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t* bad_len) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    *bad_len = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        const unsigned char t = b(i + k);
        const unsigned char l = (k == 1) ? lo : 0x80;
        const unsigned char h = (k == 1) ? hi : 0xBF;
        if (t < l || t > h) return 0;
        *bad_len = k + 1;
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0, bad = 0;
    while (i < bytes.size()) {
        const std::size_t n = sequence_length(bytes, i, &bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string decode_lenient(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0, bad = 0;
    while (i < bytes.size()) {
        const std::size_t n = sequence_length(bytes, i, &bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

char32_t first_code_point(std::string_view bytes) {
    if (bytes.empty()) return 0xFFFD;
    std::size_t bad = 0;
    const std::size_t n = sequence_length(bytes, 0, &bad);
    if (n == 0) return 0xFFFD;
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = static_cast<unsigned char>(bytes[0]) & kLeadMask[n];
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string_view trim_white_space(std::string_view s) {
    while (std::size_t n = leading_ws(s)) s.remove_prefix(n);
    while (std::size_t n = trailing_ws(s)) s.remove_suffix(n);
    return s;
}

namespace {

// What a path's units that are not valid Unicode become.
enum class Invalid { Replaced, Kept };

// A path's own units as UTF-8: bytes (POSIX) or UTF-16 code units (Windows).
// Invalid units become U+FFFD, or are kept: a stray byte as it is, a
// surrogate without its partner as the three-byte form of its value.
[[maybe_unused]] std::string units_utf8(const std::string& bytes, Invalid invalid) {
    return invalid == Invalid::Replaced ? decode_lenient(bytes) : bytes;
}

[[maybe_unused]] std::string units_utf8(const std::wstring& units, Invalid invalid) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t c = static_cast<char32_t>(units[i]) & 0xFFFF;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
            const char32_t next = static_cast<char32_t>(units[i + 1]) & 0xFFFF;
            if (next >= 0xDC00 && next <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        const bool lone = c >= 0xD800 && c <= 0xDFFF;
        append_utf8(out, lone && invalid == Invalid::Replaced ? char32_t{0xFFFD} : c);
    }
    return out;
}

}  // namespace

std::string path_utf8_lenient(const std::filesystem::path& p) { return units_utf8(p.native(), Invalid::Replaced); }

std::string path_utf8_lossless(const std::filesystem::path& p) { return units_utf8(p.native(), Invalid::Kept); }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string first_chars(std::string_view text, std::size_t max_chars) {
    std::size_t i = 0;
    for (std::size_t chars = 0; i < text.size() && chars < max_chars; ++chars) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(text.substr(0, i));
}

}  // namespace vorna
