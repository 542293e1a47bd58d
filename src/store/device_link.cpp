#include "store/device_link.h"
#include "store/files.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <atomic>
#include <mutex>
#include <random>
#include <system_error>

#include "platform/env.h"
#include "platform/private_file.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "prelogin/device_export.h"
#include "procs/system_tools.h"
#include "service/base_resolution.h"
#include "service/text_rules.h"
#include "store/log.h"
#include "store/paths.h"
#include "store/sealed.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::string_view kLinkFile = "host_link.json";

// The host service's scripts, seeded into the data folder in this order.
constexpr std::array<std::string_view, 3> kServiceScripts{
    "Install-VornaHostService.ps1",
    "Uninstall-VornaHostService.ps1",
    "Import-VornaHostDevice.ps1",
};

// One save at a time in this process: the link file, device.tmp of the export
// and the seeded scripts are written by one thread only.
std::mutex g_save_mutex;

// Held by loads while they read the candidate files and by a save only for
// the rename that puts its new file in place (Windows refuses to rename over
// an open file). A load never waits for a save's export, its write and
// flush of the new file, or its icacls runs.
std::mutex g_file_mutex;

// Guarded by g_save_mutex for writes; read without it.
std::atomic<std::uint64_t> g_link_generation{1};

// The test seam of set_link_store_probe; looked at only while one is set.
std::atomic<bool> g_probe_set{false};
std::mutex g_probe_mutex;
std::shared_ptr<const std::function<void(LinkStoreStep)>> g_probe;

void probe(LinkStoreStep step) {
    if (!g_probe_set.load()) return;
    std::shared_ptr<const std::function<void(LinkStoreStep)>> p;
    {
        std::lock_guard<std::mutex> lock(g_probe_mutex);
        p = g_probe;
    }
    if (p) (*p)(step);
}

// The save lock, taken for one save or compare-and-save.
std::unique_lock<std::mutex> lock_saves() {
    std::unique_lock<std::mutex> lock(g_save_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        probe(LinkStoreStep::SaveWaits);
        lock.lock();
    }
    return lock;
}

// The path as UTF-8 text, or nothing when it is not valid Unicode.
std::optional<std::string> unicode_text(const fs::path& p) {
    try {
        std::string s = path_utf8(p);
        if (!is_valid_utf8(s)) return std::nullopt;
        return s;
    } catch (...) {
        return std::nullopt;
    }
}

// The path for an error text; never fails.
std::string shown(const fs::path& p) {
    try {
        return path_utf8(p);
    } catch (...) {
        return std::string();
    }
}

bool has_nonempty_text(const json& obj, const std::string& key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

std::string trimmed_text(const DeviceLink& link, std::string_view key) {
    auto v = link.text(key);
    return v ? std::string(trim_white_space(*v)) : std::string();
}

std::optional<std::string> read_text_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

// Places each host service script that the data folder lacks, from the first
// source folder that has it. Failures are silent.
void seed_service_scripts() {
    const fs::path data = data_dir();
    std::error_code ec;
    fs::create_directories(data, ec);

    std::vector<fs::path> sources;
    if (auto exe = exe_dir_opt()) {
        sources.push_back(*exe);
        if (auto parent = parent_dir(*exe)) {
            if (auto grand = parent_dir(*parent)) {
                sources.push_back(*grand / "dist");
                if (auto great = parent_dir(*grand)) sources.push_back(*great / "quorvex_vorna" / "dist");
            }
        }
    }
    if (auto pf = env_usable("ProgramFiles")) {
        sources.push_back(u8path(*pf) / "Quorvex" / "VornaHost");
    } else {
        sources.push_back(fs::path("Quorvex") / "VornaHost");
    }

    for (std::string_view name : kServiceScripts) {
        const fs::path dest = data / u8path(name);
        if (is_file(dest)) continue;
        for (const fs::path& dir : sources) {
            const fs::path src = dir / u8path(name);
            if (!is_file(src)) continue;
            std::error_code copy_ec;
            if (fs::copy_file(src, dest, copy_ec) && !copy_ec) {
                log_line("seeded " + std::string(name) + " \xE2\x86\x92 AppData");
            }
            break;
        }
    }
}

// Hands usable credentials to the host service; the outcome is only logged.
void export_for_service(const DeviceLink& link) {
    const std::string id = trimmed_text(link, "device_id");
    std::string secret = trimmed_text(link, "device_secret");
    if (secret.empty()) return;
    if (is_dpapi_sealed(secret)) {
        auto plain = unseal_dpapi_value(secret);
        if (!plain) {
            log_line("export device.json: DPAPI unprotect failed");
            return;
        }
        secret = std::move(*plain);
    }
    if (id.size() < 8 || secret.size() < 16) return;

    DeviceExport exp;
    exp.device_id = id;
    exp.device_secret = std::move(secret);
    const auto base = link.text("base");
    exp.base = base ? *base : std::string(builtin_service_base());
    exp.username = link.username();
    exp.user_id = link.user_id();
    auto r = export_device_for_service(exp);
    if (!r) {
        log_line("export device.json: " + r.error());
        return;
    }
    log_line("export device.json for host service ok");
    seed_service_scripts();
}

// Inheritance removed and full control for the current user alone. Outputs
// and exit codes are not looked at.
void restrict_to_current_user(const fs::path& target) {
    const auto path = unicode_text(target);
    if (!path) return;
    const auto user = env_usable("USERNAME");
    if (!user || user->empty()) return;
    const auto domain = env_usable("USERDOMAIN");
    const std::string account = (domain && !domain->empty()) ? *domain + "\\" + *user : *user;

    Command inherit = system_command("icacls");
    inherit.args = {*path, "/inheritance:r"};
    (void)run_to_completion(inherit);
    Command grant = system_command("icacls");
    grant.args = {*path, "/grant:r", account + ":(F)"};
    (void)run_to_completion(grant);
}

// Replaces the target with a new owner-only file holding the text. The old
// file stays as it was unless the rename succeeds.
Result<void> replace_link_file(const fs::path& target, const std::string& text) {
    const fs::path folder = target.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return make_error("mkdir " + shown(folder) + ": " + ec.message());
    }
    // Copies that earlier saves cut short left hold the sealed secret too.
    remove_stale_temp_files(target);
    const fs::path tmp = unique_temp_path(target);
    if (auto r = create_owner_only_file(tmp, text); !r) {
        return make_error("write " + shown(target) + ": " + r.error());
    }
    std::error_code ec;
    {
        std::lock_guard<std::mutex> file_lock(g_file_mutex);
        fs::rename(tmp, target, ec);
    }
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return make_error("write " + shown(target) + ": " + ec.message());
    }
    return {};
}

}  // namespace

DeviceLink::DeviceLink(json object) {
    if (object.is_object()) fields = std::move(object);
}

std::optional<std::string> DeviceLink::text(std::string_view key) const {
    if (!fields.is_object()) return std::nullopt;
    auto it = fields.find(std::string(key));
    if (it == fields.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void DeviceLink::set(std::string_view key, std::string value) {
    if (!fields.is_object()) fields = json::object();
    fields[std::string(key)] = std::move(value);
}

void DeviceLink::erase(std::string_view key) {
    if (fields.is_object()) fields.erase(std::string(key));
}

bool DeviceLink::usable() const {
    const auto id = text("device_id");
    const auto secret = text("device_secret");
    return id && id->size() >= 8 && secret && (is_dpapi_sealed(*secret) || secret->size() >= 16);
}

std::vector<fs::path> link_file_paths() {
    std::vector<fs::path> paths;
    if (auto local = env_usable("LOCALAPPDATA")) {
        paths.push_back(u8path(*local) / "Quorvex" / "VornaLink" / u8path(kLinkFile));
    }
    paths.push_back(policy_dir() / u8path(kLinkFile));
    return paths;
}

namespace {

// The merged link of read_link_credentials; `migrate` tells whether
// load_link_credentials saves it back (a secret stored in the clear, or an
// avatar filled).
std::optional<DeviceLink> read_merged(bool& migrate) {
    migrate = false;
    struct Kept {
        DeviceLink link;
        fs::file_time_type mtime;
    };
    std::vector<Kept> kept;
    // Read under the file lock: within this process no save replaces a file
    // while it is being read (Windows refuses to rename over an open file).
    std::unique_lock<std::mutex> lock(g_file_mutex);
    for (const fs::path& path : link_file_paths()) {
        std::error_code ec;
        const auto mtime = fs::last_write_time(path, ec);
        if (ec) continue;
        const auto text = read_text_file(path);
        if (!text) continue;
        json value = json::parse(*text, nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded() || !value.is_object()) continue;
        DeviceLink link(std::move(value));
        if (!link.usable()) continue;
        kept.push_back({std::move(link), mtime});
    }
    lock.unlock();
    probe(LinkStoreStep::FilesRead);
    if (kept.empty()) return std::nullopt;

    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.mtime > b.mtime; });
    DeviceLink chosen = kept.front().link;

    // Missing account fields come from the newest record of the same device that has them.
    const std::string id = chosen.device_id();
    for (const Kept& k : kept) {
        if (k.link.text("device_id") != id) continue;
        for (const char* key : {"user_id", "avatar_url", "username"}) {
            if (!has_nonempty_text(chosen.fields, key) && has_nonempty_text(k.link.fields, key)) {
                chosen.fields[key] = k.link.fields.at(key);
            }
        }
    }

    const std::string stored_secret = chosen.device_secret();
    const bool secret_in_clear = !stored_secret.empty() && !is_dpapi_sealed(stored_secret);
    if (is_dpapi_sealed(stored_secret)) {
        if (auto plain = unseal_dpapi_value(stored_secret)) chosen.set("device_secret", std::move(*plain));
    }

    bool avatar_filled = false;
    if (!has_nonempty_text(chosen.fields, "avatar_url") && has_nonempty_text(chosen.fields, "user_id")) {
        chosen.set("avatar_url", default_avatar_url(chosen.user_id()));
        avatar_filled = true;
    }

    migrate = avatar_filled || secret_in_clear;
    return chosen;
}

}  // namespace

std::optional<DeviceLink> load_link_credentials() {
    // Taken before the files are read: an unlink meanwhile deleted them, and
    // the link must not come back.
    const std::uint64_t generation = link_generation();
    bool migrate = false;
    std::optional<DeviceLink> link = read_merged(migrate);
    // The migration is a compare-and-save of every field as read: a save
    // that landed between the read and this one (an invite clear, a new
    // session) is never written over.
    if (link && migrate) (void)compare_and_save_link(link->fields, json::object(), generation);
    return link;
}

std::optional<DeviceLink> read_link_credentials() {
    bool migrate = false;
    return read_merged(migrate);
}

std::string default_avatar_url(std::string_view user_id) {
    std::string_view digits = user_id;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t number = 0;
    if (!digits.empty()) {
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
        for (char c : digits) {
            if (c < '0' || c > '9') {
                number = 0;
                break;
            }
            const auto d = static_cast<std::uint64_t>(c - '0');
            if (number > (kMax - d) / 10) {
                number = 0;
                break;
            }
            number = number * 10 + d;
        }
    }
    const unsigned index = static_cast<unsigned>((number >> 22) % 6);
    return "https://" + std::string(AVATAR_CDN_HOST) + "/embed/avatars/" + std::to_string(index) + ".png";
}

namespace {

// The save itself; the caller holds g_save_mutex.
Result<void> save_locked(const DeviceLink& link) {
    export_for_service(link);

    DeviceLink copy = link;
    const std::string secret = copy.device_secret();
    if (!secret.empty() && !is_dpapi_sealed(secret)) {
        auto sealed = seal_dpapi_value(secret, SealScope::User);
        if (!sealed) return make_error("CryptProtectData failed");
        copy.set("device_secret", std::move(*sealed));
    }
    // nlohmann::json keeps object keys in ascending byte order.
    const std::string text = copy.fields.dump(2, ' ', false, json::error_handler_t::replace);

    const fs::path target = link_file_paths().front();
    if (auto r = replace_link_file(target, text); !r) return r;
    restrict_to_current_user(target);
    return {};
}

// Whether a save for `generation` may still write; the caller holds g_save_mutex.
bool generation_holds(std::uint64_t generation) {
    return generation == 0 || generation == g_link_generation.load();
}

constexpr const char* kUnlinkedNotSaved = "link was unlinked — not saved";

}  // namespace

Result<void> save_link_and_export(const DeviceLink& link) {
    const auto lock = lock_saves();
    return save_locked(link);
}

std::uint64_t link_generation() { return g_link_generation.load(); }

std::uint64_t advance_link_generation() {
    const auto lock = lock_saves();
    return g_link_generation.fetch_add(1) + 1;
}

Result<void> save_link_and_export_if(const DeviceLink& link, std::uint64_t generation) {
    const auto lock = lock_saves();
    if (!generation_holds(generation)) return make_error(kUnlinkedNotSaved);
    return save_locked(link);
}

Result<void> compare_and_save_link(const json& expected, const json& changes, std::uint64_t generation) {
    const auto lock = lock_saves();
    if (!generation_holds(generation)) return make_error(kUnlinkedNotSaved);
    bool migrate = false;
    std::optional<DeviceLink> link = read_merged(migrate);
    if (!link) return make_error("not linked");
    if (expected.is_object()) {
        for (const auto& [key, want] : expected.items()) {
            const auto it = link->fields.find(key);
            const bool held = it == link->fields.end() ? want.is_null() : *it == want;
            if (!held) return make_error("link changed — not saved");
        }
    }
    if (changes.is_object()) {
        for (const auto& [key, value] : changes.items()) {
            if (value.is_null()) {
                link->erase(key);
            } else {
                link->fields[key] = value;
            }
        }
    }
    return save_locked(*link);
}

void set_link_store_probe(std::function<void(LinkStoreStep)> fn) {
    std::lock_guard<std::mutex> lock(g_probe_mutex);
    g_probe = fn ? std::make_shared<const std::function<void(LinkStoreStep)>>(std::move(fn)) : nullptr;
    g_probe_set.store(g_probe != nullptr);
}

}  // namespace vorna
