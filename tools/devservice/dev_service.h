// The loopback development service: a peer that answers every row of the
// service API table from in-memory state — accounts, pairings,
// devices, sessions, viewers and invites — so that the program and its tests
// can run against a real HTTP server without the real service.
//
// A session lives while its streamer does: the streamer claims it (POST
// /streamer/claim) and asks about it every 2 s (POST /streamer/ask), each
// with the session's code in the body and its claim in the X-Vorna-Claim
// header. The session counts as live while its streamer asked within the
// live window, and ends, its viewers and invites with it, once its streamer
// has been silent for the silence limit. A streamer asking about a session
// that ended or that the service does not know is answered 410, and ends.
//
// With a state file the accounts and the devices with their secrets outlive
// a restart: they are read at start and the file is replaced (a temporary
// file, then a rename) on each change. Pairings, sessions with their viewers
// and invites stay in memory: after a restart the service knows no session,
// and a streamer still asking about its own is told so and ends; a pairing
// lives for minutes and a new Sign in starts another.
//
// It binds 127.0.0.1 only. One mutex guards the whole state; the request
// handlers run on the HTTP server's worker threads and the C++ methods below
// may be called from any thread. Requests are logged as method, path and
// status only: no body, query or header ever reaches the log, so neither a
// device secret nor a claim does.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "store/version.h"

namespace vorna {

struct DevServiceOptions {
    int port = 0;                      // 0: an ephemeral port chosen by the system
    std::filesystem::path host_file;   // served as this program's download; empty: none published
    std::filesystem::path agent_file;  // served as the streamer download; empty: none published
    std::string version{APP_VERSION};  // the published version in the version record
    std::chrono::seconds pair_ttl{600};     // a pairing not confirmed by then reads "expired"
    std::chrono::seconds invite_ttl{1800};  // lifetime of a minted invite
    std::function<void(const std::string&)> log;  // one line per request; none when empty
    // One line for the person running the service when a page meant for
    // them appears: a started pairing's page, a minted invite's join page.
    std::function<void(const std::string&)> notice;
    // Every request under /api/ is answered only after this long (a slow
    // service); the server then keeps enough threads for many such requests.
    std::chrono::milliseconds response_delay{0};
    // Where the accounts and devices are kept between runs; empty: in memory only.
    std::filesystem::path state_file;
    // A session is live while its streamer asked within this long (a new
    // session as if asked at its resume), and ends once its streamer has
    // been silent this long.
    std::chrono::seconds streamer_live_window{10};
    std::chrono::seconds streamer_silence_limit{30};
    // The clock of every time-out above; empty: the steady clock. Tests
    // pass a clock they advance themselves.
    std::function<std::chrono::steady_clock::time_point()> clock;
};

class DevService {
public:
    explicit DevService(DevServiceOptions options = {});
    ~DevService();  // stops the server
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    // Reads the download files and the state file (a missing one is an empty
    // state; one that cannot be read or understood fails the start and is
    // left as it is), binds 127.0.0.1 on the configured port and serves on a
    // thread of its own. Returns the bound port. Starts once.
    Result<int> start();
    // Stops serving and joins the server thread; safe to call twice.
    void stop();

    int port() const;              // the bound port, 0 before start
    std::string base_url() const;  // "http://127.0.0.1:{port}"

    // What a person does on the pairing page: confirms the pairing for the
    // account of that name (created on first use). Returns the device id;
    // "unknown pairing" or "pairing expired" otherwise. Confirming twice
    // returns the same device.
    Result<std::string> confirm_pairing(const std::string& pair_id, const std::string& username = "DevUser");

    // A viewer joins the live session with that code; returns the viewer's
    // user id, or "unknown session". An empty user id gets a fresh one.
    Result<std::string> add_viewer(const std::string& code, const std::string& username,
                                   const std::string& user_id = "");

    // The state without any secret or token: devices, pairings, sessions with
    // their viewers, invites.
    nlohmann::json state() const;

    // The request record, oldest first, also served at GET /dev/requests:
    // {"requests": [{"method", "path", "status"[, "user_id" of a kick]}, …]}
    // for every request outside /dev/. No body, query or header is kept.
    nlohmann::json requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorna
