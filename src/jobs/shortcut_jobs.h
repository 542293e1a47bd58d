// The shortcut work that waits for PowerShell, on its own threads:
// "vorna-desktop-lnk" and "vorna-startmenu-lnk" (a status note each) and
// "vorna-startup-lnk" (the Startup entry on or off; logged or silent).
#pragma once

#include "jobs/job_msg.h"

namespace vorna {

void run_shortcut_job(JobSender sender);             // Desktop shortcut, a status note
void run_start_menu_shortcut_job(JobSender sender);  // Start Menu shortcut, a status note
void run_startup_shortcut_job(bool on);              // a failure is logged
void run_startup_shortcut_quiet(bool on);            // the result is dropped

}  // namespace vorna
