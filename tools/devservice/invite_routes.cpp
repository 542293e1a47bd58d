// The development service's invites and viewers: a single-use invite minted
// for the live session, a viewer removed from it, and the invite link a
// guest opens to join as a viewer.
#include "service_state.h"

#include <algorithm>

#include "replies.h"

namespace vorna {

using namespace devservice;

Result<std::string> DevService::Impl::add_viewer_locked(const std::string& code, const std::string& username,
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

void DevService::Impl::add_invite_routes() {
    // Row 8: a single-use invite to the live session.
    device_call("mint-invite", [this](const std::string&, Device& d, const json&, httplib::Response& res) {
        if (d.session_code.empty()) return reply_error(res, 409, "no live session");
        std::string token;
        do {
            token = random_hex(12);
        } while (st.invites.count(token));
        st.invites.emplace(token, Invite{d.session_code, now() + opts.invite_ttl, false});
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

    // An invite link opened by a guest: single use, joins the session. The
    // server answers HEAD through this handler too; that only asks about the
    // link (a link preview, a checker) and leaves the invite unused.
    server.Get(R"(/i/([0-9a-f]{1,64}))", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        auto it = st.invites.find(req.matches[1]);
        if (it == st.invites.end()) return reply_page(res, 404, "Unknown invite", "<p>This invite link is not known.</p>");
        Invite& inv = it->second;
        if (inv.used || now() >= inv.expires) {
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
}

}  // namespace vorna
