// The development service's shared state: the records it keeps (accounts,
// pairings, devices, sessions with their viewers, invites), and
// DevService::Impl, which holds them with the server and the request record.
// Each route family defines its part of Impl in a file of its own:
//   download_routes.cpp  the version record, the downloads, the pictures
//   pairing_routes.cpp   pairing and sign-in, the pairing page
//   device_routes.cpp    the device calls: sessions, profile, unlink
//   invite_routes.cpp    invites and viewers, the invite link
//   streamer_routes.cpp  the streamer's claim and asks, the end of silent sessions
//   front_page.cpp       the front page and the viewer link
//   dev_routes.cpp       the test hooks under /dev/ and the request record
//   state_file.cpp       the accounts and devices kept between runs
//   dev_service.cpp      the server: routing, refusals, start and stop
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "dev_service.h"
#include "platform/result.h"

namespace vorna::devservice {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kPairPrefix = "/api/tarko/public/host-pair/";
// The header that carries a streamer's claim; never logged or recorded.
inline constexpr const char* kClaimHeader = "X-Vorna-Claim";

struct Pairing {
    std::string token;
    Clock::time_point created;
    std::string device_id;  // set once confirmed
};

struct Device {
    std::string secret;
    std::string user_id;
    std::string username;
    std::string session_code;  // empty while not hosting
};

struct Viewer {
    std::string user_id;
    std::string username;
};

struct Session {
    std::string claim;
    std::string device_id;
    std::vector<Viewer> people;
    std::uint32_t total = 0;
    std::uint32_t peak = 0;
    // The latest word from the session's streamer: its claim or ask, or a
    // resume that handed the session out (the window starts a streamer right
    // after each).
    Clock::time_point heard;
    bool claimed = false;  // a streamer has claimed it
};

// A session that ended, kept so that a streamer still asking about it
// learns why; its code is not handed out again.
struct EndedSession {
    std::string claim;
    std::string reason;  // "session ended", "device unlinked", "no word from the streamer for 30 s"
};

struct Invite {
    std::string code;
    Clock::time_point expires;
    bool used = false;
};

struct State {
    std::map<std::string, std::string> accounts;  // username -> user id
    std::map<std::string, Pairing> pairings;
    std::map<std::string, Device> devices;
    std::map<std::string, Session> sessions;    // by code
    std::map<std::string, EndedSession> ended;  // by code
    std::map<std::string, Invite> invites;      // by token
    std::uint64_t next_user = 1;
    std::uint64_t next_guest = 1;
};

struct Route {
    std::string method;
    std::string path;
};

}  // namespace vorna::devservice

namespace vorna {

struct DevService::Impl {
    using json = devservice::json;
    using Device = devservice::Device;
    using Pairing = devservice::Pairing;
    using Session = devservice::Session;
    using Clock = devservice::Clock;

    DevServiceOptions opts;
    httplib::Server server;
    std::thread thread;
    std::atomic<int> port{0};
    bool started = false;

    std::optional<std::string> host_bytes, agent_bytes;
    std::string host_sha, agent_sha;

    mutable std::mutex mu;
    devservice::State st;
    // Every request but the development endpoints': method, path, status and,
    // for a kick, the user id it named. Guarded by its own lock.
    mutable std::mutex record_mu;
    json record = json::array();
    std::vector<devservice::Route> routes;  // the exact API paths, for 405 answers

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port.load()); }
    std::string avatar_url(const std::string& user_id) const { return base() + "/avatars/" + user_id + ".png"; }
    std::string viewer_url(const std::string& code) const { return base() + "/?code=" + code; }
    std::string pairing_page(const std::string& id) const { return base() + "/pair/" + id; }

    // The service's clock: the options' seam, else the steady clock.
    Clock::time_point now() const { return opts.clock ? opts.clock() : Clock::now(); }

    // Tells the person running the service where a page for them now is.
    void announce(const std::string& line) const {
        if (opts.notice) opts.notice(line);
    }

    // Everything below that touches `st` runs with `mu` held.

    // ---- dev_service.cpp: the server ------------------------------------------
    // Routes whose exact path the 405 answers know.
    void get(const std::string& path, httplib::Server::Handler h);
    void post(const std::string& path, httplib::Server::Handler h);
    // Every route family's routes, then the server's refusals, logger and
    // socket options.
    void register_routes();

    // ---- download_routes.cpp: the version record, downloads, pictures ---------
    // Reads the streamer's and this program's download files, where named.
    Result<void> load_downloads();
    void add_download_routes();
    void version_record(const httplib::Request&, httplib::Response& res) const;
    static void download(const std::optional<std::string>& bytes, const char* filename, const char* what,
                         httplib::Response& res);

    // ---- pairing_routes.cpp: pairing and sign-in ------------------------------
    void add_pairing_routes();
    std::string user_id_for(const std::string& username);
    bool pairing_expired(const Pairing& p) const;
    Result<std::string> confirm_locked(const std::string& pair_id, const std::string& username);

    // ---- device_routes.cpp: devices and sessions ------------------------------
    void add_device_routes();
    using DeviceHandler = std::function<void(const std::string& device_id, Device&, const json& body,
                                             httplib::Response&)>;
    // A device call (rows 6 to 12): a JSON object with `device_id` and
    // `device_secret`; the handler runs under the lock with the device found
    // and its secret matched.
    void device_call(const std::string& name, DeviceHandler h);
    // A new session for the device, heard from as of now.
    void open_session_locked(const std::string& device_id, Device& d);
    // Ends the device's session: its viewers leave, its invites go, and its
    // streamer is told `reason` when it asks again.
    void end_session_locked(Device& d, const std::string& reason);
    json session_people(const Session& s) const;

    // ---- streamer_routes.cpp: the streamer's claim and asks -------------------
    void add_streamer_routes();
    // Whether the session's streamer asked within the live window.
    bool session_live(const Session& s) const;
    // Ends every session whose streamer has been silent for the silence
    // limit. Runs before each request is routed and in the C++ methods that
    // read or change sessions, so no timer thread is needed.
    void end_silent_sessions_locked();

    // ---- invite_routes.cpp: invites and viewers -------------------------------
    void add_invite_routes();
    Result<std::string> add_viewer_locked(const std::string& code, const std::string& username,
                                          std::string user_id);

    // ---- front_page.cpp: the front page ---------------------------------------
    void add_front_page();
    // The front page's lists: pairings waiting for a confirmation and live
    // sessions, each with a link to its page.
    std::string front_page_lists() const;

    // ---- dev_routes.cpp: the test hooks under /dev/ ---------------------------
    void add_dev_routes();
    json state_locked() const;
    json requests() const;
    // Keeps a request outside /dev/ in the record (the server's logger).
    void record_request(const httplib::Request& req, const httplib::Response& res);

    // ---- state_file.cpp: the accounts and devices kept between runs -----------
    // Reads the state file where one is named and exists.
    Result<void> load_state_file();
    // Keeps the accounts and devices in the state file after a change. The
    // request has been served from memory either way; a failed write is told
    // to the person running the service, as a restart would lose the change.
    void persist_locked() const;
};

}  // namespace vorna
