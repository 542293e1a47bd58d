// The development service: routes, in-memory state and the pages a person
// uses in a browser (pairing confirmation, invite links, avatars).
#include "dev_service.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "avatar_png.h"
#include "platform/hash.h"
#include "platform/net.h"
#include "platform/private_file.h"
#include "platform/random.h"

namespace vorna {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kPairPrefix = "/api/tarko/public/host-pair/";
// Worker threads of a service with a response delay: each waiting request
// holds one.
constexpr std::size_t kSlowServiceThreads = 64;

// ---- small helpers ---------------------------------------------------------

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    if (!random_bytes(buf.data(), buf.size())) {
        // A development peer without randomness cannot hand out credentials.
        std::fprintf(stderr, "devservice: no random bytes\n");
        std::abort();
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : buf) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

// Session codes as a person reads them out: no 0/O or 1/I.
std::string random_code() {
    static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    unsigned char buf[6];
    if (!random_bytes(buf, sizeof buf)) std::abort();
    std::string out;
    for (unsigned char b : buf) out += kAlphabet[b % 32];
    return out;
}

// Compares two secrets in time that depends on neither content nor length.
bool secrets_equal(const std::string& a, const std::string& b) {
    const std::string ha = sha256_hex(a);
    const std::string hb = sha256_hex(b);
    unsigned char diff = 0;
    for (std::size_t i = 0; i < ha.size(); ++i) diff |= static_cast<unsigned char>(ha[i] ^ hb[i]);
    return diff == 0;
}

std::string html_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
           "</title><style>body{font-family:sans-serif;background:#14161c;color:#e6e8ee;"
           "max-width:34em;margin:4em auto;padding:0 1em}"
           "button{font-size:1.1em;padding:.5em 1.4em;border-radius:1em;border:0;background:#4c7dff;color:#fff}"
           "input{font-size:1em;padding:.3em}</style></head><body><h1>" +
           html_escape(title) + "</h1>\n" + body + "\n</body></html>\n";
}

void reply_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Refusals carry "ok": false for the callers that look at it (resume, mint
// invite, profile) and "error" for the text they show.
void reply_error(httplib::Response& res, int status, const std::string& text) {
    reply_json(res, status, json{{"ok", false}, {"error", text}});
}

void reply_page(httplib::Response& res, int status, const std::string& title, const std::string& body) {
    res.status = status;
    res.set_content(page(title, body), "text/html; charset=utf-8");
}

std::optional<std::string> read_file(const std::filesystem::path& p, std::string& error) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        error = "read " + p.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        error = "read " + p.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return ss.str();
}

const json* string_key(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return nullptr;
    return &*it;
}

// ---- state -------------------------------------------------------------------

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
    std::map<std::string, Session> sessions;  // by code
    std::map<std::string, Invite> invites;    // by token
    std::uint64_t next_user = 1;
    std::uint64_t next_guest = 1;
};

// ---- the state file ----------------------------------------------------------
// {"accounts": {username: user id}, "devices": {device id: {"secret",
// "user_id", "username"}}, "next_user": n}: what a restart must not lose.

json saved_state(const State& st) {
    json accounts = json::object(), devices = json::object();
    for (const auto& [name, id] : st.accounts) accounts[name] = id;
    for (const auto& [id, d] : st.devices) {
        devices[id] = {{"secret", d.secret}, {"user_id", d.user_id}, {"username", d.username}};
    }
    return json{{"accounts", accounts}, {"devices", devices}, {"next_user", st.next_user}};
}

// The saved accounts and devices, or what is wrong with the file's content.
Result<State> restored_state(const std::string& text) {
    const json saved = json::parse(text, nullptr, false);
    if (saved.is_discarded() || !saved.is_object()) return make_error("not a JSON object");
    State st;
    const auto accounts = saved.find("accounts");
    const auto devices = saved.find("devices");
    const auto next_user = saved.find("next_user");
    if (accounts == saved.end() || !accounts->is_object()) return make_error("no \"accounts\" object");
    if (devices == saved.end() || !devices->is_object()) return make_error("no \"devices\" object");
    if (next_user == saved.end() || !next_user->is_number_unsigned()) return make_error("no \"next_user\" count");
    for (auto it = accounts->begin(); it != accounts->end(); ++it) {
        if (!it->is_string()) return make_error("account " + it.key() + ": the user id is not a text");
        st.accounts[it.key()] = it->get<std::string>();
    }
    for (auto it = devices->begin(); it != devices->end(); ++it) {
        const json& d = *it;
        if (!d.is_object() || !string_key(d, "secret") || !string_key(d, "user_id") || !string_key(d, "username")) {
            return make_error("device " + it.key() + ": needs the texts secret, user_id and username");
        }
        st.devices[it.key()] = Device{d.at("secret").get<std::string>(), d.at("user_id").get<std::string>(),
                                      d.at("username").get<std::string>(), {}};
    }
    st.next_user = next_user->get<std::uint64_t>();
    return st;
}

// Replaces the file through a temporary one beside it, owner-only as it
// holds the device secrets, so a stop at any moment leaves the old or the
// new content whole.
Result<void> write_state_file(const std::filesystem::path& file, const State& st) {
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return make_error("mkdir " + file.parent_path().string() + ": " + ec.message());
    if (auto written = write_private_file(tmp, saved_state(st).dump(2)); !written) {
        return make_error("write " + tmp.string() + ": " + written.error());
    }
    std::filesystem::rename(tmp, file, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return make_error("rename " + tmp.string() + ": " + ec.message());
    }
    return {};
}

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

struct Route {
    std::string method;
    std::string path;
};

}  // namespace

struct DevService::Impl {
    DevServiceOptions opts;
    httplib::Server server;
    std::thread thread;
    std::atomic<int> port{0};
    bool started = false;

    std::optional<std::string> host_bytes, agent_bytes;
    std::string host_sha, agent_sha;

    mutable std::mutex mu;
    State st;
    // Every request but the development endpoints': method, path, status and,
    // for a kick, the user id it named. Guarded by its own lock.
    mutable std::mutex record_mu;
    json record = json::array();
    std::vector<Route> routes;  // the exact API paths, for 405 answers

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port.load()); }
    std::string avatar_url(const std::string& user_id) const { return base() + "/avatars/" + user_id + ".png"; }
    std::string viewer_url(const std::string& code) const { return base() + "/?code=" + code; }
    std::string pairing_page(const std::string& id) const { return base() + "/pair/" + id; }

    // Tells the person running the service where a page for them now is.
    void announce(const std::string& line) const {
        if (opts.notice) opts.notice(line);
    }

    // Everything below that touches `st` runs with `mu` held.

    // Keeps the accounts and devices in the state file after a change. The
    // request has been served from memory either way; a failed write is told
    // to the person running the service, as a restart would lose the change.
    void persist_locked() const {
        if (opts.state_file.empty()) return;
        if (auto saved = write_state_file(opts.state_file, st); !saved) announce("state file: " + saved.error());
    }

    std::string user_id_for(const std::string& username) {
        auto [it, fresh] = st.accounts.try_emplace(username);
        if (fresh) it->second = std::to_string(1100000000000000000ULL + st.next_user++);
        return it->second;
    }

    bool pairing_expired(const Pairing& p) const {
        return p.device_id.empty() && Clock::now() - p.created >= opts.pair_ttl;
    }

    Result<std::string> confirm_locked(const std::string& pair_id, const std::string& username) {
        auto it = st.pairings.find(pair_id);
        if (it == st.pairings.end()) return make_error("unknown pairing");
        Pairing& p = it->second;
        if (!p.device_id.empty()) {
            if (st.devices.count(p.device_id)) return p.device_id;
            return make_error("pairing expired");  // its device was unlinked since
        }
        if (pairing_expired(p)) return make_error("pairing expired");
        std::string id;
        do {
            id = "dev-" + random_hex(8);
        } while (st.devices.count(id));
        Device d;
        d.secret = random_hex(24);
        d.username = username.empty() ? "DevUser" : username;
        d.user_id = user_id_for(d.username);
        st.devices.emplace(id, std::move(d));
        p.device_id = id;
        persist_locked();
        return id;
    }

    Result<std::string> add_viewer_locked(const std::string& code, const std::string& username,
                                          std::string user_id) {
        auto it = st.sessions.find(code);
        if (it == st.sessions.end()) return make_error("unknown session");
        Session& s = it->second;
        if (user_id.empty()) user_id = std::to_string(1200000000000000000ULL + st.next_guest++);
        bool present = false;
        for (auto& v : s.people) {
            if (v.user_id == user_id) {
                v.username = username;
                present = true;
            }
        }
        if (!present) {
            s.people.push_back({user_id, username});
            ++s.total;
            s.peak = std::max<std::uint32_t>(s.peak, static_cast<std::uint32_t>(s.people.size()));
        }
        return user_id;
    }

    void end_session_locked(Device& d) {
        if (d.session_code.empty()) return;
        const std::string code = d.session_code;
        st.sessions.erase(code);
        for (auto it = st.invites.begin(); it != st.invites.end();) {
            it = it->second.code == code ? st.invites.erase(it) : std::next(it);
        }
        d.session_code.clear();
    }

    json session_people(const Session& s) const {
        json people = json::array();
        for (const auto& v : s.people) {
            people.push_back({{"user_id", v.user_id}, {"username", v.username}, {"avatar_url", avatar_url(v.user_id)}});
        }
        return people;
    }

    // The front page's lists: pairings waiting for a confirmation and live
    // sessions, each with a link to its page.
    std::string front_page_lists() const {
        std::lock_guard lock(mu);
        std::string pending, live;
        for (const auto& [id, p] : st.pairings) {
            if (!p.device_id.empty() || pairing_expired(p)) continue;
            const std::string url = pairing_page(id);
            pending += "<li><a class=\"pairing\" href=\"" + html_escape(url) + "\">" + html_escape(url) + "</a></li>\n";
        }
        for (const auto& [code, s] : st.sessions) {
            live += "<li><a class=\"session\" href=\"" + html_escape(viewer_url(code)) + "\">" + html_escape(code) +
                    "</a> · " + std::to_string(s.people.size()) + " viewer(s)</li>\n";
        }
        auto list = [](const std::string& items, const char* none) {
            return items.empty() ? "<p>" + std::string(none) + "</p>\n" : "<ul>\n" + items + "</ul>\n";
        };
        return "<h2>Pending sign-ins</h2>\n" + list(pending, "None: click Sign in in VornaLink.") +
               "<h2>Live sessions</h2>\n" + list(live, "None.");
    }

    // ---- routes --------------------------------------------------------------

    void get(const std::string& path, httplib::Server::Handler h) {
        routes.push_back({"GET", path});
        server.Get(path, std::move(h));
    }
    void post(const std::string& path, httplib::Server::Handler h) {
        routes.push_back({"POST", path});
        server.Post(path, std::move(h));
    }

    using DeviceHandler = std::function<void(const std::string& device_id, Device&, const json& body,
                                             httplib::Response&)>;

    // A device call (rows 6 to 12): a JSON object with `device_id` and
    // `device_secret`; the handler runs under the lock with the device found
    // and its secret matched.
    void device_call(const std::string& name, DeviceHandler h) {
        post(kPairPrefix + name, [this, h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
            json body = json::parse(req.body, nullptr, false);
            if (body.is_discarded() || !body.is_object()) return reply_error(res, 400, "bad JSON: expected an object");
            const json* id = string_key(body, "device_id");
            const json* secret = string_key(body, "device_secret");
            if (!id || !secret) return reply_error(res, 400, "missing device_id or device_secret");
            std::lock_guard lock(mu);
            auto it = st.devices.find(id->get<std::string>());
            if (it == st.devices.end()) return reply_error(res, 404, "unknown device");
            if (!secrets_equal(secret->get<std::string>(), it->second.secret)) {
                return reply_error(res, 403, "device secret does not match");
            }
            h(it->first, it->second, body, res);
        });
    }

    void version_record(const httplib::Request&, httplib::Response& res) const {
        nlohmann::ordered_json host;
        host["available"] = host_bytes.has_value();
        host["version"] = opts.version;
        host["sha256"] = host_bytes ? nlohmann::ordered_json(host_sha) : nlohmann::ordered_json(nullptr);
        host["filename"] = "VornaLink.exe";
        nlohmann::ordered_json rec;
        rec["ok"] = true;
        rec["available"] = agent_bytes.has_value();
        rec["version"] = opts.version;
        rec["sha256"] = agent_bytes ? nlohmann::ordered_json(agent_sha) : nlohmann::ordered_json(nullptr);
        rec["bytes"] = agent_bytes ? nlohmann::ordered_json(agent_bytes->size()) : nlohmann::ordered_json(nullptr);
        rec["host"] = host;
        res.status = 200;
        res.set_content(rec.dump(), "application/json");
    }

    static void download(const std::optional<std::string>& bytes, const char* filename, const char* what,
                         httplib::Response& res) {
        if (!bytes) return reply_error(res, 404, std::string("no ") + what + " build published");
        res.status = 200;
        res.set_header("Content-Disposition", std::string("attachment; filename=\"") + filename + "\"");
        // Written piece by piece: the library gives each send the write
        // time-out, and on Windows one send of a whole large build can take
        // longer than that while the client reads, which would cut the body.
        const std::string* data = &*bytes;
        res.set_content_provider(data->size(), "application/octet-stream",
                                 [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     constexpr std::size_t kPiece = 256 * 1024;
                                     return sink.write(data->data() + offset, std::min(length, kPiece));
                                 });
    }

    json state_locked() const;
    json requests() const {
        std::lock_guard lock(record_mu);
        return json{{"requests", record}};
    }
    void register_routes();
};

json DevService::Impl::state_locked() const {
    json devices = json::array(), pairings = json::array(), sessions = json::array(), invites = json::array();
    for (const auto& [id, d] : st.devices) {
        devices.push_back({{"device_id", id}, {"user_id", d.user_id}, {"username", d.username},
                           {"session_code", d.session_code}});
    }
    for (const auto& [id, p] : st.pairings) {
        pairings.push_back({{"pair_id", id},
                            {"status", !p.device_id.empty() ? "ready" : pairing_expired(p) ? "expired" : "pending"},
                            {"device_id", p.device_id}});
    }
    for (const auto& [code, s] : st.sessions) {
        sessions.push_back({{"code", code}, {"device_id", s.device_id}, {"people", session_people(s)},
                            {"total_viewers", s.total}, {"peak_viewers", s.peak}});
    }
    for (const auto& [token, inv] : st.invites) {
        invites.push_back({{"code", inv.code}, {"used", inv.used}, {"expired", Clock::now() >= inv.expires}});
    }
    return json{{"devices", devices}, {"pairings", pairings}, {"sessions", sessions}, {"invites", invites}};
}

void DevService::Impl::register_routes() {
    // Rows 1 to 3: the version record at its three URLs.
    for (const char* p : {"/api/tarko/public/agent-version", "/api/tarko/agent-version",
                          "/api/tarko/local/agent-version"}) {
        get(p, [this](const httplib::Request& req, httplib::Response& res) { version_record(req, res); });
    }

    // Row 4: a new pairing.
    post(std::string(kPairPrefix) + "start", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mu);
        std::string id;
        do {
            id = random_hex(12);
        } while (st.pairings.count(id));
        Pairing p{random_hex(16), Clock::now(), {}};
        const std::string token = p.token;
        st.pairings.emplace(id, std::move(p));
        announce("pairing page: " + pairing_page(id));
        reply_json(res, 200,
                   json{{"ok", true},
                        {"pair_id", id},
                        {"pair_token", token},
                        {"pair_url", pairing_page(id)},
                        {"expires_in_sec", opts.pair_ttl.count()}});
    });

    // Row 5: the pairing's status, for the holder of its token.
    get(std::string(kPairPrefix) + "status", [this](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_param("id") || req.get_param_value("id").empty()) return reply_error(res, 400, "missing id");
        if (req.get_header_value("X-Vorna-Pair-Token").empty()) return reply_error(res, 401, "missing pair token");
        std::lock_guard lock(mu);
        auto it = st.pairings.find(req.get_param_value("id"));
        if (it == st.pairings.end()) return reply_error(res, 404, "unknown pairing");
        const Pairing& p = it->second;
        if (!secrets_equal(req.get_header_value("X-Vorna-Pair-Token"), p.token)) {
            return reply_error(res, 403, "wrong pair token");
        }
        if (p.device_id.empty()) {
            return reply_json(res, 200, json{{"status", pairing_expired(p) ? "expired" : "pending"}});
        }
        auto dev = st.devices.find(p.device_id);
        if (dev == st.devices.end()) return reply_json(res, 200, json{{"status", "expired"}});  // unlinked since
        const Device& d = dev->second;
        reply_json(res, 200,
                   json{{"status", "ready"},
                        {"base", base()},
                        {"device_id", p.device_id},
                        {"device_secret", d.secret},
                        {"username", d.username},
                        {"avatar_url", avatar_url(d.user_id)},
                        {"user_id", d.user_id}});
    });

    // Row 6: a session for the device; an open one is resumed as it is.
    device_call("resume", [this](const std::string& id, Device& d, const json&, httplib::Response& res) {
        if (d.session_code.empty()) {
            std::string code;
            do {
                code = random_code();
            } while (st.sessions.count(code));
            st.sessions.emplace(code, Session{random_hex(16), id, {}, 0, 0});
            d.session_code = code;
        }
        const Session& s = st.sessions.at(d.session_code);
        reply_json(res, 200,
                   json{{"ok", true},
                        {"code", d.session_code},
                        {"claim", s.claim},
                        {"viewer_url", viewer_url(d.session_code)},
                        {"base", base()},
                        {"username", d.username},
                        {"avatar_url", avatar_url(d.user_id)},
                        {"user_id", d.user_id}});
    });

    // Row 7.
    device_call("end-session", [this](const std::string&, Device& d, const json&, httplib::Response& res) {
        const bool had = !d.session_code.empty();
        end_session_locked(d);
        reply_json(res, 200, json{{"ok", true}, {"ended", had}});
    });

    // Row 8: a single-use invite to the live session.
    device_call("mint-invite", [this](const std::string&, Device& d, const json&, httplib::Response& res) {
        if (d.session_code.empty()) return reply_error(res, 409, "no live session");
        std::string token;
        do {
            token = random_hex(12);
        } while (st.invites.count(token));
        st.invites.emplace(token, Invite{d.session_code, Clock::now() + opts.invite_ttl, false});
        announce("invite join page for session " + d.session_code + ": " + base() + "/i/" + token);
        reply_json(res, 200,
                   json{{"ok", true}, {"url", base() + "/i/" + token}, {"expires_in_sec", opts.invite_ttl.count()}});
    });

    // Row 9.
    device_call("kick-viewer", [this](const std::string&, Device& d, const json& body, httplib::Response& res) {
        const json* uid = string_key(body, "user_id");
        if (!uid || uid->get<std::string>().empty()) return reply_error(res, 400, "missing user_id");
        if (d.session_code.empty()) return reply_error(res, 409, "no live session");
        auto& people = st.sessions.at(d.session_code).people;
        for (auto it = people.begin(); it != people.end(); ++it) {
            if (it->user_id == uid->get<std::string>()) {
                const std::string name = it->username;
                people.erase(it);
                return reply_json(res, 200,
                                  json{{"ok", true}, {"kicked_username", name}, {"message", "Kicked " + name}});
            }
        }
        reply_error(res, 404, "viewer not in session");
    });

    // Row 10.
    device_call("session-status", [this](const std::string&, Device& d, const json&, httplib::Response& res) {
        if (d.session_code.empty()) {
            return reply_json(res, 200,
                              json{{"ok", true},
                                   {"live", false},
                                   {"code", ""},
                                   {"viewer_url", ""},
                                   {"people", json::array()},
                                   {"current_viewers", 0},
                                   {"total_viewers", 0},
                                   {"peak_viewers", 0}});
        }
        const Session& s = st.sessions.at(d.session_code);
        reply_json(res, 200,
                   json{{"ok", true},
                        {"live", true},
                        {"code", d.session_code},
                        {"viewer_url", viewer_url(d.session_code)},
                        {"people", session_people(s)},
                        {"current_viewers", s.people.size()},
                        {"total_viewers", s.total},
                        {"peak_viewers", s.peak}});
    });

    // Row 11.
    device_call("profile", [this](const std::string&, Device& d, const json&, httplib::Response& res) {
        reply_json(res, 200,
                   json{{"ok", true}, {"username", d.username}, {"avatar_url", avatar_url(d.user_id)},
                        {"user_id", d.user_id}});
    });

    // Row 12: the device is revoked; its session ends with it.
    device_call("unlink", [this](const std::string& id, Device& d, const json&, httplib::Response& res) {
        end_session_locked(d);
        const std::string key = id;  // `id` is the key of the element erased
        st.devices.erase(key);
        persist_locked();
        reply_json(res, 200, json{{"ok", true}});
    });

    // Rows 13 to 16: the downloads, whose digests the version record gives.
    for (const char* p : {"/api/tarko/public/agent-download", "/api/tarko/local/agent-download"}) {
        get(p, [this](const httplib::Request&, httplib::Response& res) {
            download(agent_bytes, "VornaAgent.exe", "streamer", res);
        });
    }
    for (const char* p : {"/api/tarko/public/host-download", "/api/tarko/public/VornaHost.exe"}) {
        const std::string pattern = std::regex_replace(std::string(p), std::regex("\\."), "\\.");
        routes.push_back({"GET", p});
        server.Get(pattern, [this](const httplib::Request&, httplib::Response& res) {
            download(host_bytes, "VornaLink.exe", "host", res);
        });
    }

    // Row 17: the account and viewer pictures the replies point at.
    server.Get(R"(/avatars/([0-9A-Za-z_-]{1,64})\.png)", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 200;
        res.set_content(avatar_png(req.matches[1]), "image/png");
    });

    // The pairing page a person opens from the program, and its button.
    server.Get(R"(/pair/([0-9a-f]{1,64}))", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        auto it = st.pairings.find(req.matches[1]);
        if (it == st.pairings.end()) return reply_page(res, 404, "Unknown pairing", "<p>This sign-in link is not known.</p>");
        if (!it->second.device_id.empty()) {
            return reply_page(res, 200, "Already linked", "<p>This PC is linked. Return to VornaLink.</p>");
        }
        if (pairing_expired(it->second)) {
            return reply_page(res, 410, "Pairing expired", "<p>Click Sign in again in VornaLink.</p>");
        }
        reply_page(res, 200, "Link this PC to your account",
                   "<p>VornaLink on a PC asks to be linked to your account.</p>\n"
                   "<form method=\"post\" action=\"/pair/" + html_escape(it->first) + "\">\n"
                   "<p><label>Account name <input name=\"username\" value=\"DevUser\"></label></p>\n"
                   "<p><button id=\"confirm\" type=\"submit\">Link this PC</button></p>\n</form>");
    });
    server.Post(R"(/pair/([0-9a-f]{1,64}))", [this](const httplib::Request& req, httplib::Response& res) {
        std::string name = req.has_param("username") ? req.get_param_value("username") : "";
        std::lock_guard lock(mu);
        auto r = confirm_locked(req.matches[1], name);
        if (!r) {
            return reply_page(res, r.error() == "pairing expired" ? 410 : 404, "Cannot link this PC",
                              "<p>" + html_escape(r.error()) + ". Click Sign in again in VornaLink.</p>");
        }
        const Device& d = st.devices.at(*r);
        reply_page(res, 200, "PC linked",
                   "<p>This PC is now linked to <b>" + html_escape(d.username) +
                       "</b>. You can close this tab and return to VornaLink.</p>");
    });

    // An invite link opened by a guest: single use, joins the session. The
    // server answers HEAD through this handler too; that only asks about the
    // link (a link preview, a checker) and leaves the invite unused.
    server.Get(R"(/i/([0-9a-f]{1,64}))", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        auto it = st.invites.find(req.matches[1]);
        if (it == st.invites.end()) return reply_page(res, 404, "Unknown invite", "<p>This invite link is not known.</p>");
        Invite& inv = it->second;
        if (inv.used || Clock::now() >= inv.expires) {
            return reply_page(res, 410, "Invite used", "<p>This invite link was already used or has expired.</p>");
        }
        if (req.method != "GET") {
            return reply_page(res, 200, "Invite", "<p>Open this link to join session <b>" + html_escape(inv.code) +
                                                      "</b>.</p>");
        }
        inv.used = true;
        const std::string name = "Guest " + std::to_string(st.next_guest);
        auto joined = add_viewer_locked(inv.code, name, "");
        if (!joined) return reply_page(res, 410, "Session ended", "<p>This session has ended.</p>");
        reply_page(res, 200, "Joined", "<p>You joined session <b>" + html_escape(inv.code) + "</b> as " +
                                           html_escape(name) + ".</p>");
    });

    // The viewer link "{base}/?code=…".
    server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
        std::string body = "<p>Loopback development service for VornaLink.</p>\n" + front_page_lists();
        if (req.has_param("code")) {
            const std::string code = req.get_param_value("code");
            std::lock_guard lock(mu);
            auto it = st.sessions.find(code);
            body = it == st.sessions.end()
                       ? "<p>No live session " + html_escape(code) + ".</p>"
                       : "<p>Session <b>" + html_escape(code) + "</b> is live with " +
                             std::to_string(it->second.people.size()) + " viewer(s).</p>";
        }
        reply_page(res, 200, "VornaLink development service", body);
    });

    // ---- development endpoints for tests -------------------------------------
    post("/dev/confirm-pairing", [this](const httplib::Request& req, httplib::Response& res) {
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) return reply_error(res, 400, "bad JSON: expected an object");
        const json* id = string_key(body, "pair_id");
        if (!id) return reply_error(res, 400, "missing pair_id");
        const json* name = string_key(body, "username");
        std::lock_guard lock(mu);
        auto r = confirm_locked(*id, name ? name->get<std::string>() : "DevUser");
        if (!r) return reply_error(res, r.error() == "pairing expired" ? 410 : 404, r.error());
        reply_json(res, 200, json{{"ok", true}, {"device_id", *r}, {"user_id", st.devices.at(*r).user_id}});
    });
    post("/dev/add-viewer", [this](const httplib::Request& req, httplib::Response& res) {
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) return reply_error(res, 400, "bad JSON: expected an object");
        const json* code = string_key(body, "code");
        if (!code) return reply_error(res, 400, "missing code");
        const json* name = string_key(body, "username");
        const json* uid = string_key(body, "user_id");
        std::lock_guard lock(mu);
        auto r = add_viewer_locked(*code, name ? name->get<std::string>() : "Viewer",
                                   uid ? uid->get<std::string>() : "");
        if (!r) return reply_error(res, 404, r.error());
        reply_json(res, 200, json{{"ok", true}, {"user_id", *r}});
    });
    // The session ends as the service ends one whose streamer stopped
    // answering: the next session-status says it is not live.
    post("/dev/drop-session", [this](const httplib::Request& req, httplib::Response& res) {
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) return reply_error(res, 400, "bad JSON: expected an object");
        const json* code = string_key(body, "code");
        if (!code) return reply_error(res, 400, "missing code");
        std::lock_guard lock(mu);
        auto it = st.sessions.find(code->get<std::string>());
        if (it == st.sessions.end()) return reply_error(res, 404, "unknown session");
        end_session_locked(st.devices.at(it->second.device_id));
        reply_json(res, 200, json{{"ok", true}});
    });
    get("/dev/requests", [this](const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, requests());
    });
    get("/dev/state", [this](const httplib::Request&, httplib::Response& res) {
        json s;
        {
            std::lock_guard lock(mu);
            s = state_locked();
        }
        reply_json(res, 200, s);
    });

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
        if (req.path.rfind("/dev/", 0) == 0) return;
        json entry{{"method", req.method}, {"path", req.path}, {"status", res.status}};
        // The body carries the device secret: only the kicked user id is kept.
        if (req.path == std::string(kPairPrefix) + "kick-viewer") {
            const json body = json::parse(req.body, nullptr, false);
            if (body.is_object()) {
                if (const json* uid = string_key(body, "user_id")) entry["user_id"] = *uid;
            }
        }
        std::lock_guard lock(record_mu);
        record.push_back(std::move(entry));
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
    std::string error;
    if (!m.opts.agent_file.empty()) {
        m.agent_bytes = read_file(m.opts.agent_file, error);
        if (!m.agent_bytes) return make_error(error);
        m.agent_sha = sha256_hex(*m.agent_bytes);
    }
    if (!m.opts.host_file.empty()) {
        m.host_bytes = read_file(m.opts.host_file, error);
        if (!m.host_bytes) return make_error(error);
        m.host_sha = sha256_hex(*m.host_bytes);
    }
    if (!m.opts.state_file.empty()) {
        std::error_code ec;
        if (std::filesystem::exists(m.opts.state_file, ec)) {
            auto text = read_file(m.opts.state_file, error);
            if (!text) return make_error(error);
            auto restored = restored_state(*text);
            if (!restored) return make_error("state file " + m.opts.state_file.string() + ": " + restored.error());
            std::lock_guard lock(m.mu);
            m.st = std::move(*restored);
        } else if (ec) {
            return make_error("state file " + m.opts.state_file.string() + ": " + ec.message());
        }
    }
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
    return impl_->add_viewer_locked(code, username, user_id);
}

nlohmann::json DevService::requests() const { return impl_->requests(); }

nlohmann::json DevService::state() const {
    std::lock_guard lock(impl_->mu);
    return impl_->state_locked();
}

}  // namespace vorna
