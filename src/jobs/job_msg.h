// JobMsg: the one message type that job threads send to the window, and the
// job channel that carries it.
//
// Threads: job threads build and send these values through their own clone
// of the sending end; the main thread alone receives them (the job pump) and
// applies them to HostApp. No value refers to anything a job shares with the
// window: every field is an owned copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "jobs/channel.h"

namespace vorna {

// One viewer of the live session.
struct ViewerInfo {
    std::string user_id;              // the viewer's account id; never empty
    std::string username = "Viewer";  // display name exactly as sent ("" stays "")
    std::string avatar_url;           // empty when the service sent none

    bool operator==(const ViewerInfo&) const = default;
};

// The kind words of JobStarted.
inline constexpr std::string_view JOB_KIND_CHECK = "check";
inline constexpr std::string_view JOB_KIND_APPLY = "apply";
inline constexpr std::string_view JOB_KIND_GO_LIVE = "go-live";
inline constexpr std::string_view JOB_KIND_SIGN_IN = "sign-in";
inline constexpr std::string_view JOB_KIND_END_SESSION = "end-session";

// The two keys a JobReport's text may hold instead of a detail text.
inline constexpr std::string_view REPORT_STATUS_NOTE = "status-note";
inline constexpr std::string_view REPORT_PROFILE_DONE = "profile-done";

// A worker job has been started; sent by its starter on the main thread
// before the thread starts.
struct JobStarted {
    std::string kind;  // one of the JOB_KIND_ words

    bool operator==(const JobStarted&) const = default;
};

// A job's closing report, or a status note.
struct JobReport {
    // Detail text for the phase line ("ok" and "" clear it), or one of the
    // keys REPORT_STATUS_NOTE and REPORT_PROFILE_DONE.
    std::string text;
    std::optional<std::string> status;  // when present: the new status line
    std::optional<std::string> base;    // when present: the service base that answered
    bool update_available = false;      // the update job found a newer build
    bool from_update_job = false;       // true on every report of the update job, on no other
    bool check_passed = false;          // with from_update_job: the version check succeeded

    bool operator==(const JobReport&) const = default;
};

// The avatar download for `url` finished; no bytes after a failure.
struct AvatarFetched {
    std::string url;
    std::optional<std::vector<std::uint8_t>> bytes;

    bool operator==(const AvatarFetched&) const = default;
};

// The state of the live session.
struct SessionStats {
    std::string code;
    std::string viewer_url;
    std::vector<ViewerInfo> viewers;
    std::uint32_t current = 0;
    std::uint32_t total = 0;
    std::uint32_t peak = 0;
    bool live = false;

    bool operator==(const SessionStats&) const = default;
};

// Outcome of removing a viewer.
struct KickResult {
    std::string text;
    std::string user_id;  // the removed viewer; empty on failure
    bool ok = false;

    bool operator==(const KickResult&) const = default;
};

// Outcome of minting an invite link.
struct InviteResult {
    std::string url;
    std::string text;
    bool ok = false;

    bool operator==(const InviteResult&) const = default;
};

using JobMsg = std::variant<JobStarted, JobReport, AvatarFetched, SessionStats, KickResult, InviteResult>;

using JobSender = Sender<JobMsg>;
using JobReceiver = Receiver<JobMsg>;

// A new job channel: the sending end for HostApp's job_tx (clone it for
// every job) and the receiving end for its job_rx.
inline std::pair<JobSender, JobReceiver> make_job_channel() { return make_channel<JobMsg>(); }

// A status note: only its status counts; it never ends the busy state.
inline JobReport status_note(std::string status) {
    JobReport r;
    r.text = std::string(REPORT_STATUS_NOTE);
    r.status = std::move(status);
    return r;
}

// A plain report with a detail text, no status, no base and all flags false.
inline JobReport plain_report(std::string text) {
    JobReport r;
    r.text = std::move(text);
    return r;
}

// Whether the report closes a job, so that the window releases its busy
// state and worker_running: every report except a status note, the profile
// job's "profile-done", and an empty report (empty text, no status, not from
// the update job).
inline bool is_closing_report(const JobReport& r) {
    if (r.text == REPORT_STATUS_NOTE || r.text == REPORT_PROFILE_DONE) return false;
    if (r.text.empty() && !r.status.has_value() && !r.from_update_job) return false;
    return true;
}

}  // namespace vorna
