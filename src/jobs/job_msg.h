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

#include "image/avatar_image.h"
#include "jobs/channel.h"

namespace vorna {

// One viewer of the live session.
struct ViewerInfo {
    std::string user_id;              // the viewer's account id; never empty
    std::string username = "Viewer";  // display name exactly as sent ("" stays "")
    std::string avatar_url;           // empty when the service sent none

    bool operator==(const ViewerInfo&) const = default;
};

// Which job a message comes from, and what it was started for. The starter
// on the main thread tags the job's sender; every message sent through it
// carries the tag, so the window can tell a late or foreign message from the
// one it waits for. A zero field means "not tagged".
struct JobTag {
    std::uint64_t job = 0;      // the job's identifier, unique in the process
    std::uint64_t session = 0;  // the live-session generation the job was started for
    std::uint64_t link = 0;     // the device-link generation (see store/device_link.h)

    bool operator==(const JobTag&) const = default;
};

// What joins the parts of a report's text: " · ".
inline constexpr std::string_view REPORT_DOT = " \u00B7 ";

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

    JobTag tag{};  // stamped by a tagged sender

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

    JobTag tag{};  // stamped by a tagged sender

    bool operator==(const JobReport&) const = default;
};

// A downloaded avatar after the job decoded it: the size of the body and the
// image fitted into 128 × 128, or no image when the body did not decode.
struct DecodedAvatar {
    std::size_t byte_count = 0;
    std::optional<RgbaImage> image;

    bool operator==(const DecodedAvatar&) const = default;
};

// The avatar download for `url` finished; no download after a failure.
struct AvatarFetched {
    std::string url;
    std::optional<DecodedAvatar> download;

    JobTag tag{};  // stamped by a tagged sender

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

    JobTag tag{};  // stamped by a tagged sender

    bool operator==(const SessionStats&) const = default;
};

// Outcome of removing a viewer.
struct KickResult {
    std::string text;
    std::string user_id;  // the removed viewer; empty on failure
    bool ok = false;

    JobTag tag{};  // stamped by a tagged sender

    bool operator==(const KickResult&) const = default;
};

// Outcome of minting an invite link.
struct InviteResult {
    std::string url;
    std::string text;
    bool ok = false;

    JobTag tag{};  // stamped by a tagged sender

    bool operator==(const InviteResult&) const = default;
};

// The sign-in job could not open its pairing page in the browser: the
// page's address, for the window's "Copy sign-in link". It is a credential
// (whoever confirms the page links this PC to their account): the window
// keeps it in memory only while that pairing waits, puts it on the
// clipboard only when asked, and nothing logs it.
struct SignInPage {
    std::string url;

    JobTag tag{};  // stamped by a tagged sender

    bool operator==(const SignInPage&) const = default;
};

// A session-status poll got no accepted answer. It carries nothing of the
// reply, only whether the service answered at all.
struct SessionStatsFailed {
    // The service replied and refused (an error status under 500, or JSON
    // whose `ok` is not true). False: no answer from it (no connection, a
    // time-out, a cut-off reply, a status of 500 or more, a body that is not
    // JSON, a base that may not be asked).
    bool service_answered = false;

    JobTag tag{};  // stamped by a tagged sender

    bool operator==(const SessionStatsFailed&) const = default;
};

using JobMsg = std::variant<JobStarted, JobReport, AvatarFetched, SessionStats, KickResult, InviteResult, SignInPage,
                            SessionStatsFailed>;

// The tag of any message.
inline const JobTag& tag_of(const JobMsg& msg) {
    return std::visit([](const auto& m) -> const JobTag& { return m.tag; }, msg);
}

// A sending end of the job channel with the tag of the job that holds it.
// Copies and clones share the channel and keep the tag; tagged() gives a
// clone for a new job. A sender whose tag is all zero leaves the tags of the
// messages it sends as they are.
class JobSender {
public:
    JobSender() = default;
    explicit JobSender(Sender<JobMsg> tx, JobTag tag = {}) : tx_(std::move(tx)), tag_(tag) {}

    JobSender clone() const { return JobSender(tx_.clone(), tag_); }
    JobSender tagged(JobTag tag) const { return JobSender(tx_.clone(), tag); }
    const JobTag& tag() const { return tag_; }

    // Queues the message stamped with this sender's tag; false when the
    // window is gone (the message is dropped).
    bool send(JobMsg msg) const {
        if (tag_ != JobTag{}) std::visit([this](auto& m) { m.tag = tag_; }, msg);
        return tx_.send(std::move(msg));
    }
    bool connected() const { return tx_.connected(); }

private:
    Sender<JobMsg> tx_;
    JobTag tag_;
};

using JobReceiver = Receiver<JobMsg>;

// A new job channel: the sending end for HostApp's job_tx (clone it for
// every job) and the receiving end for its job_rx.
inline std::pair<JobSender, JobReceiver> make_job_channel() {
    auto [tx, rx] = make_channel<JobMsg>();
    return {JobSender(std::move(tx)), std::move(rx)};
}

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
