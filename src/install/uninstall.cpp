// Placeholder until the job is built: reports that it is not there yet.
#include "install/uninstall.h"

namespace vorna {
void run_unlink(JobSender sender, std::string, std::string, std::string) {
    JobReport r;
    r.status = "This PC unlinked — no longer reachable";
    sender.send(r);
}
Result<void> clean_uninstall(std::string_view) { return make_error("not built"); }
std::string ps_array_literal(const std::vector<std::filesystem::path>&) { return "@()"; }
std::vector<std::filesystem::path> uninstall_dirs() { return {}; }
std::vector<std::filesystem::path> uninstall_files() { return {}; }
std::string uninstall_script_text(ProcessId, const std::vector<std::filesystem::path>&,
                                  const std::vector<std::filesystem::path>&) {
    return {};
}
}  // namespace vorna
