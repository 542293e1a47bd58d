// Placeholder until the job is built: reports that it is not there yet.
#include "jobs/hosting.h"

namespace vorna {
void run_make_reachable(JobSender sender, std::string, bool) { sender.send(plain_report("not built")); }
void run_end_session(JobSender sender, std::string) { sender.send(plain_report("not built")); }
void kill_leftover_agents() {}
void stop_unlinked_agent() {}
}  // namespace vorna
