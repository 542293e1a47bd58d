// SHA-256 through the CNG BCrypt interface.
#include "platform/win32/wide.h"

#include <bcrypt.h>

#include <algorithm>

#include "platform/hash.h"

namespace vorna {

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[32] = {};
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0) {
        if (BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0) == 0) {
            std::size_t off = 0;
            do {  // BCryptHashData takes at most a ULONG at a time.
                const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - off, 1u << 30));
                BCryptHashData(h, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + off)), chunk, 0);
                off += chunk;
            } while (off < bytes.size());
            BCryptFinishHash(h, digest, sizeof digest, 0);
            BCryptDestroyHash(h);
        }
        BCryptCloseAlgorithmProvider(alg, 0);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

}  // namespace vorna
