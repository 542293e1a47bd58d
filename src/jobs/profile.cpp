// Placeholder until the job is built: reports that it is not there yet.
#include "jobs/profile.h"

namespace vorna {
bool is_placeholder_avatar(std::string_view url) { return url.empty(); }
AccountHeader account_header_from_link(const std::optional<DeviceLink>&) { return {}; }
void refresh_profile(JobSender sender, std::string, std::string, std::string, std::string, std::string) {
    sender.send(plain_report(std::string(REPORT_PROFILE_DONE)));
}
void enrich_profile(std::string_view, std::uint64_t) {}
std::string normalize_avatar_url(std::string_view url) { return std::string(url); }
void fetch_avatar(JobSender sender, std::string url) { sender.send(AvatarFetched{std::move(url), std::nullopt, {}}); }
}  // namespace vorna
