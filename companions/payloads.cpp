// The carried companion executables, between the begin and end labels of
// the assembled payload file.
#include "procs/embedded.h"

extern "C" {
extern const char vorna_payload_streamer_begin[];
extern const char vorna_payload_streamer_end[];
extern const char vorna_payload_input_helper_begin[];
extern const char vorna_payload_input_helper_end[];
}

namespace vorna {

std::string_view embedded_streamer_exe() {
    return {vorna_payload_streamer_begin,
            static_cast<std::size_t>(vorna_payload_streamer_end - vorna_payload_streamer_begin)};
}

std::string_view embedded_input_helper_exe() {
    return {vorna_payload_input_helper_begin,
            static_cast<std::size_t>(vorna_payload_input_helper_end - vorna_payload_input_helper_begin)};
}

}  // namespace vorna
