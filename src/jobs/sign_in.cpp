#include "jobs/sign_in.h"

#include <optional>
#include <thread>
#include <utility>

#include "jobs/bases.h"
#include "jobs/profile.h"
#include "procs/system_tools.h"
#include "service/api.h"
#include "store/device_link.h"
#include "store/log.h"

namespace vorna {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Every failure: text and status alike, with the job base.
JobReport failure(std::string text, const std::string& jb) {
    JobReport r;
    r.status = text;
    r.text = std::move(text);
    r.base = jb;
    return r;
}

constexpr std::string_view kTimedOut = "Sign-in timed out \xE2\x80\x94 click Sign in again";

}  // namespace

void run_sign_in(JobSender sender, std::string base) { run_sign_in(std::move(sender), std::move(base), {}); }

void run_sign_in(JobSender sender, std::string base, const SignInTiming& timing) {
    const std::string jb = job_base(base);
    const std::uint64_t generation = sender.tag().link;

    auto client = make_http_client(TIMEOUT_PAIRING_S);
    if (!client) {
        sender.send(failure(client.error(), jb));
        return;
    }

    // The status of the start reply is not looked at; its body must arrive
    // whole and be JSON.
    auto start = api_pair_start(*client, jb);
    if (!start) {
        sender.send(failure("Pair start error: " + start.error(), jb));
        return;
    }
    auto started = start->json();
    if (!started) {
        sender.send(failure("Pair start error: " + started.error(), jb));
        return;
    }
    const json& s = *started;
    const bool ok = s.is_object() && !s.empty() && s.contains("ok") && s.at("ok").is_boolean() && s.at("ok").get<bool>();
    if (!ok) {
        const std::string why = s.is_object() && s.contains("error") && s.at("error").is_string()
                                    ? s.at("error").get<std::string>()
                                    : std::string("?");
        sender.send(failure("Pair start failed: " + why, jb));
        return;
    }
    const std::string pair_id = reply_string(s, "pair_id");
    const std::string pair_token = reply_string(s, "pair_token");
    const std::string pair_url = reply_string(s, "pair_url");
    if (pair_url.empty() || pair_id.empty()) {
        sender.send(failure("Pair start returned no URL", jb));
        return;
    }
    if (pair_token.size() < 16) {
        sender.send(failure("Pair start returned no pair_token \xE2\x80\x94 update the Vorna server", jb));
        return;
    }
    // Only a web page goes to the desktop's handler: never a file, a share
    // or a program.
    if (!is_allowed_base(pair_url)) {
        sender.send(failure("Refused to open the sign-in page \xE2\x80\x94 only https or loopback http pages", jb));
        return;
    }

    sender.send(status_note("Sign in with Quorvex in the browser\xE2\x80\xA6"));
    // The pairing goes on without a browser: the window offers the page's
    // address for the clipboard, so it can be opened by hand. The log says
    // why none opened, never the address, which would let a reader link
    // this PC to their own account.
    if (auto opened = open_url(pair_url); !opened) {
        log_line("sign-in: the browser did not open: " + opened.error());
        sender.send(SignInPage{pair_url});
    }

    const auto now = [&timing] { return timing.now ? timing.now() : Clock::now(); };
    const auto deadline = now() + timing.deadline;
    json ready;
    for (;;) {
        if (now() >= deadline) {
            sender.send(failure(std::string(kTimedOut), jb));
            return;
        }
        std::this_thread::sleep_for(timing.poll_pause);
        auto polled = api_pair_status(*client, jb, pair_id, pair_token);
        if (!polled) continue;
        auto body = polled->json();
        if (!body || !body->is_object()) continue;
        auto status = body->find("status");
        if (status == body->end() || !status->is_string()) continue;
        const std::string& word = status->get_ref<const std::string&>();
        if (word == "expired") {
            sender.send(failure(std::string(kTimedOut), jb));
            return;
        }
        if (word == "ready") {
            ready = std::move(*body);
            break;
        }
    }

    // An empty base in the reply counts as absent: the job base stays.
    std::string new_base = jb;
    if (auto it = ready.find("base"); it != ready.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        auto allowed = checked_base(it->get<std::string>());
        if (!allowed) {
            sender.send(failure(allowed.error(), jb));
            return;
        }
        new_base = std::move(*allowed);
    }
    const std::string device_id = reply_string(ready, "device_id");
    const std::string device_secret = reply_string(ready, "device_secret");
    if (device_id.size() < 8 || device_secret.size() < 16) {
        sender.send(failure("Sign-in ready but missing device credentials", jb));
        return;
    }
    std::string username = reply_string(ready, "username");
    std::string avatar_url = reply_string(ready, "avatar_url");
    std::string user_id = reply_string(ready, "user_id");
    if (avatar_url.empty() && !user_id.empty()) avatar_url = default_avatar_url(user_id);

    DeviceLink record;
    record.set("base", new_base);
    record.set("device_id", device_id);
    record.set("device_secret", device_secret);
    record.set("username", username);
    record.set("avatar_url", avatar_url);
    record.set("user_id", user_id);
    // A sign-in that could not be stored is not a sign-in: the PC stays as
    // it was and the user is told why.
    if (auto saved = save_link_and_export_if(record, generation); !saved) {
        sender.send(failure("Sign-in could not be saved: " + saved.error(), jb));
        return;
    }

    enrich_profile(new_base, generation);

    json avatar_read = nullptr;  // as stored: absent, or its value
    if (auto link = load_link_credentials()) {
        if (auto v = link->text("username"); v && !v->empty()) username = *v;
        if (auto v = link->text("user_id"); v && !v->empty()) user_id = *v;
        if (auto v = link->text("avatar_url"); v && !v->empty()) avatar_url = *v;
        if (auto it = link->fields.find("avatar_url"); it != link->fields.end()) avatar_read = *it;
    }
    if (avatar_url.empty() && !user_id.empty()) {
        avatar_url = default_avatar_url(user_id);
        // Only where no avatar was stored meanwhile.
        (void)compare_and_save_link({{"avatar_url", avatar_read}}, {{"avatar_url", avatar_url}}, generation);
    }

    JobReport done;
    done.text = "Signed in as " + (username.empty() ? std::string("your account") : username);
    done.status = "Ready";
    done.base = new_base;
    sender.send(std::move(done));
}

}  // namespace vorna
