#include "jobs/hosting.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "jobs/bases.h"
#include "prelogin/service_folder.h"
#include "procs/agent_control.h"
#include "procs/system_tools.h"
#include "service/api.h"
#include "store/device_link.h"
#include "store/log.h"
#include "store/markers.h"

namespace vorna {
namespace {

using json = nlohmann::json;

// A closing report whose text and status are the same, with a base.
JobReport closing(std::string text, std::string base) {
    JobReport r;
    r.status = text;
    r.text = std::move(text);
    r.base = std::move(base);
    return r;
}

// A reply value that is a JSON text, or nothing.
std::optional<std::string> reply_text(const json& reply, const char* key) {
    if (!reply.is_object()) return std::nullopt;
    auto it = reply.find(key);
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string nonempty_or(std::optional<std::string> v, std::string fallback) {
    return v && !v->empty() ? std::move(*v) : std::move(fallback);
}

// The streamer takes the code and claim as plain arguments after its
// options; a value that reads as an option would change its command line.
bool looks_like_option(std::string_view v) { return !v.empty() && v.front() == '-'; }

DeviceCredentials credentials_of(const DeviceLink& link) { return {link.device_id(), link.device_secret()}; }

bool credentials_long_enough(const DeviceCredentials& c) {
    return c.device_id.size() >= 8 && c.device_secret.size() >= 16;
}

// The closing text of a go-live that met an unlink of the PC.
constexpr std::string_view kUnlinkedNotSaved = "Could not make reachable: link was unlinked \xE2\x80\x94 not saved";

// Whether the PC was unlinked since the job was started for `generation`
// (0: a job started without one, which never counts as unlinked).
bool unlinked_since(std::uint64_t generation) { return generation != 0 && generation != link_generation(); }

}  // namespace

void run_make_reachable(JobSender sender, std::string base, bool always_reachable) {
    std::error_code ignored;
    std::filesystem::remove(empty_stop_flag_path(), ignored);

    const std::string jb = job_base(base);

    set_service_mode(false);
    service_log("service_mode.flag cleared (interactive host path)");

    auto unpacked = unpack_embedded_executables();
    if (!unpacked) {
        sender.send(closing(unpacked.error(), jb));
        return;
    }
    const std::string notes = std::move(*unpacked);

    const std::optional<DeviceLink> link = load_link_credentials();
    if (!link) {
        sender.send(closing("Not signed in", jb));
        return;
    }
    const DeviceCredentials creds = credentials_of(*link);
    const std::string rb = request_base(*link, jb);
    if (!credentials_long_enough(creds)) {
        sender.send(closing("Not signed in", jb));
        return;
    }
    if (auto allowed = checked_base(rb); !allowed) {
        sender.send(closing("Could not make reachable: " + allowed.error(), jb));
        return;
    }

    auto client = make_http_client(TIMEOUT_RESUME_S);
    if (!client) {
        sender.send(closing(client.error(), jb));
        return;
    }

    auto reply = api_resume(*client, rb, creds);
    if (!reply) {
        sender.send(closing("Could not make reachable: " + reply.error(), rb));
        return;
    }
    // The status is not looked at: a JSON reply of any status goes on. A body
    // that did not arrive whole fails here with its read error.
    auto body = reply->json();
    if (!body) {
        sender.send(closing("Could not make reachable: " + body.error(), rb));
        return;
    }
    const json& r = *body;
    const bool ok = r.is_object() && r.contains("ok") && r.at("ok").is_boolean() && r.at("ok").get<bool>();
    if (!ok) {
        sender.send(closing("Could not make reachable: " + reply_text(r, "error").value_or("resume failed") +
                                " \xE2\x80\x94 sign in again",
                            rb));
        return;
    }

    const std::string code = reply_text(r, "code").value_or("");
    const std::string claim = reply_text(r, "claim").value_or("");
    // An empty base in the reply counts as absent, like an empty stored one.
    const std::string session_base = nonempty_or(reply_text(r, "base"), rb);
    if (session_base != rb) {
        if (auto allowed = checked_base(session_base); !allowed) {
            sender.send(closing("Could not make reachable: " + allowed.error(), rb));
            return;
        }
    }
    if (claim.empty() || code.empty()) {
        sender.send(closing("Could not make reachable: missing session claim", session_base));
        return;
    }
    if (looks_like_option(code) || looks_like_option(claim)) {
        log_line("go-live: refused a session code or claim that starts with \"-\"");
        sender.send(closing("Could not make reachable: unusable session code or claim", session_base));
        return;
    }

    const std::uint64_t generation = sender.tag().link;
    const std::string viewer_url = nonempty_or(reply_text(r, "viewer_url"), session_base + "/?code=" + code);
    DeviceLink updated = *link;
    for (const char* key : {"username", "avatar_url", "user_id"}) {
        if (auto v = reply_text(r, key); v && !v->empty()) updated.set(key, std::move(*v));
    }
    updated.set("active_code", code);
    updated.set("viewer_url", viewer_url);
    // A save refused for an unlink since the job started ends the go-live
    // here: the PC is no longer linked, so no streamer starts. Any other
    // failure of the save is ignored.
    if (!save_link_and_export_if(updated, generation) && unlinked_since(generation)) {
        sender.send(closing(std::string(kUnlinkedNotSaved), session_base));
        return;
    }

    const std::string started = start_agent(session_base, code, claim);
    const bool agent_started = started.rfind("agent started", 0) == 0;
    if (agent_started && unlinked_since(generation)) {
        // The unlink came while the streamer started; its own stop may have
        // run before, so this streamer is stopped here.
        log_line("go-live: PC unlinked while the streamer started \xE2\x80\x94 stopping it");
        kill_leftover_agents();
        sender.send(closing(std::string(kUnlinkedNotSaved), session_base));
        return;
    }
    std::string detail = agent_started ? "Reachable" + std::string(REPORT_DOT) + started
                                       : "Session ready but streamer failed" + std::string(REPORT_DOT) + started;
    if (!notes.empty()) detail = notes + std::string(REPORT_DOT) + detail;

    if (!agent_started) {
        sender.send(closing(detail, session_base));
        return;
    }

    if (auto again = load_link_credentials()) {
        if (!code.empty()) again->set("active_code", code);
        if (!viewer_url.empty()) again->set("viewer_url", viewer_url);
        (void)save_link_and_export_if(*again, generation);
    }

    SessionStats live;
    live.code = code;
    live.viewer_url = viewer_url;
    live.live = true;
    sender.send(live);
    sender.send(live);

    JobReport done;
    if (always_reachable) {
        done.text = "ok";
        done.status = "Signed in";
    } else {
        done.text = std::move(detail);
        done.status = "This PC is reachable";
    }
    done.base = session_base;
    sender.send(std::move(done));
}

void run_end_session(JobSender sender, std::string base) {
    const std::string jb = job_base(base);
    write_empty_stop_flag(STOP_END_SESSION);
    kill_by_image_names(AGENT_IMAGE_NAMES, 700);
    (void)quit_input_helper();
    (void)stop_input_helper();

    if (std::optional<DeviceLink> link = load_link_credentials()) {
        const DeviceCredentials creds = credentials_of(*link);
        const std::string rb = request_base(*link, jb);
        // The service call is best effort: a short credential, a refused
        // base, a client or request failure only skip it.
        if (credentials_long_enough(creds) && checked_base(rb)) {
            if (auto client = make_http_client(TIMEOUT_END_SESSION_S)) {
                (void)api_end_session(*client, rb, creds);
            }
        }
        link->erase("active_code");
        link->erase("viewer_url");
        (void)save_link_and_export_if(*link, sender.tag().link);
    }

    sender.send(SessionStats{});
    JobReport done;
    done.text = "Session ended";
    done.status = "Session ended";
    sender.send(std::move(done));
}

void kill_leftover_agents() { kill_by_image_names(AGENT_IMAGE_NAMES, 700); }

void stop_unlinked_agent() {
    log_line("startup: not linked \xE2\x80\x94 stopping any leftover agent");
    stop_on_window_close();
}

}  // namespace vorna
