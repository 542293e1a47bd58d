// The development service's test hooks under /dev/: a pairing confirmed, a
// viewer added and a session dropped without a browser or a streamer, the
// request record and the state without secrets; and the keeping of that
// request record.
#include "service_state.h"

#include "replies.h"

namespace vorna {

using namespace devservice;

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
        sessions.push_back({{"code", code}, {"device_id", s.device_id}, {"live", session_live(s)},
                            {"claimed", s.claimed}, {"people", session_people(s)}, {"total_viewers", s.total},
                            {"peak_viewers", s.peak}});
    }
    for (const auto& [token, inv] : st.invites) {
        invites.push_back({{"code", inv.code}, {"used", inv.used}, {"expired", now() >= inv.expires}});
    }
    return json{{"devices", devices}, {"pairings", pairings}, {"sessions", sessions}, {"invites", invites}};
}

json DevService::Impl::requests() const {
    std::lock_guard lock(record_mu);
    return json{{"requests", record}};
}

void DevService::Impl::record_request(const httplib::Request& req, const httplib::Response& res) {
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
}

void DevService::Impl::add_dev_routes() {
    post("/dev/confirm-pairing", [this](const httplib::Request& req, httplib::Response& res) {
        const std::optional<json> body = object_body(req, res);
        if (!body) return;
        const json* id = string_key(*body, "pair_id");
        if (!id) return reply_error(res, 400, "missing pair_id");
        const json* name = string_key(*body, "username");
        std::lock_guard lock(mu);
        auto r = confirm_locked(*id, name ? name->get<std::string>() : "DevUser");
        if (!r) return reply_error(res, r.error() == "pairing expired" ? 410 : 404, r.error());
        reply_json(res, 200, json{{"ok", true}, {"device_id", *r}, {"user_id", st.devices.at(*r).user_id}});
    });
    post("/dev/add-viewer", [this](const httplib::Request& req, httplib::Response& res) {
        const std::optional<json> body = object_body(req, res);
        if (!body) return;
        const json* code = string_key(*body, "code");
        if (!code) return reply_error(res, 400, "missing code");
        const json* name = string_key(*body, "username");
        const json* uid = string_key(*body, "user_id");
        std::lock_guard lock(mu);
        auto r = add_viewer_locked(*code, name ? name->get<std::string>() : "Viewer",
                                   uid ? uid->get<std::string>() : "");
        if (!r) return reply_error(res, 404, r.error());
        reply_json(res, 200, json{{"ok", true}, {"user_id", *r}});
    });
    // The session ends at once, as it would once its streamer fell silent:
    // the next session-status says it is not live, and its streamer is told
    // "session ended" when it asks.
    post("/dev/drop-session", [this](const httplib::Request& req, httplib::Response& res) {
        const std::optional<json> body = object_body(req, res);
        if (!body) return;
        const json* code = string_key(*body, "code");
        if (!code) return reply_error(res, 400, "missing code");
        std::lock_guard lock(mu);
        auto it = st.sessions.find(code->get<std::string>());
        if (it == st.sessions.end()) return reply_error(res, 404, "unknown session");
        end_session_locked(st.devices.at(it->second.device_id), "session ended");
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
}

}  // namespace vorna
