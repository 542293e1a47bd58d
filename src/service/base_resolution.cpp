#include "service/base_resolution.h"

#include <atomic>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/env.h"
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

std::atomic<bool> g_dev_fallback{false};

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

void set_dev_fallback_enabled(bool on) { g_dev_fallback.store(on); }
bool dev_fallback_enabled() { return g_dev_fallback.load(); }

Result<VersionInfo> parse_version_info(std::string_view body) {
    // Duplicate keys are caught while parsing; the DOM would keep only one.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    json::parser_callback_t cb = [&](int, json::parse_event_t ev, json& parsed) {
        switch (ev) {
            case json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case json::parse_event_t::key:
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
                    duplicate = true;
                }
                break;
            default: break;
        }
        return true;
    };
    json doc = json::parse(body.begin(), body.end(), cb, /*allow_exceptions=*/false);
    if (doc.is_discarded() || duplicate) return make_error("unreadable version record");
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
        tries += tried[i];
    }
    return "Cannot reach VornaLink (tried public + fallbacks). Check internet / " + std::string(builtin_service_base()) +
           " \u2014 or set TARKO_BASE_URL. Last tries: " + tries + "." + std::string(note);
}

Result<ResolvedService> resolve_service_base(ApiClient& client, std::string_view caller_base) {
    std::vector<std::string> tried;
    for (const auto& base : service_base_candidates(caller_base)) {
        for (const auto& url : agent_version_urls(base)) {
            tried.push_back(url);
            auto r = client.get(url);
            if (!r) {
                log_line("api " + url + " err " + r.error());
                continue;
            }
            if (!is_success_status(r->status)) {
                log_line("api " + url + " HTTP " + status_text(r->status));
                continue;
            }
            if (r->body_error) continue;
            auto info = parse_version_info(r->body);
            if (!info || !version_info_accepted(*info)) continue;
            log_line("api ok " + url);
            return ResolvedService{base, url, std::move(*info)};
        }
    }
    return make_error(resolution_failure_text(tried, local_agent_note()));
}

}  // namespace vorna
