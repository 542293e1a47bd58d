// POSIX loopback TCP: BSD sockets with SO_RCVTIMEO/SO_SNDTIMEO and poll,
// and the owner of a listening port from /proc/net/tcp{,6} and /proc/<pid>/fd.
// errno stays in this file.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/net.h"
#include "platform/posix/errors.h"

namespace vorna {
namespace {

Error last_error() { return make_error(posix::os_error_text(errno)); }

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

timeval to_timeval(std::uint32_t ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return tv;
}

// ---- /proc/net/tcp{,6} ------------------------------------------------------

constexpr const char* kListenState = "0A";

// One listening row: the local address as its 4 or 16 bytes, the port and the socket inode.
struct ListenRow {
    std::array<unsigned char, 16> addr{};
    std::size_t addr_len = 0;
    unsigned port = 0;
    unsigned long long inode = 0;
};

// The kernel prints each 32-bit word of the address as the hexadecimal value
// of the word in memory, so the bytes come back by storing the value natively.
bool parse_address(const std::string& hex, ListenRow& row) {
    const std::size_t words = hex.size() / 8;
    if ((words != 1 && words != 4) || hex.size() % 8 != 0) return false;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            const char c = hex[w * 8 + i];
            int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
            if (digit < 0) return false;
            value = (value << 4) | static_cast<std::uint32_t>(digit);
        }
        std::memcpy(row.addr.data() + w * 4, &value, 4);
    }
    row.addr_len = words * 4;
    return true;
}

std::vector<ListenRow> listening_rows(const char* table) {
    std::vector<ListenRow> rows;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
        if (state != kListenState) continue;
        const auto colon = local.find(':');
        if (colon == std::string::npos) continue;
        ListenRow row;
        if (!parse_address(local.substr(0, colon), row)) continue;
        try {
            row.port = static_cast<unsigned>(std::stoul(local.substr(colon + 1), nullptr, 16));
            row.inode = std::stoull(inode);
        } catch (const std::exception&) {
            continue;
        }
        rows.push_back(row);
    }
    return rows;
}

// Inodes of the listening sockets that take connections to 127.0.0.1:port,
// from the most specific binding to the least.
std::set<unsigned long long> listener_inodes(std::uint16_t port) {
    const std::vector<ListenRow> v4 = listening_rows("/proc/net/tcp");
    const std::vector<ListenRow> v6 = listening_rows("/proc/net/tcp6");
    static constexpr unsigned char kLoop4[4] = {127, 0, 0, 1};
    static constexpr unsigned char kAny4[4] = {0, 0, 0, 0};
    static constexpr unsigned char kMapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    static constexpr unsigned char kAny6[16] = {};
    struct Choice {
        const std::vector<ListenRow>* rows;
        const unsigned char* addr;
        std::size_t len;
    };
    const Choice order[] = {{&v4, kLoop4, 4}, {&v4, kAny4, 4}, {&v6, kMapped, 16}, {&v6, kAny6, 16}};
    for (const Choice& c : order) {
        std::set<unsigned long long> inodes;
        for (const ListenRow& row : *c.rows) {
            if (row.port == port && row.addr_len == c.len && std::memcmp(row.addr.data(), c.addr, c.len) == 0 &&
                row.inode != 0) {
                inodes.insert(row.inode);
            }
        }
        if (!inodes.empty()) return inodes;
    }
    return {};
}

bool all_digits(const char* s) {
    if (*s == '\0') return false;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
    }
    return true;
}

// Whether one of the process's descriptors is one of the sockets.
bool holds_socket(const std::string& pid, const std::set<unsigned long long>& inodes) {
    const std::string fd_dir = "/proc/" + pid + "/fd";
    DIR* dir = ::opendir(fd_dir.c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* e = ::readdir(dir)) {
        if (!all_digits(e->d_name)) continue;
        char target[64];
        const std::string link = fd_dir + "/" + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        unsigned long long inode = 0;
        if (std::sscanf(target, "socket:[%llu]", &inode) == 1 && inodes.count(inode)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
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
    if (sock_ != -1) ::close(static_cast<int>(sock_));
    sock_ = -1;
}

Result<void> TcpStream::set_no_delay() {
    int on = 1;
    if (::setsockopt(static_cast<int>(sock_), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return last_error();
    return {};
}

Result<void> TcpStream::set_timeouts(std::uint32_t read_ms, std::uint32_t write_ms) {
    const timeval rd = to_timeval(read_ms);
    const timeval wr = to_timeval(write_ms);
    if (::setsockopt(static_cast<int>(sock_), SOL_SOCKET, SO_RCVTIMEO, &rd, sizeof rd) != 0) return last_error();
    if (::setsockopt(static_cast<int>(sock_), SOL_SOCKET, SO_SNDTIMEO, &wr, sizeof wr) != 0) return last_error();
    return {};
}

Result<void> TcpStream::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(static_cast<int>(sock_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::size_t> TcpStream::read_some(char* buf, std::size_t max) {
    for (;;) {
        const ssize_t n = ::recv(static_cast<int>(sock_), buf, max, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return last_error();
    }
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
    if (sock_ != -1) ::close(static_cast<int>(sock_));
    sock_ = -1;
}

Result<void> TcpListener::set_non_blocking() {
    const int fd = static_cast<int>(sock_);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return last_error();
    return {};
}

Result<TcpStream> TcpListener::accept(std::uint32_t timeout_ms) {
    const int fd = static_cast<int>(sock_);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeout_ms == 0 ? -1 : static_cast<int>(timeout_ms));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (ready == 0) return make_error(posix::os_error_text(ETIMEDOUT));
        const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn >= 0) return TcpStream(conn);
        // The connection may have gone again between poll and accept.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
        return last_error();
    }
}

Result<TcpStream> tcp_connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return last_error();
    TcpStream stream(fd);
    const sockaddr_in addr = loopback_address(port);
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EINTR) continue;
        return last_error();
    }
    return stream;
}

namespace {

Result<TcpListener> listen_loopback(std::uint16_t port, bool reuse_address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return last_error();
    TcpStream owner(fd);  // closes the socket on every early return
    if (reuse_address) set_listener_address_option(fd);
    sockaddr_in addr = loopback_address(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return last_error();
    if (::listen(fd, SOMAXCONN) != 0) return last_error();
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return last_error();
    TcpListener listener(owner.release(), ntohs(addr.sin_port));
    return listener;
}

}  // namespace

void set_listener_address_option(std::intptr_t socket) {
    int on = 1;
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

Result<TcpListener> tcp_listen_loopback(std::uint16_t port) { return listen_loopback(port, true); }

Result<TcpListener> tcp_listen_loopback_exclusive(std::uint16_t port) { return listen_loopback(port, false); }

std::vector<ProcessId> loopback_listener_pids(std::uint16_t port) {
    std::vector<ProcessId> pids;
    const std::set<unsigned long long> inodes = listener_inodes(port);
    if (inodes.empty()) return pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (dirent* e = ::readdir(proc)) {
        if (!all_digits(e->d_name)) continue;
        unsigned long long pid = 0;
        try {
            pid = std::stoull(e->d_name);
        } catch (const std::exception&) {
            continue;
        }
        if (pid == 0 || pid > UINT32_MAX) continue;
        if (holds_socket(e->d_name, inodes)) pids.push_back(static_cast<ProcessId>(pid));
    }
    ::closedir(proc);
    return pids;
}

}  // namespace vorna
