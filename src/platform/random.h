// Random bytes from the system's cryptographic generator, for credentials
// that a peer hands out (the development service's tokens and codes).
// POSIX: OpenSSL RAND_bytes; Windows: BCryptGenRandom with the system's
// preferred generator. Thread-safe; keeps no state of its own.
#pragma once

#include <cstddef>

#include "platform/result.h"

namespace vorna {

// Fills size bytes at out, or fails (the bytes are then unspecified).
Result<void> random_bytes(unsigned char* out, std::size_t size);

}  // namespace vorna
