#include "platform/net.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/test_env.h"

namespace vorna {
namespace {

TEST(LoopbackTcp, LinesBothWaysAndEndOfStream) {
    auto listener = tcp_listen_loopback(0);
    ASSERT_TRUE(listener.ok()) << listener.error();
    ASSERT_NE(listener->port(), 0);

    auto client = tcp_connect_loopback(listener->port());
    ASSERT_TRUE(client.ok()) << client.error();
    auto server = listener->accept(5000);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_TRUE(client->set_no_delay().ok());
    ASSERT_TRUE(client->set_timeouts(5000, 5000).ok());

    ASSERT_TRUE(client->write_all("hello\n").ok());
    std::string got;
    char buf[16];
    while (got.size() < 6) {
        auto n = server->read_some(buf, sizeof buf);
        ASSERT_TRUE(n.ok()) << n.error();
        ASSERT_GT(*n, 0u);
        got.append(buf, *n);
    }
    EXPECT_EQ(got, "hello\n");

    server->close();
    auto end = client->read_some(buf, sizeof buf);
    ASSERT_TRUE(end.ok()) << end.error();
    EXPECT_EQ(*end, 0u);
}

TEST(LoopbackTcp, ReadTimeOutIsAnError) {
    auto listener = tcp_listen_loopback(0);
    ASSERT_TRUE(listener.ok()) << listener.error();
    auto client = tcp_connect_loopback(listener->port());
    ASSERT_TRUE(client.ok()) << client.error();
    auto server = listener->accept(5000);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(client->set_timeouts(50, 50).ok());
    char buf[4];
    auto n = client->read_some(buf, sizeof buf);
    EXPECT_FALSE(n.ok());
}

TEST(LoopbackTcp, ClosedPortRefusesAndBoundPortIsTaken) {
    auto listener = tcp_listen_loopback(0);
    ASSERT_TRUE(listener.ok()) << listener.error();
    const std::uint16_t port = listener->port();
    EXPECT_FALSE(tcp_listen_loopback(port).ok());
    EXPECT_FALSE(listener->accept(20).ok());  // nobody connected in time

    listener->close();
    EXPECT_FALSE(tcp_connect_loopback(port).ok());
    auto again = tcp_listen_loopback(port);
    EXPECT_TRUE(again.ok()) << again.error();
}

TEST(LoopbackTcp, AnExclusiveListenerKeepsEveryOtherBindOffItsPort) {
    auto lock = tcp_listen_loopback_exclusive(0);
    ASSERT_TRUE(lock.ok()) << lock.error();
    const std::uint16_t port = lock->port();
    EXPECT_FALSE(tcp_listen_loopback_exclusive(port).ok());
    EXPECT_FALSE(tcp_listen_loopback(port).ok()) << "a listener that asks to reuse the address is refused too";

    // A connection left waiting (nobody accepts on a lock) does not keep the
    // port once the lock is let go.
    auto client = tcp_connect_loopback(port);
    ASSERT_TRUE(client.ok()) << client.error();
    lock->close();
    auto again = tcp_listen_loopback_exclusive(port);
    EXPECT_TRUE(again.ok()) << again.error();
}

TEST(LoopbackTcp, AnOrdinaryListenerKeepsTheExclusiveOneOff) {
    auto other = tcp_listen_loopback(0);
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_FALSE(tcp_listen_loopback_exclusive(other->port()).ok());
}

TEST(LoopbackTcp, ListenerOwnerIsThisProcess) {
    auto listener = tcp_listen_loopback(0);
    ASSERT_TRUE(listener.ok()) << listener.error();
    const std::uint16_t port = listener->port();
    const auto owners = loopback_listener_pids(port);
    if (owners.empty() && test::is_windows()) GTEST_SKIP() << "this system does not tell the owners of sockets (Wine)";
    EXPECT_NE(std::find(owners.begin(), owners.end(), current_process_id()), owners.end());

    // A connected client is no listener.
    auto client = tcp_connect_loopback(port);
    ASSERT_TRUE(client.ok());
    listener->close();
    EXPECT_TRUE(loopback_listener_pids(port).empty());
}

}  // namespace
}  // namespace vorna
