// Placeholder until the job is built: reports that it is not there yet.
#include "jobs/agent_watch.h"

#include <chrono>
#include <thread>

namespace vorna {
bool is_streamer_image_name(std::string_view) { return false; }
bool agent_probe() { return false; }
void agent_watch_loop() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(2));
}
std::optional<SessionStats> parse_session_stats(const nlohmann::json&) { return std::nullopt; }
void poll_session_status(JobSender, std::string, std::string, std::string) {}
}  // namespace vorna
