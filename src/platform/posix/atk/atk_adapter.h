// The POSIX screen-reader adapter: the window's model as a tree of ATK
// objects that atk-bridge exports over AT-SPI2.
//
// make_adapter (platform/accessibility.h) builds it with the defaults below;
// its tests build it with their own bounds.
#pragma once

#include <chrono>
#include <memory>

#include "platform/accessibility.h"

namespace vorna::a11y {

struct AtkOptions {
    // How long key_event waits for the screen reader's verdict on a key
    // before the window gets the key as if nobody took it.
    std::chrono::milliseconds key_wait{250};
    // How long the notification object of an announcement stays in the tree.
    std::chrono::milliseconds notice_lifetime{4000};
};

// The ATK adapter, or the null adapter (with one line through host.log)
// when there is no session bus, another adapter lives in this process or
// its thread cannot start. One that finds no accessibility bus on its
// thread logs it once and then behaves as the null adapter.
std::unique_ptr<Adapter> make_atk_adapter(Host host, AtkOptions options);

}  // namespace vorna::a11y
