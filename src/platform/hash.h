// SHA-256 in the program's text form: 64 lower-case hexadecimal digits.
// POSIX: OpenSSL EVP; Windows: BCrypt.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vorna {

std::string sha256_hex(std::string_view bytes);

// SHA-256 of bytes that arrive in pieces (a download streamed to disk): the
// digest of everything given to update() since construction or the last
// reset(). One thread at a time.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest so far as 64 lower-case hexadecimal digits; the state is
    // not changed, so more bytes may follow.
    std::string hex() const;
    // Starts again with no bytes.
    void reset();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorna
