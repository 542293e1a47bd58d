// The development service's pairing and sign-in: a new pairing, its status
// for the holder of its token, and the pairing page a person opens from the
// program, whose button links the PC to an account.
#include "service_state.h"

#include "replies.h"

namespace vorna {

using namespace devservice;

std::string DevService::Impl::user_id_for(const std::string& username) {
    auto [it, fresh] = st.accounts.try_emplace(username);
    if (fresh) it->second = std::to_string(1100000000000000000ULL + st.next_user++);
    return it->second;
}

bool DevService::Impl::pairing_expired(const Pairing& p) const {
    return p.device_id.empty() && now() - p.created >= opts.pair_ttl;
}

Result<std::string> DevService::Impl::confirm_locked(const std::string& pair_id, const std::string& username) {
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

void DevService::Impl::add_pairing_routes() {
    // Row 4: a new pairing.
    post(std::string(kPairPrefix) + "start", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mu);
        std::string id;
        do {
            id = random_hex(12);
        } while (st.pairings.count(id));
        Pairing p{random_hex(16), now(), {}};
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
}

}  // namespace vorna
