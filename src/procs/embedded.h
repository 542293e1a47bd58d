// The companion executables this program carries inside itself: the streamer
// (VornaAgent.exe) and the input helper (VornaInputHelper.exe), linked in at
// build time as exact bytes. The views point into read-only program data and
// stay valid for the life of the process; any thread may read them.
#pragma once

#include <string_view>

namespace vorna {

// The exact bytes of the built VornaAgent.exe.
std::string_view embedded_streamer_exe();

// The exact bytes of the built VornaInputHelper.exe.
std::string_view embedded_input_helper_exe();

}  // namespace vorna
