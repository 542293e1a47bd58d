// The single-instance lock.
#include "bin/app/instance_lock.h"

#include <memory>
#include <utility>

#include "platform/message_box.h"
#include "platform/net.h"

namespace vorna {

Result<HeldResource> single_instance_lock() { return single_instance_lock_on(INSTANCE_LOCK_PORT); }

Result<HeldResource> single_instance_lock_on(std::uint16_t port) {
    auto listener = tcp_listen_loopback_exclusive(port);
    if (!listener) return Error{listener.error()};
    (void)listener->set_non_blocking();
    return HeldResource(std::make_shared<TcpListener>(std::move(*listener)));
}

void show_already_running() { show_info_message(ALREADY_RUNNING_CAPTION, ALREADY_RUNNING_TEXT); }

}  // namespace vorna
