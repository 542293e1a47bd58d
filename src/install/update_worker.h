// The update job on "vorna-update": the two check modes report the version
// check; the apply mode downloads, verifies (SHA-256) and swaps in the
// streamer and this program, the latter through a relaunch script that
// waits for this process to end.
//
// Downloads stream to disk (hashed as they arrive, never held whole in
// memory) and are taken only over https or from a loopback address. An
// executable is always replaced through a temporary file and a rename, here
// and in the relaunch script, which keeps the staged build when its copy
// failed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "jobs/job_msg.h"
#include "platform/process.h"
#include "platform/result.h"

namespace vorna {

enum class UpdateMode : int {
    UserCheck = 0,  // a check asked for by the user
    AutoCheck = 1,  // an automatic check
    Apply = 2,      // download and install
};

struct UpdateJobArgs {
    JobSender sender;
    std::string base;  // the window's base at the start
    bool from_update_job = true;
    UpdateMode mode = UpdateMode::UserCheck;
};

// The thread body; sends exactly one JobReport with from_update_job set.
void run_update(UpdateJobArgs args);

// Schedules the self-replace: writes and starts the relaunch script, starts
// the delayed exit and returns "Installing… VornaLink will reopen". Errors:
// "current_exe: {}", "no parent dir for VornaLink", "spawn updater: {}".
Result<std::string> apply_update(const std::filesystem::path& staged);

// The relaunch script's text for this process id and the three paths.
std::string relaunch_script_text(ProcessId pid, const std::filesystem::path& staged,
                                 const std::filesystem::path& target, const std::filesystem::path& installed);

// The given hash, else the SHA-256 of folder/TarkoAgent.exe (nothing when unreadable).
std::optional<std::string> agent_hash_or_legacy(std::optional<std::string> hash, const std::filesystem::path& folder);

}  // namespace vorna
