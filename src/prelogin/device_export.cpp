/*
 * Creates the device credentials file for the background host service and restricts access lists
 * with icacls. export_device_for_service checks the lengths, makes sure the folder exists through
 * ensure_service_dir, and seals a plain secret in machine scope. It then writes device.tmp with
 * write_private_file, renames it onto device.json and hardens the result. ensure_service_dir
 * hardens the folder only on its first success in the process, using a mutex-guarded flag that
 * tests can reset.
 */
#include "prelogin/device_export.h"

#include <mutex>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "platform/private_file.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "prelogin/service_folder.h"
#include "procs/system_tools.h"
#include "service/base_resolution.h"
#include "service/text_rules.h"
#include "store/paths.h"
#include "store/sealed.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

// service_dir_hardened: set by the first successful creation of the folder.
// The mutex is held while hardening, so a second caller waits for it.
std::mutex service_dir_hardened_mutex;
// Stays false while creation keeps failing, so the next successful call does the hardening.
bool service_dir_hardened = false;

// The path is always the first argument, followed by the given switches.
void run_icacls(const std::string& path, std::vector<std::string> rest) {
    Command cmd = system_command("icacls");
    cmd.no_window = true;
    cmd.args.reserve(rest.size() + 1);
    cmd.args.push_back(path);
    for (auto& a : rest) cmd.args.push_back(std::move(a));
    (void)run_to_completion(cmd);  // output, exit code and start failures are all ignored
}

// Checking and setting the flag under one lock means the hardening runs at most once until the
// test reset.
void harden_service_dir_once(const fs::path& dir) {
    std::lock_guard<std::mutex> lock(service_dir_hardened_mutex);
    if (service_dir_hardened) return;
    harden_acl(dir);
    service_dir_hardened = true;
}

// Keys come out in insertion order. Invalid UTF-8 in any field is replaced rather than thrown on.
// The secret written is the one passed in, not exp.device_secret.
std::string serialise(const DeviceExport& exp, const std::string& secret) {
    nlohmann::ordered_json j;
    j["device_id"] = exp.device_id;
    j["device_secret"] = secret;
    j["base"] = exp.base;
    j["username"] = exp.username;
    j["user_id"] = exp.user_id;
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void harden_acl(const fs::path& path) {
    std::string text;
    try {
        text = path_utf8(path);
    } catch (...) {
        return;  // not representable as Unicode
    }
    if (!is_valid_utf8(text)) return;

    run_icacls(text, {"/inheritance:r"});
    run_icacls(text, {"/grant:r", "*S-1-5-18:(F)"});
    run_icacls(text, {"/grant:r", "*S-1-5-32-544:(F)"});

    const EnvValue user = env_get("USERNAME");
    if (!user.usable() || user.value.empty()) return;
    std::string account = user.value;
    const EnvValue domain = env_get("USERDOMAIN");
    if (domain.usable() && !domain.value.empty()) account = domain.value + "\\" + user.value;
    run_icacls(text, {"/grant:r", account + ":(F)"});
}

ServiceDirState ensure_service_dir() {
    ServiceDirState state{service_dir(), false};
    std::error_code ec;
    fs::create_directories(state.dir, ec);
    // An existing folder also counts as created, because the directory check decides.
    state.created = !ec && fs::is_directory(state.dir, ec);
    if (state.created) harden_service_dir_once(state.dir);
    return state;
}

void reset_service_dir_hardened_for_tests() {
    std::lock_guard<std::mutex> lock(service_dir_hardened_mutex);
    service_dir_hardened = false;
}

std::string normalize_base(std::string_view base) {
    const std::string_view trimmed = trim_white_space(base);
    if (trimmed.empty()) return std::string(builtin_service_base());
    return strip_trailing_slashes(trimmed);
}

Result<void> export_device_for_service(const DeviceExport& exp) {
    // Lengths are counted after trimming white space, but the untrimmed values are what get sealed
    // and written.
    if (trim_white_space(exp.device_id).size() < 8 || trim_white_space(exp.device_secret).size() < 16) {
        return make_error("device_id/device_secret too short");
    }

    const fs::path dir = ensure_service_dir().dir;  // a failure shows up in the write below

    std::string secret = exp.device_secret;
    // A secret this check reports as sealed is kept as is; only the others are sealed here.
    if (!is_dpapi_sealed_for_export(secret)) {
        auto sealed = seal_dpapi_value(secret, SealScope::Machine);
        if (!sealed) return make_error("CryptProtectData failed");
        secret = std::move(sealed.value());
        service_log("device secret sealed with dpapi_m (local machine)");
    }

    const std::string text = serialise(exp, secret);
    const fs::path tmp = dir / "device.tmp";
    const fs::path target = dir / "device.json";
    // Written user-only from the start: the machine-sealed secret can be
    // unsealed by any local account that can read the file.
    if (auto written = write_private_file(tmp, text); !written) {
        return make_error("write device.json: " + written.error());
    }
    std::error_code ec;
    // Replaces any existing device.json; on failure device.tmp is left behind.
    fs::rename(tmp, target, ec);
    if (ec) return make_error("rename device.json: " + ec.message());

    harden_acl(target);
    service_log("device saved id=" + exp.device_id + " base=" + normalize_base(exp.base));
    return {};
}

}  // namespace vorna
