// SHA-256 in the program's text form: 64 lower-case hexadecimal digits.
// POSIX: OpenSSL EVP; Windows: BCrypt.
#pragma once

#include <string>
#include <string_view>

namespace vorna {

std::string sha256_hex(std::string_view bytes);

}  // namespace vorna
