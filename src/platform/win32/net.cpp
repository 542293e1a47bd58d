// Win32 loopback TCP: Winsock with SO_RCVTIMEO/SO_SNDTIMEO and select, and
// the owner of a listening port from GetExtendedTcpTable. WSAGetLastError
// and UTF-16 stay in this file.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include "platform/win32/wide.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net.h"

namespace vorna {
namespace {

std::string os_error_text(int e) { return win::os_error_text(static_cast<DWORD>(e)); }

Error last_error() { return make_error(os_error_text(WSAGetLastError())); }

// Winsock is started once and left running until the process ends.
bool winsock_ready() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        WSADATA data{};
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ok;
}

SOCKET as_socket(std::intptr_t s) { return static_cast<SOCKET>(s); }

// A new TCP socket that child processes do not inherit.
Result<SOCKET> new_socket() {
    if (!winsock_ready()) return make_error(os_error_text(WSANOTINITIALISED));
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return last_error();
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// The table of one address family's listening sockets, with owners.
std::vector<unsigned char> tcp_table(ULONG family) {
    std::vector<unsigned char> buf;
    DWORD size = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const DWORD rc = GetExtendedTcpTable(buf.empty() ? nullptr : buf.data(), &size, FALSE, family,
                                             TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (rc == NO_ERROR) return buf;
        if (rc != ERROR_INSUFFICIENT_BUFFER) break;
        buf.assign(size + 1024, 0);  // room for sockets opened meanwhile
        size = static_cast<DWORD>(buf.size());
    }
    return {};
}

}  // namespace

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    if (this != &other) {
        close();
        sock_ = other.sock_;
        other.sock_ = -1;
    }
    return *this;
}

void TcpStream::close() {
    if (sock_ != -1) ::closesocket(as_socket(sock_));
    sock_ = -1;
}

Result<void> TcpStream::set_no_delay() {
    BOOL on = TRUE;
    if (::setsockopt(as_socket(sock_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        return last_error();
    }
    return {};
}

Result<void> TcpStream::set_timeouts(std::uint32_t read_ms, std::uint32_t write_ms) {
    const DWORD rd = read_ms;
    const DWORD wr = write_ms;
    if (::setsockopt(as_socket(sock_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&rd), sizeof rd) != 0) {
        return last_error();
    }
    if (::setsockopt(as_socket(sock_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&wr), sizeof wr) != 0) {
        return last_error();
    }
    return {};
}

Result<void> TcpStream::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const int chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<int>(bytes.size());
        const int n = ::send(as_socket(sock_), bytes.data(), chunk, 0);
        if (n == SOCKET_ERROR) return last_error();
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::size_t> TcpStream::read_some(char* buf, std::size_t max) {
    const int want = max > 0x40000000 ? 0x40000000 : static_cast<int>(max);
    const int n = ::recv(as_socket(sock_), buf, want, 0);
    if (n == SOCKET_ERROR) return last_error();
    return static_cast<std::size_t>(n);
}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        close();
        sock_ = other.sock_;
        port_ = other.port_;
        other.sock_ = -1;
    }
    return *this;
}

void TcpListener::close() {
    if (sock_ != -1) ::closesocket(as_socket(sock_));
    sock_ = -1;
}

Result<void> TcpListener::set_non_blocking() {
    u_long on = 1;
    if (::ioctlsocket(as_socket(sock_), FIONBIO, &on) != 0) return last_error();
    return {};
}

Result<TcpStream> TcpListener::accept(std::uint32_t timeout_ms) {
    const SOCKET s = as_socket(sock_);
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval tv{};
        tv.tv_sec = static_cast<long>(timeout_ms / 1000);
        tv.tv_usec = static_cast<long>((timeout_ms % 1000) * 1000);
        const int ready = ::select(0, &readable, nullptr, nullptr, timeout_ms == 0 ? nullptr : &tv);
        if (ready == SOCKET_ERROR) return last_error();
        if (ready == 0) return make_error(os_error_text(WSAETIMEDOUT));
        SOCKET conn = ::accept(s, nullptr, nullptr);
        if (conn == INVALID_SOCKET) {
            const int e = WSAGetLastError();
            if (e == WSAEWOULDBLOCK || e == WSAECONNRESET || e == WSAEINTR) continue;
            return make_error(os_error_text(e));
        }
        TcpStream stream(static_cast<std::intptr_t>(conn));
        SetHandleInformation(reinterpret_cast<HANDLE>(conn), HANDLE_FLAG_INHERIT, 0);
        // An accepted socket takes over the listener's non-blocking mode; streams block.
        u_long off = 0;
        ::ioctlsocket(conn, FIONBIO, &off);
        return stream;
    }
}

Result<TcpStream> tcp_connect_loopback(std::uint16_t port) {
    auto s = new_socket();
    if (!s) return make_error(s.error());
    TcpStream stream(static_cast<std::intptr_t>(*s));
    const sockaddr_in addr = loopback_address(port);
    if (::connect(*s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return last_error();
    return stream;
}

Result<TcpListener> tcp_listen_loopback(std::uint16_t port) {
    auto s = new_socket();
    if (!s) return make_error(s.error());
    TcpStream owner(static_cast<std::intptr_t>(*s));  // closes the socket on every early return
    set_listener_address_option(static_cast<std::intptr_t>(*s));
    sockaddr_in addr = loopback_address(port);
    if (::bind(*s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return last_error();
    if (::listen(*s, SOMAXCONN) != 0) return last_error();
    int len = sizeof addr;
    if (::getsockname(*s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return last_error();
    TcpListener listener(owner.release(), ntohs(addr.sin_port));
    return listener;
}

void set_listener_address_option(std::intptr_t socket) {
    BOOL on = TRUE;
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on);
}

// Every listener here is bound with SO_EXCLUSIVEADDRUSE already.
Result<TcpListener> tcp_listen_loopback_exclusive(std::uint16_t port) { return tcp_listen_loopback(port); }

std::vector<ProcessId> loopback_listener_pids(std::uint16_t port) {
    const u_long loop4 = htonl(INADDR_LOOPBACK);
    const u_long any4 = htonl(INADDR_ANY);
    static constexpr unsigned char kMapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    static constexpr unsigned char kAny6[16] = {};

    // Most specific binding first, as the system picks the listener.
    const std::vector<unsigned char> v4 = tcp_table(AF_INET);
    if (!v4.empty()) {
        const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
        for (u_long want : {loop4, any4}) {
            std::vector<ProcessId> pids;
            for (DWORD i = 0; i < table->dwNumEntries; ++i) {
                const MIB_TCPROW_OWNER_PID& row = table->table[i];
                if (row.dwState != MIB_TCP_STATE_LISTEN) continue;
                if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port || row.dwLocalAddr != want) continue;
                if (row.dwOwningPid == 0) continue;  // owner not told (Wine)
                pids.push_back(static_cast<ProcessId>(row.dwOwningPid));
            }
            if (!pids.empty()) return pids;
        }
    }
    const std::vector<unsigned char> v6 = tcp_table(AF_INET6);
    if (!v6.empty()) {
        const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
        for (const unsigned char* want : {kMapped, kAny6}) {
            std::vector<ProcessId> pids;
            for (DWORD i = 0; i < table->dwNumEntries; ++i) {
                const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
                if (row.dwState != MIB_TCP_STATE_LISTEN) continue;
                if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
                if (std::memcmp(row.ucLocalAddr, want, 16) != 0) continue;
                if (row.dwOwningPid == 0) continue;
                pids.push_back(static_cast<ProcessId>(row.dwOwningPid));
            }
            if (!pids.empty()) return pids;
        }
    }
    return {};
}

}  // namespace vorna
