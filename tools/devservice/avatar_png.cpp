// PNG writer for the generated avatars: one IDAT of stored (uncompressed)
// deflate blocks, so no compression library is needed.
#include "avatar_png.h"

#include <array>
#include <cstdint>

#include "platform/hash.h"

namespace vorna {
namespace {

std::uint32_t crc32(const std::string& bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put_be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void chunk(std::string& out, const char* type, const std::string& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put_be32(out, crc32(body));
}

std::string zlib_stored(const std::string& raw) {
    std::string out = "\x78\x01";
    std::size_t pos = 0;
    do {
        const std::size_t len = std::min<std::size_t>(65535, raw.size() - pos);
        const bool last = pos + len == raw.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(len & 0xFF);
        out += static_cast<char>(len >> 8);
        out += static_cast<char>(~len & 0xFF);
        out += static_cast<char>((~len >> 8) & 0xFF);
        out.append(raw, pos, len);
        pos += len;
    } while (pos < raw.size());
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(out, (b << 16) | a);
    return out;
}

int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

}  // namespace

std::string avatar_png(const std::string& id) {
    constexpr int kSize = 64;
    const std::string h = sha256_hex(id);
    auto byte = [&](int i) { return static_cast<unsigned char>(hex_value(h[2 * i]) * 16 + hex_value(h[2 * i + 1])); };
    const unsigned char bg[3] = {static_cast<unsigned char>(byte(0) / 3), static_cast<unsigned char>(byte(1) / 3),
                                 static_cast<unsigned char>(byte(2) / 3)};
    const unsigned char fg[3] = {static_cast<unsigned char>(128 + byte(3) / 2),
                                 static_cast<unsigned char>(128 + byte(4) / 2),
                                 static_cast<unsigned char>(128 + byte(5) / 2)};
    std::string raw;
    raw.reserve(kSize * (1 + 3 * kSize));
    for (int y = 0; y < kSize; ++y) {
        raw += '\0';  // filter type None
        for (int x = 0; x < kSize; ++x) {
            const int dx = 2 * x + 1 - kSize, dy = 2 * y + 1 - kSize;
            const unsigned char* c = dx * dx + dy * dy <= 40 * 40 ? fg : bg;
            raw.append(reinterpret_cast<const char*>(c), 3);
        }
    }
    std::string ihdr;
    put_be32(ihdr, kSize);
    put_be32(ihdr, kSize);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", zlib_stored(raw));
    chunk(png, "IEND", "");
    return png;
}

}  // namespace vorna
