// The host settings and their file, host.json in the machine-wide policy
// folder. The streamer reads the same file, so the window's choices reach it.
// Nothing is cached: every load reads the file anew. Called on the main
// thread; other processes may read the file at any time, which is why a save
// goes through host.json.tmp and a rename.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorna {

namespace fs = std::filesystem;

// The four settings; the field order is also the key order in the file.
struct HostConfig {
    bool allow_remote_control = false;
    bool autostart = true;
    bool always_reachable_for_account = false;
    bool debug_log = false;

    bool operator==(const HostConfig&) const = default;
};

// The file's exact text: two-blank indent, keys in field order, single line
// feeds, no line feed after the closing brace.
std::string serialize_host_config(const HostConfig& config);

// Applies the strict reading rules to the file's bytes. Nothing when the file
// is unusable: a byte-order mark, invalid UTF-8, a top level that is not an
// object, a key given twice, a known key whose value is not true or false,
// or text after the closing brace. Unknown keys are ignored; missing keys
// take their defaults.
std::optional<HostConfig> parse_host_config(std::string_view bytes);

// Moves a legacy host.json into the policy folder when the policy folder has
// none, removing the legacy file (and its folder when left empty) and
// printing one line to standard error. Never fails.
void migrate_host_json();

// After the migration: the first existing of policy folder\host.json,
// the per-user copy, exe dir\host.json and legacy policy folder\host.json;
// policy folder\host.json when none exists.
fs::path host_json_path();

// Start-up: the policy file's settings, or the defaults written out (the
// per-user copy is not consulted; a failed save is silently ignored).
HostConfig ensure_host_config();

// The settings of host_json_path(), or the defaults when it is unusable.
HostConfig load_host_config();

// Reads and parses a file; nothing when it cannot be read or is unusable.
std::optional<HostConfig> read_host_config_file(const fs::path& path);

// Writes policy folder\host.json through host.json.tmp and a rename, then the
// best-effort per-user copy, and deletes a legacy file. Answers the saved path.
Result<fs::path> save_host_config(const HostConfig& config);

}  // namespace vorna
