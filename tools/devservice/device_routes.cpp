// The development service's devices and sessions: the device calls, each a
// JSON object with the device's id and secret, and those that open or resume
// a session, end it, tell its status with its viewers, give the account's
// profile and unlink the device.
#include "service_state.h"

#include "replies.h"

namespace vorna {

using namespace devservice;

void DevService::Impl::device_call(const std::string& name, DeviceHandler h) {
    post(kPairPrefix + name, [this, h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
        const std::optional<json> body = object_body(req, res);
        if (!body) return;
        const json* id = string_key(*body, "device_id");
        const json* secret = string_key(*body, "device_secret");
        if (!id || !secret) return reply_error(res, 400, "missing device_id or device_secret");
        std::lock_guard lock(mu);
        auto it = st.devices.find(id->get<std::string>());
        if (it == st.devices.end()) return reply_error(res, 404, "unknown device");
        if (!secrets_equal(secret->get<std::string>(), it->second.secret)) {
            return reply_error(res, 403, "device secret does not match");
        }
        h(it->first, it->second, *body, res);
    });
}

void DevService::Impl::open_session_locked(const std::string& device_id, Device& d) {
    // A code is never handed out twice in a run, so a streamer still asking
    // about an ended session is never taken for the host of a new one.
    std::string code;
    do {
        code = random_code();
    } while (st.sessions.count(code) || st.ended.count(code));
    Session s;
    s.claim = random_hex(16);
    s.device_id = device_id;
    s.heard = now();
    st.sessions.emplace(code, std::move(s));
    d.session_code = code;
}

void DevService::Impl::end_session_locked(Device& d, const std::string& reason) {
    if (d.session_code.empty()) return;
    const std::string code = d.session_code;
    auto it = st.sessions.find(code);
    if (it != st.sessions.end()) {
        st.ended[code] = EndedSession{it->second.claim, reason};
        st.sessions.erase(it);
    }
    for (auto inv = st.invites.begin(); inv != st.invites.end();) {
        inv = inv->second.code == code ? st.invites.erase(inv) : std::next(inv);
    }
    d.session_code.clear();
}

json DevService::Impl::session_people(const Session& s) const {
    json people = json::array();
    for (const auto& v : s.people) {
        people.push_back({{"user_id", v.user_id}, {"username", v.username}, {"avatar_url", avatar_url(v.user_id)}});
    }
    return people;
}

void DevService::Impl::add_device_routes() {
    // Row 6: a session for the device; an open one is resumed as it is. Every
    // resume counts as word from the session's streamer: the window starts a
    // streamer right after it, which must find the session still there when
    // it claims it.
    device_call("resume", [this](const std::string& id, Device& d, const json&, httplib::Response& res) {
        if (d.session_code.empty()) open_session_locked(id, d);
        Session& s = st.sessions.at(d.session_code);
        s.heard = now();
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
        end_session_locked(d, "session ended");
        reply_json(res, 200, json{{"ok", true}, {"ended", had}});
    });

    // Row 10: live only while the session's streamer asks about it.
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
                        {"live", session_live(s)},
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
        end_session_locked(d, "device unlinked");
        const std::string key = id;  // `id` is the key of the element erased
        st.devices.erase(key);
        persist_locked();
        reply_json(res, 200, json{{"ok", true}});
    });
}

}  // namespace vorna
