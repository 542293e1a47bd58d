// Random bytes through OpenSSL's generator.
#include <openssl/rand.h>

#include <climits>

#include "platform/random.h"

namespace vorna {

Result<void> random_bytes(unsigned char* out, std::size_t size) {
    while (size > 0) {
        // RAND_bytes takes an int length, so a request above INT_MAX is filled in INT_MAX-sized
        // pieces; a size of zero returns success without calling the generator.
        const int chunk = size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
        if (RAND_bytes(out, chunk) != 1) return make_error("random bytes: the generator failed");
        out += chunk;
        size -= static_cast<std::size_t>(chunk);
    }
    return {};
}

}  // namespace vorna
