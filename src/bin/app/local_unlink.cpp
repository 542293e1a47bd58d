// The local unlink.
#include "bin/app/local_unlink.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "bin/app/job_control.h"
#include "install/uninstall.h"
#include "jobs/bases.h"
#include "jobs/threads.h"
#include "prelogin/paths.h"
#include "service/base_resolution.h"
#include "store/device_link.h"
#include "store/files.h"
#include "store/log.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    // The temporary copies interrupted saves left beside it go too (the
    // device export's device.tmp holds the machine-sealed secret).
    remove_temp_siblings(path);
}

}  // namespace

void unlink_this_pc_clicked(HostApp& app) {
    // The credentials for the server revoke, read before anything is deleted.
    std::string id;
    std::string secret;
    std::string base = app.base_url;
    // Read without the load's migration save: the files go in a moment.
    if (const std::optional<DeviceLink> link = read_link_credentials()) {
        id = link->device_id();
        secret = link->device_secret();
        base = link->text("base").value_or(std::string());
        // An empty stored base counts as absent, as everywhere else.
        if (strip_trailing_slashes(base).empty()) base = std::string(builtin_service_base());
    }
    base = strip_trailing_slashes(base);

    // From here on no job started earlier writes the link back.
    advance_link_generation();

    for (const fs::path& path : link_file_paths()) remove_quietly(path);
    remove_quietly(device_json_path());
    remove_agent_auth();
    remove_last_claim();
    const fs::path service = service_dir();
    remove_quietly(service / "agent.pid");
    remove_quietly(service / "agent.spawn_kind");
    set_service_mode(false);
    service_log("service_mode.flag cleared (interactive host path)");
    remove_quietly(service / "secure_input.token");
    log_line("cleared host service credentials under ProgramData");

    app.signed_in = false;
    app.display_name.clear();
    app.avatar_url.clear();
    app.avatar_texture.reset();
    app.avatar_download.reset();
    // The live session as clear_live_session forgets it (a new session
    // generation included, so a poll still running reports into nothing).
    app.clear_live_session();
    app.stored_link.invalidate();
    app.forget_sign_in_link();

    app.status_text = "Unlinking…";
    app.phase_text = "Sign in again to link this PC";
    log_line("unlink: local credentials cleared; server + agent stop in background");

    JobInputs inputs;
    inputs.text("device_id", id).text("device_secret", secret).text("base", base);
    (void)start_window_job(app, THREAD_UNLINK, std::move(inputs),
                           [id = std::move(id), secret = std::move(secret), base = std::move(base)](
                               JobSender sender) mutable {
                               unlink_thread_main(std::move(sender), std::move(id), std::move(secret),
                                                  std::move(base));
                           });
}

}  // namespace vorna
