// HostApp's construction values and its three rules.
#include "bin/app/host_app.h"

#include "jobs/threads.h"
#include "platform/utf8.h"

namespace vorna {
namespace {

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes one UTF-8 sequence at `i`; nothing for an ill-formed one.
std::optional<char32_t> decode_at(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return std::nullopt;
    }
    if (i + len > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    i += len;
    return cp;
}

}  // namespace

Instant instant_minus(Instant now, Clock::duration back) {
    if (back <= Clock::duration::zero()) return now;
    if (now.time_since_epoch() < back) return now;
    return now - back;
}

bool is_blank(std::string_view text) {
    // Ill-formed bytes are never white space; checking first keeps overlong
    // forms of a blank from passing as one.
    if (!is_valid_utf8(text)) return false;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto cp = decode_at(text, i);
        if (!cp || !is_white_space(*cp)) return false;
    }
    return true;
}

HostApp::HostApp() : HostApp(Clock::now()) {}

HostApp::HostApp(Instant now) : HostApp(JobSender{}, JobReceiver{}, now) {
    auto [tx, rx] = make_job_channel();
    job_tx = std::move(tx);
    job_rx = std::move(rx);
}

HostApp::HostApp(JobSender tx, JobReceiver rx, Instant now) : job_tx(std::move(tx)), job_rx(std::move(rx)), started_at(now) {
    AppSeams seams = AppSeams::system();
    clock = std::move(seams.clock);
    jobs = std::move(seams.jobs);
}

HostApp::HostApp(AppSeams seams) : HostApp(seams.clock ? seams.clock->now() : Clock::now()) {
    if (seams.clock) clock = std::move(seams.clock);
    if (seams.jobs) jobs = std::move(seams.jobs);
}

bool HostApp::is_session_suspected() const {
    if (session_hosting) return true;
    if (stay_offline) return false;
    return agent_seen() || !is_blank(active_code) || !is_blank(viewer_url);
}

void HostApp::clear_live_session() {
    session_hosting = false;
    streamer_missing_since.reset();
    active_code.clear();
    viewer_url.clear();
    viewers.clear();
    current_viewers = 0;
    link_copied_until.reset();
    set_agent_running(false);
    ++session_generation;
}

void HostApp::release_busy() {
    busy = false;
    busy_since.reset();
    worker_job = 0;
    release_worker();
}

}  // namespace vorna
