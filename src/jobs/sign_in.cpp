// Placeholder until the job is built: reports that it is not there yet.
#include "jobs/sign_in.h"

namespace vorna {
void run_sign_in(JobSender sender, std::string) { sender.send(plain_report("not built")); }
}  // namespace vorna
