// Placeholder until the job is built: reports that it is not there yet.
#include "jobs/shortcut_jobs.h"

namespace vorna {
void run_shortcut_job(JobSender sender) { sender.send(status_note("not built")); }
void run_start_menu_shortcut_job(JobSender sender) { sender.send(status_note("not built")); }
void run_startup_shortcut_job(bool) {}
void run_startup_shortcut_quiet(bool) {}
}  // namespace vorna
