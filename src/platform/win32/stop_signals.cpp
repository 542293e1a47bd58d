// Windows: a window program gets its stop as the window's close request.
#include "platform/stop_signals.h"

namespace vorna {

void watch_stop_signals(std::function<void()>) {}

}  // namespace vorna
