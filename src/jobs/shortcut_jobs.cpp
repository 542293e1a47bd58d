#include "jobs/shortcut_jobs.h"

#include "procs/powershell.h"
#include "store/log.h"

namespace vorna {
namespace {

// The Desktop and Start Menu jobs: the outcome as a status note.
void report_shortcut(const JobSender& sender, bool desktop, bool start_menu) {
    auto made = ensure_app_shortcut(desktop, start_menu);
    sender.send(status_note(made ? *made : "Shortcut failed: " + made.error()));
}

}  // namespace

void run_shortcut_job(JobSender sender) { report_shortcut(sender, true, false); }

void run_start_menu_shortcut_job(JobSender sender) { report_shortcut(sender, false, true); }

void run_startup_shortcut_job(bool on) {
    if (auto done = set_autostart(on); !done) log_line("startup shortcut: " + done.error());
}

void run_startup_shortcut_quiet(bool on) { (void)set_autostart(on); }

}  // namespace vorna
