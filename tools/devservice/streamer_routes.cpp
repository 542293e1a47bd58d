// The development service's side of the streamer: a session lives while its
// streamer does. The streamer claims its session once it starts and asks
// about it every 2 s after; both are POSTs of {"code": CODE} with the
// session's claim in the X-Vorna-Claim header. The answers:
//   200 {"ok": true, "live": true, "code": CODE}  the session is this
//       streamer's and is live; the ask counts as word from its streamer;
//   410 {"ok": false, "error": REASON}  the session is gone: "session ended",
//       "device unlinked", "no word from the streamer for N s", or "unknown
//       session" (never opened, lost with a restart, or another claim);
//       the streamer ends;
//   400 {"ok": false, "error": ...}  no code in the body or no claim header.
// The claim is compared in constant time and kept out of every log, record,
// page and reply.
#include "service_state.h"

#include "replies.h"

namespace vorna {

using namespace devservice;

bool DevService::Impl::session_live(const Session& s) const {
    return now() - s.heard < opts.streamer_live_window;
}

void DevService::Impl::end_silent_sessions_locked() {
    const Clock::time_point t = now();
    std::vector<std::string> silent;
    for (const auto& [code, s] : st.sessions) {
        if (t - s.heard >= opts.streamer_silence_limit) silent.push_back(code);
    }
    const std::string reason =
        "no word from the streamer for " + std::to_string(opts.streamer_silence_limit.count()) + " s";
    for (const std::string& code : silent) {
        end_session_locked(st.devices.at(st.sessions.at(code).device_id), reason);
        announce("session " + code + " ended: " + reason);
    }
}

void DevService::Impl::add_streamer_routes() {
    for (const bool claim : {true, false}) {
        post(claim ? "/streamer/claim" : "/streamer/ask",
             [this, claim](const httplib::Request& req, httplib::Response& res) {
                 const std::optional<json> body = object_body(req, res);
                 if (!body) return;
                 const json* code_key = string_key(*body, "code");
                 if (!code_key || code_key->get<std::string>().empty()) return reply_error(res, 400, "missing code");
                 const std::string code = code_key->get<std::string>();
                 const std::string presented = req.get_header_value(kClaimHeader);
                 if (presented.empty()) return reply_error(res, 400, std::string("missing ") + kClaimHeader + " header");

                 std::lock_guard lock(mu);
                 if (auto it = st.sessions.find(code);
                     it != st.sessions.end() && secrets_equal(presented, it->second.claim)) {
                     Session& s = it->second;
                     s.heard = now();
                     if (claim) announce("session " + code + " claimed by its streamer");
                     s.claimed = true;
                     return reply_json(res, 200, json{{"ok", true}, {"live", true}, {"code", code}});
                 }
                 auto gone = st.ended.find(code);
                 const bool told = gone != st.ended.end() && secrets_equal(presented, gone->second.claim);
                 reply_error(res, 410, told ? gone->second.reason : "unknown session");
             });
    }
}

}  // namespace vorna
