// Random bytes through the CNG system-preferred generator.
#include "platform/win32/wide.h"

#include <bcrypt.h>

#include "platform/random.h"

namespace vorna {

Result<void> random_bytes(unsigned char* out, std::size_t size) {
    while (size > 0) {  // BCryptGenRandom takes at most a ULONG at a time
        const ULONG chunk = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        if (BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
            return make_error("random bytes: the generator failed");
        }
        out += chunk;
        size -= chunk;
    }
    return {};
}

}  // namespace vorna
