#include "bin/app/instance_lock.h"

#include <gtest/gtest.h>

#include "platform/net.h"

namespace vorna {
namespace {

// A loopback port that was free a moment ago.
std::uint16_t free_port() {
    auto probe = tcp_listen_loopback(0);
    EXPECT_TRUE(probe.ok()) << probe.error();
    return probe ? probe->port() : 0;
}

TEST(InstanceLock, OneHolderAtATimeAndFreeAgainOnceDropped) {
    const std::uint16_t port = free_port();
    auto first = single_instance_lock_on(port);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_FALSE(single_instance_lock_on(port).ok()) << "a second instance finds the lock taken";
    EXPECT_FALSE(tcp_listen_loopback(port).ok()) << "not even a listener that reuses addresses takes the port";

    HeldResource held = std::move(*first);
    held.reset();
    auto again = single_instance_lock_on(port);
    EXPECT_TRUE(again.ok()) << "the port is released with its holder: " << (again ? "" : again.error());
}

TEST(InstanceLock, AnyOtherProgramOnThePortMeansAlreadyRunning) {
    const std::uint16_t port = free_port();
    auto other = tcp_listen_loopback(port);
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_FALSE(single_instance_lock_on(port).ok());
}

}  // namespace
}  // namespace vorna
