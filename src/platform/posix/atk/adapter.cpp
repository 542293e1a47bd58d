// The window's adapter for screen readers on this platform.
#include "platform/accessibility.h"

namespace vorna::a11y {

std::unique_ptr<Adapter> make_adapter(Host host) {
    if (host.log) host.log("accessibility: no adapter on this platform yet");
    return null_adapter();
}

}  // namespace vorna::a11y
