// Finding a service base that answers: the candidate list (environment
// overrides, the window's base, the built-in base and, while the development
// fallback is on, the loopback development base), the version record and
// the probe that takes the first usable record. Runs on the caller's job
// thread; nothing survives a call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "service/http_client.h"

namespace vorna {

// The loopback development base, a candidate only while the development
// fallback is switched on.
inline constexpr std::string_view DEV_SERVICE_BASE = "http://127.0.0.1:8085";

// The built-in https base of the service (a build setting).
std::string_view builtin_service_base();

// The development fallback: off unless a developer turns it on with the
// environment variable VORNA_DEV_FALLBACK set to "1" or "true" (any ASCII
// letter case), read once, on the first dev_fallback_enabled() call of the
// process. Consulted by the base resolution and the profile calls.
inline constexpr std::string_view DEV_FALLBACK_ENV = "VORNA_DEV_FALLBACK";

// Whether the environment asks for the development fallback now.
bool dev_fallback_from_env();

// Overrides the setting for the rest of the process (tests, start-up code).
void set_dev_fallback_enabled(bool on);
bool dev_fallback_enabled();

// The published build of this program.
struct HostPkgInfo {
    std::optional<bool> available;
    std::optional<std::string> version;
    std::optional<std::string> sha256;
    std::optional<std::string> filename;
};

// The version record of the version endpoints.
struct VersionInfo {
    bool ok = false;
    bool available = false;
    std::optional<std::string> version;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> bytes;
    std::optional<HostPkgInfo> host;
};

struct ResolvedService {
    std::string base;  // the candidate that answered, as in the candidate list
    std::string url;   // the version URL that answered
    VersionInfo info;
};

// Reads a version record strictly: an object (or an array of the values in
// field order) with `ok` and `available` booleans; optional fields absent or
// null; any wrong type, a key given twice, a short array or anything but
// white space after the value makes it unreadable.
Result<VersionInfo> parse_version_info(std::string_view body);

// Whether a readable record is accepted: `ok` or `available` true, or a
// `version` present (even empty).
bool version_info_accepted(const VersionInfo& info);

// Adds a candidate: trimmed of white space, every trailing '/' removed; an
// empty result or an exact duplicate adds nothing.
void push_base_candidate(std::vector<std::string>& list, std::string_view text);

// TARKO_BASE_URL, VORNA_BASE_URL, QUORVEX_VORNA_URL (each when usable), the
// caller's base, the built-in base, and the development base while the
// development fallback is on.
std::vector<std::string> service_base_candidates(std::string_view caller_base);

// The note that ends the failure text: " Local agent file present ({}…)."
// with the first 8 characters of the file's digest (nothing when it could
// not be read), or " No TarkoAgent.exe next to this app.".
std::string local_agent_note(bool file_present, const std::optional<std::string>& digest);
// The same for the TarkoAgent.exe in the install folder.
std::string local_agent_note();

// The error text when nothing answered: the built-in base, the first four
// tried URLs joined with " · " (a user part masked), and the note.
std::string resolution_failure_text(const std::vector<std::string>& tried, std::string_view note);

// Probes every candidate's version URLs in order and returns the first
// accepted record. A candidate the base rule refuses (is_allowed_base) is
// logged once with refused_base_text and never asked. Logs "api {} err {}",
// "api {} HTTP {}" and "api ok {}", each URL with a user part masked.
Result<ResolvedService> resolve_service_base(ApiClient& client, std::string_view caller_base);

}  // namespace vorna
