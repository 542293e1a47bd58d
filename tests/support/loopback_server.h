// A cpp-httplib server on 127.0.0.1 at an ephemeral port, listening on its
// own thread, for tests that need an HTTP peer. Header-only: include it only
// from test programs linked with cpp-httplib through its pkg-config flags
// (an extra.cmake with pkg_check_modules(... cpp-httplib) and
// PkgConfig::HTTPLIB), so the library's build defines match.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace vorna::test {

class LoopbackServer {
public:
    LoopbackServer() = default;
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Register routes on this before start().
    httplib::Server& server() { return server_; }

    // Binds an ephemeral port and waits until the server runs.
    bool start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return false;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // cpp-httplib 0.11 has no wait_until_ready.
        for (int i = 0; i < 1000 && !server_.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return server_.is_running();
    }

    void stop() {
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(std::string_view path) const { return base() + std::string(path); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
};

// A loopback base where nothing listens: a port that was bound and released.
inline std::string closed_loopback_base() {
    LoopbackServer s;
    s.start();
    std::string base = s.base();
    s.stop();
    return base;
}

}  // namespace vorna::test
