// Placeholder until the job is built: reports that it is not there yet.
#include "install/update_worker.h"

namespace vorna {
void run_update(UpdateJobArgs args) {
    JobReport r = plain_report("not built");
    r.from_update_job = true;
    args.sender.send(r);
}
Result<std::string> apply_update(const std::filesystem::path&) { return make_error("not built"); }
std::string relaunch_script_text(ProcessId, const std::filesystem::path&, const std::filesystem::path&,
                                 const std::filesystem::path&) {
    return {};
}
std::optional<std::string> agent_hash_or_legacy(std::optional<std::string> hash, const std::filesystem::path&) {
    return hash;
}
}  // namespace vorna
