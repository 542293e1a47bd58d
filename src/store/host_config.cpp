// host.json: the record's text form, the strict reader, the legacy move and
// the save through a temporary file and a rename.
#include "store/host_config.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "platform/utf8.h"
#include "store/paths.h"

namespace vorna {

namespace {

constexpr std::string_view HOST_JSON = "host.json";
constexpr std::string_view HOST_JSON_TMP = "host.json.tmp";

fs::path policy_host_json() { return policy_dir() / HOST_JSON; }

// %LOCALAPPDATA%\Quorvex\VornaLink, only while LOCALAPPDATA is usable.
std::optional<fs::path> user_copy_dir() {
    auto local = env_usable("LOCALAPPDATA");
    if (!local) return std::nullopt;
    return u8path(*local) / "Quorvex" / "VornaLink";
}

std::optional<fs::path> legacy_host_json() {
    auto legacy = legacy_policy_dir();
    if (!legacy) return std::nullopt;
    return *legacy / HOST_JSON;
}

std::string write_errno_text(int err) {
    if (err == 0) return "cannot open or write the file";
    return std::error_code(err, std::generic_category()).message();
}

// Writes the whole text, creating or truncating the file. Answers an error
// text in the system's words on failure.
std::optional<std::string> write_whole(const fs::path& p, std::string_view text) {
    errno = 0;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return write_errno_text(errno);
    errno = 0;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (out.fail()) return write_errno_text(errno);
    return std::nullopt;
}

// SAX reader of the top-level object. Refuses a non-object top level, a key
// given twice and a known key whose value is not a boolean; the values of
// unknown keys are skipped whole, whatever they hold.
class HostConfigSax final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit HostConfigSax(HostConfig& out) : out_(out) {}

    bool null() override { return scalar(); }
    bool boolean(bool v) override {
        if (depth_ == 1 && target_ != nullptr) *target_ = v;
        return depth_ >= 1;
    }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }

    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        if (depth_ == 0) return false;
        return open();
    }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        if (depth_ != 1) return true;
        if (!seen_.insert(k).second) return false;
        target_ = field(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool* field(const std::string& k) {
        if (k == "allow_remote_control") return &out_.allow_remote_control;
        if (k == "autostart") return &out_.autostart;
        if (k == "always_reachable_for_account") return &out_.always_reachable_for_account;
        if (k == "debug_log") return &out_.debug_log;
        return nullptr;
    }

    // A non-boolean value: fine inside an ignored value or for an unknown key.
    bool scalar() const {
        if (depth_ == 0) return false;
        return depth_ > 1 || target_ == nullptr;
    }

    bool open() {
        if (depth_ == 1 && target_ != nullptr) return false;
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        return true;
    }

    HostConfig& out_;
    int depth_ = 0;
    bool* target_ = nullptr;
    std::set<std::string> seen_;
};

}  // namespace

std::string serialize_host_config(const HostConfig& config) {
    nlohmann::ordered_json j;
    j["allow_remote_control"] = config.allow_remote_control;
    j["autostart"] = config.autostart;
    j["always_reachable_for_account"] = config.always_reachable_for_account;
    j["debug_log"] = config.debug_log;
    return j.dump(2);
}

std::optional<HostConfig> parse_host_config(std::string_view bytes) {
    // The JSON library would skip a byte-order mark; the file format refuses it.
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    if (!is_valid_utf8(bytes)) return std::nullopt;
    HostConfig config;
    HostConfigSax sax(config);
    // Strict: only white space may follow the closing brace.
    if (!nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &sax, nlohmann::json::input_format_t::json,
                                   /*strict=*/true)) {
        return std::nullopt;
    }
    return config;
}

void migrate_host_json() {
    const fs::path target = policy_host_json();
    if (is_file(target)) return;
    const auto legacy = legacy_host_json();
    if (!legacy || !is_file(*legacy)) return;

    std::error_code ec;
    fs::create_directories(policy_dir(), ec);
    ec.clear();
    if (!fs::copy_file(*legacy, target, fs::copy_options::overwrite_existing, ec) || ec) return;

    fs::remove(*legacy, ec);
    ec.clear();
    const fs::path legacy_dir = legacy->parent_path();
    fs::directory_iterator it(legacy_dir, ec);
    if (!ec && it == fs::directory_iterator()) {
        fs::remove(legacy_dir, ec);
    }

    const std::string line = "  host policy: migrated " + path_utf8(*legacy) + " \u2192 " + path_utf8(target) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

fs::path host_json_path() {
    migrate_host_json();
    const fs::path policy = policy_host_json();
    if (is_file(policy)) return policy;
    if (auto dir = user_copy_dir(); dir && is_file(*dir / HOST_JSON)) return *dir / HOST_JSON;
    if (auto exe = exe_dir_opt(); exe && is_file(*exe / HOST_JSON)) return *exe / HOST_JSON;
    if (auto legacy = legacy_host_json(); legacy && is_file(*legacy)) return *legacy;
    return policy;
}

HostConfig ensure_host_config() {
    migrate_host_json();
    if (is_file(policy_host_json())) return load_host_config();
    const HostConfig defaults;
    (void)save_host_config(defaults);
    return defaults;
}

HostConfig load_host_config() { return read_host_config_file(host_json_path()).value_or(HostConfig{}); }

std::optional<HostConfig> read_host_config_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return parse_host_config(bytes);
}

Result<fs::path> save_host_config(const HostConfig& config) {
    migrate_host_json();

    const fs::path dir = policy_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return make_error("create config dir: " + ec.message());

    std::string text;
    try {
        text = serialize_host_config(config);
    } catch (const std::exception& e) {
        return make_error(std::string("serialize: ") + e.what());
    }

    const fs::path tmp = dir / HOST_JSON_TMP;
    const fs::path target = dir / HOST_JSON;
    if (auto err = write_whole(tmp, text)) return make_error("write tmp: " + *err);

    fs::rename(tmp, target, ec);
    if (ec) return make_error("rename: " + ec.message());

    // Best effort: the per-user copy never makes a save fail. It too goes
    // through a temporary file and a rename: a crash while writing it in
    // place would leave it empty, and an empty copy, read when the policy
    // file is missing, silently gives the defaults.
    if (auto user_dir = user_copy_dir()) {
        fs::create_directories(*user_dir, ec);
        const fs::path user_tmp = *user_dir / HOST_JSON_TMP;
        if (!write_whole(user_tmp, text)) fs::rename(user_tmp, *user_dir / HOST_JSON, ec);
        std::error_code ignored;
        if (is_file(user_tmp)) fs::remove(user_tmp, ignored);
    }

    if (auto legacy = legacy_host_json(); legacy && !paths_equal(*legacy, target) && is_file(*legacy)) {
        fs::remove(*legacy, ec);
    }
    return target;
}

}  // namespace vorna
