#include "service/base_resolution.h"

#include <atomic>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "platform/http.h"
#include "platform/utf8.h"
#include "service/api.h"
#include "service/text_rules.h"
#include "store/files.h"
#include "store/log.h"
#include "store/paths.h"

#ifndef VORNA_SERVICE_BASE_URL
#define VORNA_SERVICE_BASE_URL "https://vornalink.example.com"
#endif

namespace vorna {
namespace {

using nlohmann::json;

// -1 until the environment was read; then 0 or 1.
std::atomic<int> g_dev_fallback{-1};

// Thrown inside the reader only; turned into the unreadable result.
struct Unreadable {};

bool read_bool(const json& v) {
    if (!v.is_boolean()) throw Unreadable{};
    return v.get<bool>();
}

std::optional<bool> read_opt_bool(const json& v) {
    if (v.is_null()) return std::nullopt;
    return read_bool(v);
}

std::optional<std::string> read_opt_string(const json& v) {
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) throw Unreadable{};
    return v.get<std::string>();
}

std::optional<std::uint64_t> read_opt_u64(const json& v) {
    if (v.is_null()) return std::nullopt;
    // Non-negative integers parse as unsigned; negatives, fractions,
    // exponents and values above 2^64-1 do not.
    if (!v.is_number_unsigned()) throw Unreadable{};
    return v.get<std::uint64_t>();
}

const json& field(const json& obj, const char* key) {
    static const json null_value;
    auto it = obj.find(key);
    return it == obj.end() ? null_value : *it;
}

HostPkgInfo read_host(const json& v) {
    HostPkgInfo h;
    if (v.is_object()) {
        h.available = read_opt_bool(field(v, "available"));
        h.version = read_opt_string(field(v, "version"));
        h.sha256 = read_opt_string(field(v, "sha256"));
        h.filename = read_opt_string(field(v, "filename"));
    } else if (v.is_array()) {
        if (v.size() != 4) throw Unreadable{};
        h.available = read_opt_bool(v[0]);
        h.version = read_opt_string(v[1]);
        h.sha256 = read_opt_string(v[2]);
        h.filename = read_opt_string(v[3]);
    } else {
        throw Unreadable{};
    }
    return h;
}

// Finds a key given twice among a record's own fields: the version record's
// six at the top level, and the host record's four inside `host` (its value
// in the object form, the sixth element in the array form). Keys of no
// record, and whatever the values of such keys hold, may repeat: they are
// ignored anyway.
class ListedKeyDuplicates final : public nlohmann::json_sax<json> {
public:
    bool found() const { return found_; }

    bool null() override { return value_done(); }
    bool boolean(bool) override { return value_done(); }
    bool number_integer(number_integer_t) override { return value_done(); }
    bool number_unsigned(number_unsigned_t) override { return value_done(); }
    bool number_float(number_float_t, const string_t&) override { return value_done(); }
    bool string(string_t&) override { return value_done(); }
    bool binary(binary_t&) override { return value_done(); }

    bool start_object(std::size_t) override {
        open(false);
        return true;
    }
    bool start_array(std::size_t) override {
        open(true);
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        Frame& f = frames_.back();
        f.key = k;
        if (f.role != Role::Other && is_listed(f.role, k) && !f.seen.insert(k).second) found_ = true;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Role { Version, Host, Other };
    struct Frame {
        Role role = Role::Other;
        bool array = false;
        std::size_t index = 0;  // arrays: the element that comes next
        std::string key;        // objects: the key whose value comes next
        std::set<std::string> seen;
    };

    static bool is_listed(Role role, const std::string& k) {
        if (role == Role::Version) {
            return k == "ok" || k == "available" || k == "version" || k == "sha256" || k == "bytes" || k == "host";
        }
        return k == "available" || k == "version" || k == "sha256" || k == "filename";
    }

    // The role of a value that starts now, from where it stands.
    Role child_role() const {
        if (frames_.empty()) return Role::Version;
        const Frame& parent = frames_.back();
        if (parent.role != Role::Version) return Role::Other;
        const bool host_place = parent.array ? parent.index == 5 : parent.key == "host";
        return host_place ? Role::Host : Role::Other;
    }

    void open(bool array) {
        Role role = child_role();
        if (array && role == Role::Host) role = Role::Other;  // the host's array form holds no keys
        Frame frame;
        frame.role = role;
        frame.array = array;
        frames_.push_back(std::move(frame));
    }

    bool close() {
        frames_.pop_back();
        return value_done();
    }

    bool value_done() {
        if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
        return true;
    }

    std::vector<Frame> frames_;
    bool found_ = false;
};

std::optional<HostPkgInfo> read_opt_host(const json& v) {
    if (v.is_null()) return std::nullopt;
    return read_host(v);
}

VersionInfo read_version(const json& v) {
    VersionInfo info;
    if (v.is_object()) {
        if (!v.contains("ok") || !v.contains("available")) throw Unreadable{};
        info.ok = read_bool(v["ok"]);
        info.available = read_bool(v["available"]);
        info.version = read_opt_string(field(v, "version"));
        info.sha256 = read_opt_string(field(v, "sha256"));
        info.bytes = read_opt_u64(field(v, "bytes"));
        info.host = read_opt_host(field(v, "host"));
    } else if (v.is_array()) {
        if (v.size() != 6) throw Unreadable{};
        info.ok = read_bool(v[0]);
        info.available = read_bool(v[1]);
        info.version = read_opt_string(v[2]);
        info.sha256 = read_opt_string(v[3]);
        info.bytes = read_opt_u64(v[4]);
        info.host = read_opt_host(v[5]);
    } else {
        throw Unreadable{};
    }
    return info;
}

}  // namespace

std::string_view builtin_service_base() { return VORNA_SERVICE_BASE_URL; }

bool dev_fallback_from_env() {
    const auto v = env_usable(DEV_FALLBACK_ENV);
    return v && (*v == "1" || ascii_lower(*v) == "true");
}

void set_dev_fallback_enabled(bool on) { g_dev_fallback.store(on ? 1 : 0); }

bool dev_fallback_enabled() {
    int state = g_dev_fallback.load();
    if (state < 0) {
        // The first call reads the environment; a setting made meanwhile wins.
        int unread = -1;
        const int from_env = dev_fallback_from_env() ? 1 : 0;
        state = g_dev_fallback.compare_exchange_strong(unread, from_env) ? from_env : unread;
    }
    return state == 1;
}

Result<VersionInfo> parse_version_info(std::string_view body) {
    // A field given twice is caught while parsing, as the document keeps
    // only one of the two.
    ListedKeyDuplicates duplicates;
    if (!json::sax_parse(body.begin(), body.end(), &duplicates, json::input_format_t::json, /*strict=*/true) ||
        duplicates.found()) {
        return make_error("unreadable version record");
    }
    json doc = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return make_error("unreadable version record");
    try {
        return read_version(doc);
    } catch (const Unreadable&) {
        return make_error("unreadable version record");
    }
}

bool version_info_accepted(const VersionInfo& info) { return info.ok || info.available || info.version.has_value(); }

void push_base_candidate(std::vector<std::string>& list, std::string_view text) {
    std::string base = strip_trailing_slashes(trim_white_space(text));
    if (base.empty()) return;
    for (const auto& have : list) {
        if (have == base) return;
    }
    list.push_back(std::move(base));
}

std::vector<std::string> service_base_candidates(std::string_view caller_base) {
    std::vector<std::string> list;
    for (auto name : {"TARKO_BASE_URL", "VORNA_BASE_URL", "QUORVEX_VORNA_URL"}) {
        if (auto v = env_usable(name)) push_base_candidate(list, *v);
    }
    push_base_candidate(list, caller_base);
    push_base_candidate(list, builtin_service_base());
    if (dev_fallback_enabled()) push_base_candidate(list, DEV_SERVICE_BASE);
    return list;
}

std::string local_agent_note(bool file_present, const std::optional<std::string>& digest) {
    if (!file_present) return " No TarkoAgent.exe next to this app.";
    std::string head = digest ? digest->substr(0, 8) : std::string();
    return " Local agent file present (" + head + "\u2026).";
}

std::string local_agent_note() {
    const auto path = find_install_dir() / "TarkoAgent.exe";
    if (!is_file(path)) return local_agent_note(false, std::nullopt);
    return local_agent_note(true, sha256_file_hex(path));
}

std::string resolution_failure_text(const std::vector<std::string>& tried, std::string_view note) {
    std::string tries;
    for (std::size_t i = 0; i < tried.size() && i < 4; ++i) {
        if (i) tries += " \u00B7 ";
        tries += url_without_user_info(tried[i]);
    }
    return "Cannot reach VornaLink (tried public + fallbacks). Check internet / " + std::string(builtin_service_base()) +
           " \u2014 or set TARKO_BASE_URL. Last tries: " + tries + "." + std::string(note);
}

Result<ResolvedService> resolve_service_base(ApiClient& client, std::string_view caller_base) {
    std::vector<std::string> tried;
    for (const auto& base : service_base_candidates(caller_base)) {
        // The jobs' base rule: a base with a user part, or plain http
        // beyond loopback, is never asked (its password would go on the wire
        // and a download's digest could be swapped on the way).
        if (!is_allowed_base(base)) {
            log_line(refused_base_text(base));
            continue;
        }
        for (const auto& url : agent_version_urls(base)) {
            tried.push_back(url);
            const std::string shown = url_without_user_info(url);
            auto r = client.get(url);
            if (!r) {
                log_line("api " + shown + " err " + r.error());
                continue;
            }
            if (!is_success_status(r->status)) {
                log_line("api " + shown + " HTTP " + status_text(r->status));
                continue;
            }
            if (r->body_error) continue;
            auto info = parse_version_info(r->body);
            if (!info || !version_info_accepted(*info)) continue;
            log_line("api ok " + shown);
            return ResolvedService{base, url, std::move(*info)};
        }
    }
    return make_error(resolution_failure_text(tried, local_agent_note()));
}

}  // namespace vorna
