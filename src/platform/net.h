// Loopback TCP: a connected stream with read and write time-outs, a listener
// on 127.0.0.1, and the processes that own a listening loopback port.
//
// Contract:
//   - Sockets are never inherited by child processes.
//   - Connects have no time-out of their own; on loopback a closed port is
//     refused by the system at once (Windows retries a refused loopback
//     connect for a moment before it gives up).
//   - A read or write that runs into its time-out fails with an error text;
//     the stream should then be closed, as the bytes in flight are unknown.
//   - Writes never raise SIGPIPE on POSIX; a peer that went away is an error.
//   - Listeners: POSIX sets SO_REUSEADDR (a port left in TIME_WAIT binds at
//     once, a port held by a live listener still does not); Windows sets
//     SO_EXCLUSIVEADDRUSE, so no other socket can take over a bound port.
//     The exclusive listener (a lock held by binding a port) sets no
//     SO_REUSEADDR on POSIX and SO_EXCLUSIVEADDRUSE on Windows: no other
//     socket binds the port while it is held, whatever options it sets.
//   - Winsock is started on first use and left running for the process.
// A stream or listener belongs to one thread at a time. Error texts carry the
// system's words; WSAGetLastError and errno never leave the implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace vorna {

// A connected TCP stream; closes its socket when destroyed.
class TcpStream {
public:
    TcpStream() = default;
    explicit TcpStream(std::intptr_t socket) : sock_(socket) {}
    ~TcpStream() { close(); }
    TcpStream(TcpStream&& other) noexcept : sock_(other.sock_) { other.sock_ = -1; }
    TcpStream& operator=(TcpStream&& other) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    bool is_open() const { return sock_ != -1; }

    // Switches off Nagle's delay, so each short line leaves at once.
    Result<void> set_no_delay();

    // Time-outs of each later read and write, in milliseconds; 0 waits forever.
    Result<void> set_timeouts(std::uint32_t read_ms, std::uint32_t write_ms);

    // Sends every byte, or fails.
    Result<void> write_all(std::string_view bytes);

    // Receives up to `max` bytes: the count, 0 at the end of the stream.
    Result<std::size_t> read_some(char* buf, std::size_t max);

    void close();

    // Gives up ownership of the socket without closing it.
    std::intptr_t release() {
        const std::intptr_t s = sock_;
        sock_ = -1;
        return s;
    }

private:
    std::intptr_t sock_ = -1;  // a SOCKET on Windows, a descriptor on POSIX
};

// A TCP listener bound to 127.0.0.1; closes its socket when destroyed.
class TcpListener {
public:
    TcpListener() = default;
    TcpListener(std::intptr_t socket, std::uint16_t port) : sock_(socket), port_(port) {}
    ~TcpListener() { close(); }
    TcpListener(TcpListener&& other) noexcept : sock_(other.sock_), port_(other.port_) { other.sock_ = -1; }
    TcpListener& operator=(TcpListener&& other) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    bool is_open() const { return sock_ != -1; }

    // The bound port (the one the system chose when 0 was asked for).
    std::uint16_t port() const { return port_; }

    // Switches the listening socket to non-blocking mode.
    Result<void> set_non_blocking();

    // Waits at most timeout_ms for the next connection (0: wait forever) and
    // returns it as a blocking stream. No connection in time is an error.
    Result<TcpStream> accept(std::uint32_t timeout_ms);

    void close();

private:
    std::intptr_t sock_ = -1;
    std::uint16_t port_ = 0;
};

// Connects to 127.0.0.1:port.
Result<TcpStream> tcp_connect_loopback(std::uint16_t port);

// Binds and listens on 127.0.0.1:port; port 0 lets the system choose.
Result<TcpListener> tcp_listen_loopback(std::uint16_t port);

// Gives a socket that is about to be bound as a listener the address option
// of the contract above (SO_REUSEADDR on POSIX, SO_EXCLUSIVEADDRUSE on
// Windows); for listeners that another library binds. A failure leaves the
// system's default.
void set_listener_address_option(std::intptr_t socket);

// The same bound exclusively (see above), for a port whose holder is a lock.
Result<TcpListener> tcp_listen_loopback_exclusive(std::uint16_t port);

// The processes owning the socket that takes connections to 127.0.0.1:port:
// a listener bound to 127.0.0.1 itself, else one bound to every IPv4
// address, else an IPv6 listener that takes IPv4 too (::ffff:127.0.0.1,
// then ::). Usually one process; several when they share the socket.
// Windows: GetExtendedTcpTable. Linux: /proc/net/tcp{,6} and the sockets
// among /proc/<pid>/fd, so processes of other users are not seen.
// Empty when nothing listens or the owner cannot be told (Wine reports none).
std::vector<ProcessId> loopback_listener_pids(std::uint16_t port);

}  // namespace vorna
