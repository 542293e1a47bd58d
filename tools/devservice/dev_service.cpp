// The development service's server: the routes of every family registered
// in one place, the bodies of refusals no handler wrote, the request log,
// and the start on 127.0.0.1 and the stop. The state and the route
// families are in service_state.h and the files it names.
#include "dev_service.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/net.h"
#include "replies.h"
#include "service_state.h"

namespace vorna {

using namespace devservice;

namespace {

// Worker threads of a service with a response delay: each waiting request
// holds one.
constexpr std::size_t kSlowServiceThreads = 64;

std::string refusal_text(int status) {
    switch (status) {
        case 400: return "bad request";
        case 404: return "not found";
        case 405: return "method not allowed";
        case 413: return "payload too large";
        case 414: return "URI too long";
        default: return "HTTP " + std::to_string(status);
    }
}

}  // namespace

void DevService::Impl::get(const std::string& path, httplib::Server::Handler h) {
    routes.push_back({"GET", path});
    server.Get(path, std::move(h));
}

void DevService::Impl::post(const std::string& path, httplib::Server::Handler h) {
    routes.push_back({"POST", path});
    server.Post(path, std::move(h));
}

void DevService::Impl::register_routes() {
    add_download_routes();
    add_pairing_routes();
    add_device_routes();
    add_invite_routes();
    add_streamer_routes();
    add_front_page();
    add_dev_routes();

    // Bodies for refusals that no handler wrote (unknown path, wrong method,
    // malformed request), and 405 for a known path asked with another method.
    server.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (res.status == 404) {
            for (const auto& r : routes) {
                if (r.path == req.path && r.method != req.method) {
                    res.status = 405;
                    res.set_header("Allow", r.method);
                    break;
                }
            }
        }
        res.set_content(json{{"error", refusal_text(res.status)}}.dump(), "application/json");
        return httplib::Server::HandlerResponse::Handled;
    }));
    // A request with neither Content-Length nor Transfer-Encoding has an empty
    // body (RFC 9112, 6.3); cpp-httplib would wait for the peer to close
    // instead. The pairing start is such a POST, so say so before routing.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
            const_cast<httplib::Request&>(req).headers.emplace("Content-Length", "0");
        }
        // A slow service: the wait holds no lock, so other requests go on.
        if (opts.response_delay.count() > 0 && req.path.rfind("/api/", 0) == 0) {
            std::this_thread::sleep_for(opts.response_delay);
        }
        // Whatever the request, it meets no session whose streamer fell silent.
        std::lock_guard lock(mu);
        end_silent_sessions_locked();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    if (opts.response_delay.count() > 0) {
        server.new_task_queue = [] { return new httplib::ThreadPool(kSlowServiceThreads); };
    }
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        reply_error(res, 500, "internal error");
    });
    server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        if (opts.log) opts.log(req.method + " " + req.path + " " + std::to_string(res.status));
        record_request(req, res);
    });
    server.set_payload_max_length(1 << 20);
    // The program's listener option (a quick restart on POSIX, no take-over
    // on Windows), not the library's default SO_REUSEPORT, which would let a
    // second service share the port.
    server.set_socket_options(
        [](socket_t sock) { set_listener_address_option(static_cast<std::intptr_t>(sock)); });
}

// ---- DevService ----------------------------------------------------------------

DevService::DevService(DevServiceOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->opts = std::move(options);
    impl_->register_routes();
}

DevService::~DevService() { stop(); }

Result<int> DevService::start() {
    Impl& m = *impl_;
    if (m.started) return make_error("development service already started");
    if (auto loaded = m.load_downloads(); !loaded) return make_error(loaded.error());
    if (auto loaded = m.load_state_file(); !loaded) return make_error(loaded.error());
    // Loopback only: the service hands out credentials to whoever asks.
    const std::string host = "127.0.0.1";
    int port = 0;
    if (m.opts.port == 0) {
        port = m.server.bind_to_any_port(host);
        if (port <= 0) return make_error("bind " + host + ":0: " + std::strerror(errno));
    } else {
        if (!m.server.bind_to_port(host, m.opts.port)) {
            return make_error("bind " + host + ":" + std::to_string(m.opts.port) + ": " + std::strerror(errno));
        }
        port = m.opts.port;
    }
    m.port = port;
    m.started = true;
    m.thread = std::thread([&m] { m.server.listen_after_bind(); });
    // The socket already listens; wait for the accept loop so that stop()
    // right after start() cannot race it.
    for (int i = 0; i < 500 && !m.server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return port;
}

void DevService::stop() {
    Impl& m = *impl_;
    if (!m.thread.joinable()) return;
    m.server.stop();
    m.thread.join();
}

int DevService::port() const { return impl_->port.load(); }

std::string DevService::base_url() const { return impl_->base(); }

Result<std::string> DevService::confirm_pairing(const std::string& pair_id, const std::string& username) {
    std::lock_guard lock(impl_->mu);
    return impl_->confirm_locked(pair_id, username);
}

Result<std::string> DevService::add_viewer(const std::string& code, const std::string& username,
                                           const std::string& user_id) {
    std::lock_guard lock(impl_->mu);
    impl_->end_silent_sessions_locked();
    return impl_->add_viewer_locked(code, username, user_id);
}

nlohmann::json DevService::requests() const { return impl_->requests(); }

nlohmann::json DevService::state() const {
    std::lock_guard lock(impl_->mu);
    impl_->end_silent_sessions_locked();
    return impl_->state_locked();
}

}  // namespace vorna
