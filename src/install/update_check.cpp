/*
 * Decides whether an update is available and builds the text shown for it. check_for_update makes
 * an HTTP client, resolves the service base, hashes the running executable and the first streamer
 * found on disk, and passes all of it to evaluate_version_info. When the service publishes a host
 * package with a well-formed SHA-256, builds are compared by digest; otherwise they are compared
 * by version number through is_newer_version and parse_version_triple. A manual check sets a title
 * on its result; an automatic one sets none except on failure.
 */
#include "install/update_check.h"

#include <filesystem>
#include <vector>

#include "platform/utf8.h"
#include "platform/env.h"
#include "platform/system.h"
#include "procs/system_tools.h"
#include "service/api.h"
#include "service/text_rules.h"
#include "store/files.h"
#include "store/paths.h"
#include "store/version.h"

namespace vorna {
namespace {

constexpr const char* kTitleFailed = "Could not check for updates";
constexpr const char* kTitleOutdated = "Update available";
constexpr const char* kTitleCurrent = "Up to date";

// A published version (trimmed) that is present, not blank and newer.
std::optional<std::string> newer_published(const std::optional<std::string>& version) {
    if (!version) return std::nullopt;
    std::string t(trim_white_space(*version));
    if (t.empty() || !is_newer_version(t)) return std::nullopt;
    return t;
}

// Every failure carries the failed title, automatic checks included.
CheckResult failed(std::string text) {
    CheckResult r;
    r.text = std::move(text);
    r.title = kTitleFailed;
    return r;
}

}  // namespace

std::array<std::uint64_t, 3> parse_version_triple(std::string_view text) {
    std::string_view t = trim_white_space(text);
    while (!t.empty() && t.front() == 'v') t.remove_prefix(1);
    t = t.substr(0, t.find_first_of(" +-"));
    t = trim_white_space(t);
    std::array<std::uint64_t, 3> out{0, 0, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = t.find('.');
        std::string_view part = t.substr(0, dot);
        std::uint64_t v = 0;
        bool good = !part.empty();
        for (char c : part) {
            if (c < '0' || c > '9') {
                good = false;
                break;
            }
            const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
            // v*10+d must stay within UINT64_MAX, so the check is done before multiplying.
            if (v > (UINT64_MAX - d) / 10) {
                good = false;
                break;
            }
            v = v * 10 + d;
        }
        out[i] = good ? v : 0;
        if (dot == std::string_view::npos) break;
        t.remove_prefix(dot + 1);
    }
    return out;
}

// True only for exactly 64 hex digits; either letter case is accepted.
bool is_hex_digest(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

bool is_newer_version(std::string_view published) {
    const std::string_view own = APP_VERSION;
    const std::string_view t = trim_white_space(published);
    // Text equal to our version, or our version followed by a space or newline (as in "1.4.0
    // (build 7)"), is never newer.
    if (t == own) return false;
    if (t.size() > own.size() && t.substr(0, own.size()) == own && (t[own.size()] == ' ' || t[own.size()] == '\n')) {
        return false;
    }
    // The arrays compare element by element, so "1.10.0" beats "1.9.9" numerically.
    return parse_version_triple(published) > parse_version_triple(own);
}

// Searches the data folder, the executable's folder, the install folder and
// ProgramData\Quorvex\VornaLink, in that order. The first existing candidate name wins, and the
// result is empty if none exists or hashing fails.
std::string local_streamer_digest() {
    std::vector<std::filesystem::path> folders{data_dir()};
    if (auto exe = exe_dir_opt()) folders.push_back(*exe);
    folders.push_back(find_install_dir());
    if (auto pd = env_usable("ProgramData")) folders.push_back(std::filesystem::path(*pd) / "Quorvex" / "VornaLink");
    for (const auto& folder : folders) {
        for (auto name : AGENT_EXE_CANDIDATES) {
            const auto path = folder / u8path(name);
            if (is_file(path)) return sha256_file_hex(path).value_or("");
        }
    }
    return {};
}

CheckResult evaluate_version_info(const ResolvedService& resolved, std::string_view local_digest,
                                  std::string_view own_digest, bool automatic) {
    const VersionInfo& info = resolved.info;
    const std::string own(APP_VERSION);
    bool outdated = false;
    std::string detail;

    // With no host package, only the service's general version is compared.
    if (!info.host) {
        if (auto v = newer_published(info.version)) {
            outdated = true;
            detail = " \u00B7 server v" + *v + " \u00B7 this app v" + own;
        }
    } else {
        const HostPkgInfo& host = *info.host;
        const std::string h = ascii_lower(trim_white_space(host.sha256.value_or("")));
        const std::string o = ascii_lower(own_digest);
        const std::string_view ht = trim_white_space(h);
        const std::string_view ot = trim_white_space(o);
        // With both digests well-formed, any difference counts as outdated, even when the server's
        // version number is lower.
        if (is_hex_digest(ht) && is_hex_digest(ot)) {
            if (h != o) {
                outdated = true;
                std::string hv(trim_white_space(host.version.value_or("")));
                // An absent version shows as "?"; a present but blank one shows empty.
                if (!host.version) hv = "?";
                detail = " \u00B7 server has a different VornaLink build (server v" + hv + " \u00B7 this app v" + own + ")";
            }
        } else if (auto v = newer_published(host.version)) {
            outdated = true;
            detail = " \u00B7 server v" + *v + " \u00B7 this app v" + own;
        }
    }

    CheckResult r;
    r.base = resolved.base;
    r.check_passed = true;
    if (outdated) {
        r.outdated = true;
        r.text = "Update available" + detail + " \u00B7 " + resolved.base;
        if (!automatic) r.title = kTitleOutdated;
        return r;
    }

    // The streamer note appears only when the app is up to date and the service reports the
    // streamer as available. No local streamer reads "installs when you host", and a missing
    // published digest adds nothing.
    std::string streamer;
    if (info.ok && info.available) {
        const std::string published = info.sha256.value_or("");
        if (local_digest.empty()) {
            streamer = " \u00B7 streamer installs when you host";
        } else if (!published.empty()) {
            streamer = published == local_digest ? " \u00B7 agent v" + info.version.value_or("?")
                                                 : " \u00B7 streamer will refresh when you host";
        }
    }
    r.text = "Up to date \u00B7 v" + own + streamer + " \u00B7 " + resolved.base;
    if (!automatic) r.title = kTitleCurrent;
    return r;
}

CheckResult check_for_update(std::string_view base, bool automatic) {
    auto client = make_http_client(TIMEOUT_VERSION_CHECK_S);
    if (!client) return failed(client.error());
    auto resolved = resolve_service_base(*client, base);
    if (!resolved) return failed(automatic ? "Auto-check: " + resolved.error() : resolved.error());

    std::string own_digest;
    // An empty own digest fails is_hex_digest, so the comparison falls back to version numbers.
    if (auto exe = current_exe_path()) own_digest = sha256_file_hex(*exe).value_or("");
    return evaluate_version_info(*resolved, local_streamer_digest(), own_digest, automatic);
}

}  // namespace vorna
