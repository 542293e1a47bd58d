/*
 * Mints single-use invite links and removes viewers, each job sending exactly one result through
 * its sender, and keeps the stored session keys in step. Both jobs share one path: build an HTTP
 * client, check the base, send one request, read the body with body_or_empty, then judge the
 * status and the body's fields. invite_minutes turns the reply's lifetime into the shown minutes.
 * session_keys_of takes a snapshot of the stored keys that clear_invite later compares before it
 * erases them.
 */
#include "jobs/invites.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "jobs/bases.h"
#include "platform/utf8.h"
#include "service/api.h"
#include "store/device_link.h"

namespace vorna {
namespace {

using json = nlohmann::json;

// Used when the reply has no expires_in_sec, or one that is not a number or is NaN.
constexpr std::int64_t kDefaultInviteMinutes = 30;

// The refusal's text: `message` when present, else `error`; that value when
// it is a JSON text (even empty); otherwise the default.
std::string reply_text_rule(const json& body, std::string_view fallback) {
    // A present `message` that is not text hides `error`: the fallback is returned without looking
    // at `error`.
    if (body.is_object()) {
        auto it = body.find("message");
        if (it == body.end()) it = body.find("error");
        if (it != body.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(fallback);
}

// The body as JSON; a body that is not JSON counts as an empty object. A
// body that did not arrive whole is the error.
Result<json> body_or_empty(const ApiReply& reply) {
    if (reply.body_error) return make_error(*reply.body_error);
    // Parsing without exceptions marks invalid JSON as discarded instead of throwing.
    json body = json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded()) return json::object();
    return body;
}

// A failure carries no url or user id and ok false.
InviteResult invite_failure(std::string text) { return InviteResult{"", std::move(text), false, {}}; }
KickResult kick_failure(std::string text) { return KickResult{std::move(text), "", false, {}}; }

}  // namespace

// For example, 90 seconds gives 1 + 1 = 2 minutes, 89 gives 1, and -90 gives -2, which is then
// raised to 1.
std::int64_t invite_minutes(const json& expires_in_sec) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t minutes = 0;
    if (expires_in_sec.is_number_unsigned()) {
        const std::uint64_t v = expires_in_sec.get<std::uint64_t>();
        // Unsigned values above the signed maximum are clamped first, so the conversion cannot
        // overflow.
        const std::int64_t seconds = v > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(v);
        minutes = seconds / 60 + (seconds % 60 >= 30 ? 1 : 0);
    } else if (expires_in_sec.is_number_integer()) {
        const std::int64_t seconds = expires_in_sec.get<std::int64_t>();
        // Division truncates toward zero, so a negative count leaves a remainder of 0 down to -59.
        // Subtracting one at -30 or below rounds half away from zero.
        minutes = seconds / 60 - (seconds % 60 <= -30 ? 1 : 0);
    } else if (expires_in_sec.is_number_float()) {
        const double v = expires_in_sec.get<double>();
        // No JSON text gives NaN; a value that holds one names no lifetime.
        if (std::isnan(v)) return kDefaultInviteMinutes;
        // Held within the signed 64-bit range (2^63 at either end) before
        // anything is converted, then rounded: the quotient of a held value
        // always fits.
        constexpr double kEdge = 9223372036854775808.0;
        if (v >= kEdge) {
            // Matches what the integer path gives for the largest seconds value.
            minutes = kMax / 60 + (kMax % 60 >= 30 ? 1 : 0);
        } else {
            // Clamping at -2^63 keeps the quotient inside the signed range before the cast.
            minutes = static_cast<std::int64_t>(std::round(std::max(v, -kEdge) / 60.0));
        }
    } else {
        return kDefaultInviteMinutes;
    }
    return minutes < 1 ? 1 : minutes;
}

void run_mint_invite(JobSender sender, std::string base, std::string device_id, std::string device_secret) {
    // The client is built before the base is checked, so a client failure reports a network error
    // even for a refused base.
    auto client = make_http_client(TIMEOUT_MINT_INVITE_S);
    if (!client) {
        sender.send(invite_failure("Could not create invite (network)"));
        return;
    }
    if (auto allowed = checked_base(base); !allowed) {
        sender.send(invite_failure("Could not create invite: " + allowed.error()));
        return;
    }
    auto reply = api_mint_invite(*client, base, {std::move(device_id), std::move(device_secret)});
    if (!reply) {
        sender.send(invite_failure("Could not create invite: " + reply.error()));
        return;
    }
    auto body = body_or_empty(*reply);
    if (!body) {
        sender.send(invite_failure("Could not create invite: " + body.error()));
        return;
    }
    const json& b = *body;
    // Both a success status and a boolean `ok` that is true are needed. Anything else is a refusal
    // with the service's text.
    const bool ok = reply->success() && b.is_object() && b.contains("ok") && b.at("ok").is_boolean() &&
                    b.at("ok").get<bool>();
    if (!ok) {
        sender.send(invite_failure(reply_text_rule(b, "Could not create invite")));
        return;
    }

    std::string link;
    if (auto it = b.find("url"); it != b.end() && it->is_string()) {
        link = std::string(trim_white_space(it->get_ref<const std::string&>()));
    }
    const std::string lower = ascii_lower(link);
    if (link.empty() || lower.find("?code=") != std::string::npos || lower.find("/i/") == std::string::npos) {
        sender.send(invite_failure("Server returned a non-invite link \xE2\x80\x94 update Vorna"));
        return;
    }
    const auto expires = b.find("expires_in_sec");
    // An absent field gives the default 30, and a present one goes through invite_minutes.
    const std::int64_t minutes = expires != b.end() ? invite_minutes(*expires) : kDefaultInviteMinutes;
    sender.send(InviteResult{std::move(link), "Single-use invite copied \xC2\xB7 ~" + std::to_string(minutes) + "m",
                             true, {}});
}

void run_kick_viewer(JobSender sender, std::string base, std::string device_id, std::string device_secret,
                     std::string user_id, std::string name) {
    auto client = make_http_client(TIMEOUT_KICK_VIEWER_S);
    if (!client) {
        sender.send(kick_failure("Kick failed (HTTP client)"));
        return;
    }
    if (auto allowed = checked_base(base); !allowed) {
        sender.send(kick_failure("Kick failed: " + allowed.error()));
        return;
    }
    auto reply = api_kick_viewer(*client, base, {std::move(device_id), std::move(device_secret)}, user_id);
    if (!reply) {
        sender.send(kick_failure("Kick failed (network)"));
        return;
    }
    // A reply cut off while it was read is a failed request, whatever its status.
    auto body = body_or_empty(*reply);
    if (!body) {
        sender.send(kick_failure("Kick failed (network)"));
        return;
    }
    if (!reply->success()) {
        sender.send(kick_failure(reply_text_rule(*body, "Kick failed")));
        return;
    }
    // The service's name replaces the caller's `name` only when it is text.
    if (auto it = body->find("kicked_username"); body->is_object() && it != body->end() && it->is_string()) {
        name = it->get<std::string>();
    }
    sender.send(KickResult{"Kicked " + name, std::move(user_id), true, {}});
}

json session_keys_of(const DeviceLink& link) {
    json keys = json::object();
    for (const char* key : {"active_code", "viewer_url"}) {
        const auto it = link.fields.find(key);
        // A missing key is stored as null, so a later compare tells "absent" apart from an empty
        // value.
        keys[key] = it == link.fields.end() ? json(nullptr) : *it;
    }
    return keys;
}

void clear_invite(std::uint64_t link_generation, const std::optional<json>& seen) {
    const json erase = {{"active_code", nullptr}, {"viewer_url", nullptr}};
    (void)compare_and_save_link(seen.value_or(json::object()), erase, link_generation);
}

}  // namespace vorna
