// SHA-256 through the CNG BCrypt interface.
#include "platform/win32/wide.h"

#include <bcrypt.h>

#include <algorithm>

#include "platform/hash.h"

namespace vorna {
namespace {

// Each byte becomes two lowercase digits, high nibble first: 0xA5 gives "a5", so 32 bytes give 64
// characters.
std::string to_hex(const unsigned char (&digest)[32]) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

// BCryptHashData takes at most a ULONG at a time.
void hash_data(BCRYPT_HASH_HANDLE h, std::string_view bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        // Each call takes at most 2^30 bytes, which fits a ULONG. For example, 3 GiB is fed in
        // three calls of 2^30 bytes.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - off, 1u << 30));
        BCryptHashData(h, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + off)), chunk, 0);
        off += chunk;
    }
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    // The digest starts zeroed. If opening the provider or creating the hash fails, the hex of
    // that zero buffer is returned and no error is reported.
    unsigned char digest[32] = {};
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0) {
        if (BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0) == 0) {
            hash_data(h, bytes);
            BCryptFinishHash(h, digest, sizeof digest, 0);
            BCryptDestroyHash(h);
        }
        BCryptCloseAlgorithmProvider(alg, 0);
    }
    return to_hex(digest);
}

struct Sha256::Impl {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    Impl() { BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0); }
    ~Impl() {
        if (hash) BCryptDestroyHash(hash);
        if (alg) BCryptCloseAlgorithmProvider(alg, 0);
    }
};

// The constructor calls reset to create the first hash object. If the provider failed to open,
// `hash` stays null, update ignores its bytes, and hex returns the zero digest.
Sha256::Sha256() : impl_(std::make_unique<Impl>()) { reset(); }
Sha256::~Sha256() = default;

// Any running state is destroyed before a fresh hash object is created, so bytes fed earlier never
// carry into the new digest.
void Sha256::reset() {
    if (impl_->hash) BCryptDestroyHash(impl_->hash);
    impl_->hash = nullptr;
    if (impl_->alg) BCryptCreateHash(impl_->alg, &impl_->hash, nullptr, 0, nullptr, 0, 0);
}

void Sha256::update(std::string_view bytes) {
    if (impl_->hash) hash_data(impl_->hash, bytes);
}

std::string Sha256::hex() const {
    // Finish a duplicate, so the running state stays open for more bytes.
    unsigned char digest[32] = {};
    BCRYPT_HASH_HANDLE copy = nullptr;
    // If there is no hash object or the duplicate fails, the digest stays zeroed.
    if (impl_->hash && BCryptDuplicateHash(impl_->hash, &copy, nullptr, 0, 0) == 0) {
        BCryptFinishHash(copy, digest, sizeof digest, 0);
        BCryptDestroyHash(copy);
    }
    return to_hex(digest);
}

}  // namespace vorna
