// The development service's front page: the pairings waiting for a
// confirmation and the live sessions (those whose streamer asks about them)
// with links to their pages, and the viewer link "{base}/?code=…" of a session.
#include "service_state.h"

#include "replies.h"

namespace vorna {

using namespace devservice;

std::string DevService::Impl::front_page_lists() const {
    std::lock_guard lock(mu);
    std::string pending, live;
    for (const auto& [id, p] : st.pairings) {
        if (!p.device_id.empty() || pairing_expired(p)) continue;
        const std::string url = pairing_page(id);
        pending += "<li><a class=\"pairing\" href=\"" + html_escape(url) + "\">" + html_escape(url) + "</a></li>\n";
    }
    for (const auto& [code, s] : st.sessions) {
        if (!session_live(s)) continue;
        live += "<li><a class=\"session\" href=\"" + html_escape(viewer_url(code)) + "\">" + html_escape(code) +
                "</a> · " + std::to_string(s.people.size()) + " viewer(s)</li>\n";
    }
    auto list = [](const std::string& items, const char* none) {
        return items.empty() ? "<p>" + std::string(none) + "</p>\n" : "<ul>\n" + items + "</ul>\n";
    };
    return "<h2>Pending sign-ins</h2>\n" + list(pending, "None: click Sign in in VornaLink.") +
           "<h2>Live sessions</h2>\n" + list(live, "None.");
}

void DevService::Impl::add_front_page() {
    // The viewer link "{base}/?code=…".
    server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
        std::string body = "<p>Loopback development service for VornaLink.</p>\n" + front_page_lists();
        if (req.has_param("code")) {
            const std::string code = req.get_param_value("code");
            std::lock_guard lock(mu);
            auto it = st.sessions.find(code);
            body = it == st.sessions.end() || !session_live(it->second)
                       ? "<p>No live session " + html_escape(code) + ".</p>"
                       : "<p>Session <b>" + html_escape(code) + "</b> is live with " +
                             std::to_string(it->second.people.size()) + " viewer(s).</p>";
        }
        reply_page(res, 200, "VornaLink development service", body);
    });
}

}  // namespace vorna
