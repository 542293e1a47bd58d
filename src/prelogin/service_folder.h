// Operations on the host service folder shared with the streamer and the
// background host service: its log, the service-mode flag, the streamer's pid
// bookkeeping, the claim and token files, and the two path lookups they need.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace vorna {

// Appends "[unix=<seconds>.<ms>] <message>" to service.log and copies the message
// to standard error; serialised process-wide, never fails towards the caller.
void service_log(std::string_view message);

// The service.log line for a message at a time in 100-ns units since 1601:
// "[unix=<seconds with three decimals>] <message>\n"; 0.000 before 1970.
std::string service_log_line(std::string_view message, std::uint64_t filetime);

// Writes (on) or deletes (off) service_mode.flag in the host service folder,
// beside the running executable and beside the streamer executable, each
// distinct folder once. Errors are ignored.
void set_service_mode(bool on);

// The pid in agent.pid (white space around it allowed, "+" allowed), or nothing.
std::optional<ProcessId> read_agent_pid();

// Whether agent.spawn_kind says "adopted" (ASCII case ignored, white space trimmed).
bool agent_was_adopted();

// Ends the streamer named in agent.pid unless it was adopted or the pid now
// names a program that is not a streamer, and clears the pid bookkeeping.
void stop_agent();

// Delete last_claim.json / agent_auth.json in the host service folder; errors ignored.
void remove_last_claim();
void remove_agent_auth();

// Where the streamer executable lies relative to the running executable;
// exe_dir()/"VornaAgent.exe" when no candidate exists.
std::filesystem::path find_agent_exe();

// Folder of the running executable, or "." when unknown or without a parent.
std::filesystem::path exe_dir();

}  // namespace vorna
