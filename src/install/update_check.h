// The version check: finds a service base that answers, compares the
// published build of this program with the running executable (by SHA-256
// when both digests are usable, else by version) and, when current, the
// published streamer digest with the streamer file on this PC. Runs on the
// update job's thread; writes nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/base_resolution.h"

namespace vorna {

struct CheckResult {
    std::string text;                  // detail line: the outcome with the base, or an error text
    std::optional<std::string> title;  // "Up to date", "Update available", "Could not check for updates"
    std::optional<std::string> base;   // the base that answered; empty when the check failed
    bool outdated = false;
    bool check_passed = false;
};

// Never fails: every failure is a result with check_passed false. An
// automatic check leaves the title empty for the two outcomes that passed
// and prefixes a resolution failure with "Auto-check: ".
CheckResult check_for_update(std::string_view base, bool automatic);

// The comparison of steps after the resolution, for a record already read:
// `local_streamer_digest` and `own_digest` are empty when unknown.
CheckResult evaluate_version_info(const ResolvedService& resolved, std::string_view local_streamer_digest,
                                  std::string_view own_digest, bool automatic);

// A published digest in the form an update trusts: 64 hex digits, either case.
bool is_hex_digest(std::string_view s);

// Whether the published version is newer than this program's version.
bool is_newer_version(std::string_view published);

// Major, minor and patch of a version text; unreadable parts count as 0.
std::array<std::uint64_t, 3> parse_version_triple(std::string_view text);

// SHA-256 of the first streamer file found on this PC (data folder, exe
// folder, install folder, ProgramData\Quorvex\VornaLink; each in the order
// of the streamer file names), or empty.
std::string local_streamer_digest();

}  // namespace vorna
