#include "jobs/profile.h"

#include <utility>
#include <vector>

#include "image/avatar_image.h"
#include "jobs/bases.h"
#include "platform/http.h"
#include "platform/utf8.h"
#include "service/api.h"
#include "service/base_resolution.h"
#include "store/log.h"

namespace vorna {
namespace {

using json = nlohmann::json;

// The accepted avatar body size, both ends included.
constexpr std::size_t kAvatarMinBytes = 32;
constexpr std::size_t kAvatarMaxBytes = 4'000'000;
// How much of the URL the failed-download line shows.
constexpr std::size_t kLoggedUrlChars = 120;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A profile reply that counts: a 2xx status, a whole JSON body, an object
// whose `ok` is the boolean true.
std::optional<json> accepted_profile(ApiClient& client, const std::string& base, const DeviceCredentials& creds,
                                     BaseForm form) {
    auto reply = api_profile(client, base, creds, form);
    if (!reply || !reply->success()) return std::nullopt;
    auto body = reply->json();
    if (!body || !body->is_object()) return std::nullopt;
    auto ok = body->find("ok");
    if (ok == body->end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
    return std::move(*body);
}

void add_base(std::vector<std::string>& bases, std::string base) {
    if (base.empty()) return;
    for (const auto& b : bases) {
        if (b == base) return;
    }
    bases.push_back(std::move(base));
}

}  // namespace

bool is_placeholder_avatar(std::string_view url) {
    if (url.empty()) return true;
    return contains(ascii_lower(url), std::string(AVATAR_CDN_HOST) + "/embed/avatars/");
}

AccountHeader account_header_from_link(const std::optional<DeviceLink>& link) {
    AccountHeader h;
    if (!link) return h;
    h.loaded = true;
    const auto id = link->text("device_id");
    const auto secret = link->text("device_secret");
    if (!id || id->size() < 8 || !secret || secret->size() < 16) return h;
    h.signed_in = true;
    const std::string username = link->username();  // the view below points into it
    const std::string_view name = trim_white_space(username);
    h.display_name = name.empty() ? std::string("Account") : std::string(name);
    const std::string link_avatar = link->avatar_url();
    const std::string_view avatar = trim_white_space(link_avatar);
    if (!avatar.empty()) {
        h.avatar_url = std::string(avatar);
    } else if (auto uid = link->text("user_id"); uid && !uid->empty()) {
        h.avatar_url = default_avatar_url(*uid);
    }
    return h;
}

void refresh_profile(JobSender sender, std::string user_id, std::string base, std::string device_id,
                     std::string device_secret, std::string current_avatar) {
    auto done = [&sender] { sender.send(plain_report(std::string(REPORT_PROFILE_DONE))); };
    auto client = make_http_client(TIMEOUT_PROFILE_REFRESH_S);
    if (!client) return done();

    // The given base, the built-in base, and the development base while its
    // fallback is on. An empty given base counts as absent.
    std::vector<std::string> bases{base};
    if (base != builtin_service_base()) bases.emplace_back(builtin_service_base());
    if (dev_fallback_enabled()) add_base(bases, std::string(DEV_SERVICE_BASE));

    const DeviceCredentials creds{std::move(device_id), std::move(device_secret)};
    std::string username;
    std::string server_avatar;
    for (const std::string& b : bases) {
        if (b.empty() || !checked_base(b)) continue;
        auto reply = accepted_profile(*client, b, creds, BaseForm::AsGiven);
        if (!reply) continue;
        username = reply_string(*reply, "username");
        server_avatar = reply_string(*reply, "avatar_url");
        if (std::string uid = reply_string(*reply, "user_id"); !uid.empty()) user_id = std::move(uid);
        log_line("profile refresh ok via " + b + " avatar=" +
                 (is_placeholder_avatar(server_avatar) ? "placeholder" : "cdn"));
        break;
    }

    std::string chosen;
    if (!is_placeholder_avatar(server_avatar)) {
        chosen = server_avatar;
    } else if (!is_placeholder_avatar(current_avatar)) {
        chosen = current_avatar;
    } else if (!server_avatar.empty()) {
        chosen = server_avatar;
    } else if (!user_id.empty()) {
        chosen = default_avatar_url(user_id);
        log_line("profile: temporary Discord default for " + user_id + " (awaiting real CDN)");
    }

    if (!username.empty() || !chosen.empty() || !user_id.empty()) {
        if (auto link = load_link_credentials()) {
            // Only these keys change, on the link as it stands when saved:
            // a save meanwhile (an invite clear, a new session) is kept.
            json changes = json::object();
            if (!username.empty()) changes["username"] = username;
            const std::string stored = link->avatar_url();
            const bool keep_stored = !is_placeholder_avatar(stored) && is_placeholder_avatar(chosen);
            if (!chosen.empty() && !keep_stored) changes["avatar_url"] = chosen;
            if (!user_id.empty()) changes["user_id"] = user_id;
            // A placeholder is written only over the avatar read here, never
            // over a real one another save stored meanwhile.
            json expected = json::object();
            if (changes.contains("avatar_url") && is_placeholder_avatar(chosen)) {
                const auto it = link->fields.find("avatar_url");
                expected["avatar_url"] = it == link->fields.end() ? json(nullptr) : *it;
            }
            (void)compare_and_save_link(expected, changes, sender.tag().link);
        }
    }
    done();
}

void enrich_profile(std::string_view base, std::uint64_t link_generation) {
    const std::optional<DeviceLink> link = load_link_credentials();
    if (!link || !link->fields.is_object()) return;
    const auto id = link->text("device_id");
    const auto secret = link->text("device_secret");
    if (!id || id->size() < 8 || !secret || secret->size() < 16) return;

    std::vector<std::string> bases;
    add_base(bases, strip_trailing_slashes(trim_white_space(base)));
    add_base(bases, strip_trailing_slashes(link->base()));
    add_base(bases, std::string(builtin_service_base()));
    if (dev_fallback_enabled()) add_base(bases, std::string(DEV_SERVICE_BASE));

    auto client = make_http_client(TIMEOUT_PROFILE_AFTER_SIGN_IN_S);
    if (!client) return;

    const DeviceCredentials creds{*id, *secret};
    for (const std::string& b : bases) {
        if (!checked_base(b)) continue;
        auto reply = accepted_profile(*client, b, creds, BaseForm::StripSlashes);
        if (!reply) continue;

        // Only the account keys change, on the link as it stands when saved.
        json changes = json::object();
        if (std::string name = reply_string(*reply, "username"); !name.empty()) changes["username"] = std::move(name);
        const std::string avatar = reply_string(*reply, "avatar_url");
        if (std::string uid = reply_string(*reply, "user_id"); !uid.empty()) {
            changes["avatar_url"] = avatar.empty() ? default_avatar_url(uid) : avatar;
            changes["user_id"] = std::move(uid);
        } else if (!avatar.empty()) {
            changes["avatar_url"] = avatar;
        }
        if (!changes.empty()) {
            (void)compare_and_save_link(json::object(), changes, link_generation);
            log_line("profile enrich ok via " + b);
        }
        return;
    }
}

std::string normalize_avatar_url(std::string_view url) {
    std::string out(url);
    const std::string host(AVATAR_CDN_HOST);
    if (contains(out, host) && !contains(out, "size=")) out += contains(out, "?") ? "&size=128" : "?size=128";
    if (contains(out, host + "/avatars/") && contains(out, ".gif")) {
        for (std::size_t at = out.find(".gif"); at != std::string::npos; at = out.find(".gif", at + 4)) {
            out.replace(at, 4, ".png");
        }
    }
    return out;
}

void fetch_avatar(JobSender sender, std::string url) {
    auto finish = [&](std::optional<DecodedAvatar> download) {
        sender.send(AvatarFetched{url, std::move(download), {}});
    };
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return finish(std::nullopt);

    // The size bound applies while reading: a larger body is not kept.
    ApiClientSettings settings;
    settings.timeout_ms = TIMEOUT_AVATAR_S * 1000;
    settings.json_reply_limit = kAvatarMaxBytes;
    auto client = make_http_client(settings);
    if (!client) return finish(std::nullopt);

    const std::string target = normalize_avatar_url(url);
    auto reply = api_fetch_avatar(*client, target);
    if (!reply) return finish(std::nullopt);
    if (!reply->success()) {
        log_line("avatar fetch HTTP " + status_text(reply->status) + " for " +
                 first_chars(url_without_user_info(target), kLoggedUrlChars));
        return finish(std::nullopt);
    }
    if (reply->body_error) return finish(std::nullopt);
    const std::string& body = reply->body;
    if (body.size() < kAvatarMinBytes || body.size() > kAvatarMaxBytes) return finish(std::nullopt);
    // Decoded here, on the job's thread: the window only uploads the result.
    DecodedAvatar download;
    download.byte_count = body.size();
    if (auto image = decode_avatar(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())) {
        download.image = std::move(*image);
    }
    finish(std::move(download));
}

}  // namespace vorna
