// Taking the PC away from the account and the program away from the PC:
// the unlink job on "vorna-unlink" (revoke at the service, stop the
// streamer and the input helper) and the clean uninstall on the main thread
// (revoke, stop everything, delete what can go at once, and leave the rest to
// a clean-up script that waits for this process to end).
//
// The uninstall deletes whole folders only where the program owns them (see
// is_owned_folder) and never follows a link or junction out of them; from a
// folder that fell back to another place (the executable's own folder) it
// deletes only the files the program wrote there, by name. It also takes
// away the Startup entry and the device's credentials in the host service
// folder. Every tool is run from the system folder by its full path.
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
// The revoke goes only to an allowed base (jobs/bases.h); a refused one is
// logged and skipped, and the stop and the report follow all the same.
void run_unlink(JobSender sender, std::string device_id, std::string device_secret, std::string base);

// The entry of the "vorna-unlink" thread: run_unlink with the thread's owned inputs.
void unlink_thread_main(JobSender sender, std::string device_id, std::string device_secret, std::string base);

// The whole uninstall; on success the process ends 450 ms later. The revoke
// goes to the stored link's base (the given one when the link has none or
// an empty one) and only when that base is allowed. Errors:
// "write uninstall script: {}" and "uninstall cleanup spawn: {}".
Result<void> clean_uninstall(std::string_view base);

// "@(" the items single-quoted through ps_quote, joined with "," ")".
std::string ps_array_literal(const std::vector<std::filesystem::path>& items);

// Whether the uninstall may delete the folder with everything in it: an
// absolute path whose last components are Quorvex\VornaLink or
// Quorvex\VornaHost, or whose last component is VornaLink-data or one of the
// token folders QuorvexVornaLink and QuorvexTarko (ASCII case ignored).
bool is_owned_folder(const std::filesystem::path& folder);

// The folder and file lists of the clean-up script, sorted and de-duplicated:
// the owned ones of the data folder, the policy folder and the two token
// folders under LOCALAPPDATA; the running executable, the data folder's
// executables, the program's copies in Downloads and on the Desktop, and the
// program's own files in a data or policy folder that is not owned.
std::vector<std::filesystem::path> uninstall_dirs();
std::vector<std::filesystem::path> uninstall_files();

// The clean-up script's text.
std::string uninstall_script_text(ProcessId pid, const std::vector<std::filesystem::path>& dirs,
                                  const std::vector<std::filesystem::path>& files);

}  // namespace vorna
