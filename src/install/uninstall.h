// Taking the PC away from the account and the program away from the PC:
// the unlink job on "vorna-unlink" (revoke at the service, stop the
// streamer and the input helper) and the clean uninstall on the main thread
// (revoke, stop everything, delete what can go at once, and leave the rest to
// a clean-up script that waits for this process to end).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/job_msg.h"
#include "platform/process.h"
#include "platform/result.h"

namespace vorna {

// Sends one JobReport: empty text, status "This PC unlinked — no longer reachable".
void run_unlink(JobSender sender, std::string device_id, std::string device_secret, std::string base);

// The whole uninstall; on success the process ends 450 ms later. Errors:
// "write uninstall script: {}" and "uninstall cleanup spawn: {}".
Result<void> clean_uninstall(std::string_view base);

// "@(" the items single-quoted through ps_quote, joined with "," ")".
std::string ps_array_literal(const std::vector<std::filesystem::path>& items);

// The folder and file lists of the clean-up script, sorted and de-duplicated.
std::vector<std::filesystem::path> uninstall_dirs();
std::vector<std::filesystem::path> uninstall_files();

// The clean-up script's text.
std::string uninstall_script_text(ProcessId pid, const std::vector<std::filesystem::path>& dirs,
                                  const std::vector<std::filesystem::path>& files);

}  // namespace vorna
