// Following the streamer and the live session: the agent watch (a process
// snapshot every 2 s into agent_running, on "vorna-agent-watch") and the
// session-status poll (viewers and counts, on "vorna-stats").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "jobs/job_msg.h"
#include "platform/process.h"

namespace vorna {

// The streamer name test: the ASCII-lower-cased image name contains
// "vornaagent", "tarkoagent" or "tarko-agent" and none of "host", "input"
// and "vornalink".
bool is_streamer_image_name(std::string_view image_name);

// Whether a process snapshot holds this window's streamer: a process that
// passes the name test and runs on this desktop as this user
// (in_own_session: on POSIX also from `own_folder`, the data folder).
// Another person's streamer on the same PC, or another program's, is not it.
bool streamer_in_snapshot(const std::vector<ProcessEntry>& snapshot, const std::filesystem::path& own_folder);

// One probe: takes a process snapshot, stores whether this window's streamer
// runs in agent_running, counts the probe in agent_probes(), logs
// "agent_probe running={} took_us={}" while the log is on, and returns the
// answer.
bool agent_probe();

// Logs "agent watch thread started", then probes at once and every 2 s, forever.
[[noreturn]] void agent_watch_loop();

// The SessionStats of a session-status reply, or nothing when its `ok` is
// not true (or it is not an object).
std::optional<SessionStats> parse_session_stats(const nlohmann::json& reply);

// One request; sends SessionStats for an accepted reply, else
// SessionStatsFailed, which says only whether the service answered.
void poll_session_status(JobSender sender, std::string base, std::string device_id, std::string device_secret);

}  // namespace vorna
