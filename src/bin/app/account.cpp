// The account header and the starters of the profile and avatar jobs.
#include "bin/app/account.h"

#include <chrono>
#include <utility>

#include "bin/app/job_control.h"
#include "bin/app/timers.h"
#include "jobs/bases.h"
#include "jobs/profile.h"
#include "jobs/threads.h"
#include "platform/utf8.h"

namespace vorna {
namespace {

// Pause before a failed avatar URL is asked for again.
constexpr std::chrono::seconds AVATAR_RETRY{45};

void drop_avatar(HostApp& app) {
    app.avatar_texture.reset();
    app.avatar_texture_url.clear();
    app.avatar_download.reset();
}

}  // namespace

void refresh_account_header(HostApp& app) {
    const AccountHeader header = account_header_from_link(app.stored_link.load());
    if (!header.loaded) {
        app.signed_in = false;
        app.display_name.clear();
        app.avatar_url.clear();
        app.avatar_fetch_url.clear();
        drop_avatar(app);
        return;
    }
    if (!header.signed_in) {
        // avatar_fetch_url stays: the running download still reports for it.
        app.signed_in = false;
        app.display_name.clear();
        app.avatar_url.clear();
        drop_avatar(app);
        return;
    }
    app.signed_in = true;
    app.display_name = header.display_name;
    if (header.avatar_url != app.avatar_url) {
        app.avatar_url = header.avatar_url;
        drop_avatar(app);
    }
}

bool header_needs_profile(const HostApp& app) {
    return app.avatar_url.empty() || app.display_name.empty() || ascii_lower(app.display_name) == "host" ||
           app.display_name == "Account";
}

void start_profile_refresh(HostApp& app) {
    if (app.profile_in_flight) return;
    const std::optional<DeviceLink>& link = app.stored_link.load();
    if (!link) return;
    const auto id = link->text("device_id");
    const auto secret = link->text("device_secret");
    if (!id || id->size() < 8 || !secret || secret->size() < 16) return;
    // An empty stored base counts as absent: the window's base then serves.
    std::string base = request_base(*link, strip_trailing_slashes(app.base_url));
    std::string user_id = link->user_id();
    std::string avatar = link->avatar_url();

    app.profile_in_flight = true;
    JobInputs inputs;
    inputs.text("user_id", user_id).text("base", base).text("device_id", *id).text("device_secret", *secret).text(
        "current_avatar", avatar);
    auto started = start_window_job(
        app, THREAD_PROFILE, std::move(inputs),
        [user_id = std::move(user_id), base = std::move(base), id = *id, secret = *secret,
         avatar = std::move(avatar)](JobSender sender) mutable {
            refresh_profile(std::move(sender), std::move(user_id), std::move(base), std::move(id), std::move(secret),
                            std::move(avatar));
        });
    if (!started) app.profile_in_flight = false;
}

void start_avatar_fetch(HostApp& app) {
    const std::string& url = app.avatar_url;
    if (url.empty() || !app.signed_in || url == app.avatar_texture_url || url == app.avatar_fetch_url) return;
    if (app.avatar_download && app.avatar_download->first == url) return;
    if (url == app.avatar_failed_url && app.avatar_failed_at &&
        !elapsed_at_least(app.now(), *app.avatar_failed_at, AVATAR_RETRY)) {
        return;
    }
    app.avatar_fetch_url = url;
    auto started = start_window_job(app, THREAD_AVATAR, JobInputs{}.text("url", url),
                                    [url = std::string(url)](JobSender sender) mutable {
                                        fetch_avatar(std::move(sender), std::move(url));
                                    });
    if (!started) app.avatar_fetch_url.clear();
}

}  // namespace vorna
