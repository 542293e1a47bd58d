// Placeholder until the job is built: reports that it is not there yet.
#include "jobs/invites.h"

namespace vorna {
void run_mint_invite(JobSender sender, std::string, std::string, std::string) {
    sender.send(InviteResult{"", "not built", false, {}});
}
void run_kick_viewer(JobSender sender, std::string, std::string, std::string, std::string, std::string) {
    sender.send(KickResult{"not built", "", false, {}});
}
std::int64_t invite_minutes(const nlohmann::json&) { return 30; }
void clear_invite(std::uint64_t) {}
}  // namespace vorna
