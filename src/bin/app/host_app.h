// HostApp: the window's application state, and the three small rules that
// several parts of the window apply to it.
//
// Threads: main thread only. The GUI toolkit owns the record as its
// application object for the life of the window; job threads never see it
// (they get owned copies and report through the job channel). Of the values
// the rules work with, only agent_running is also written by another thread
// (the agent watch); worker_running is written by the main thread alone.
//
// The record builds without the GUI: textures and the single-instance
// listener are held as opaque owners that the window layer fills in.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bin/app/link_cache.h"
#include "bin/app/seams.h"
#include "jobs/job_msg.h"
#include "store/host_config.h"

namespace vorna {

// `now` minus `back`, or `now` itself when the monotonic clock started less
// than `back` ago and cannot go back that far.
Instant instant_minus(Instant now, Clock::duration back);

// A texture of the GUI toolkit's store, held opaquely. `owner` keeps the
// toolkit's texture alive; dropping the handle (the last copy of `owner`)
// releases it.
struct TextureHandle {
    std::uintptr_t id = 0;  // the toolkit's texture id, as drawn
    int width = 0;
    int height = 0;
    std::shared_ptr<void> owner;
};

// Something the record keeps alive, unread, until it is destroyed: the
// single-instance listener, whose only purpose is to keep the lock's port
// bound. Dropping it closes the socket.
using HeldResource = std::shared_ptr<void>;

// One drifting point of the animated background.
struct Particle {
    float x = 0.0f;      // points from the left edge, as seeded
    float y = 0.0f;      // points from the top edge, as seeded; never changes
    float speed = 0.0f;  // drift speed factor, 0.25 up to just under 1.45
    float size = 0.0f;   // side of its square in points before the 0.8 minimum, 0.6 up to 1.986

    bool operator==(const Particle&) const = default;
};

// One glow of the animated background.
struct BackgroundOrb {
    float anchor_x = 0.0f;  // centre of its path as a fraction of the window width
    float anchor_y = 0.0f;  // centre of its path as a fraction of the window height
    float radius = 0.0f;    // half the side of its square, in points
    float speed = 0.0f;     // angular drift speed in radians per millisecond
    std::array<std::uint8_t, 3> rgb{};

    bool operator==(const BackgroundOrb&) const = default;
};

// What a version check that the settings page started found, for the page
// to show under UPDATES.
struct CheckOutcome {
    enum class Kind { UpToDate, NewerBuild, Failed };
    Kind kind = Kind::UpToDate;
    // "Up to date (v0.5.63)", "A newer build is available." or the failure's text.
    std::string text;
    // The phase line the check's report left: the outcome stands in for it,
    // and no longer shows once anything else has written that line.
    std::string phase;

    bool operator==(const CheckOutcome&) const = default;
};

// Width and height in points.
struct AreaSize {
    float width = 0.0f;
    float height = 0.0f;

    bool operator==(const AreaSize&) const = default;
};

struct HostApp {
    // A fresh channel, the steady clock and real threads; started now.
    HostApp();
    // A fresh channel, the steady clock and real threads; started at `now`.
    explicit HostApp(Instant now);
    // The given channel ends (two ends of one channel), the steady clock and
    // real threads; started at `now`.
    HostApp(JobSender tx, JobReceiver rx, Instant now = Clock::now());
    // A fresh channel and the given seams; started at the seams' now.
    explicit HostApp(AppSeams seams);

    HostApp(HostApp&&) = default;
    HostApp& operator=(HostApp&&) = default;
    HostApp(const HostApp&) = delete;
    HostApp& operator=(const HostApp&) = delete;

    // ---- fields that own resources, in this order -------------------------
    std::string status_text = "Ready";  // the status line
    std::string phase_text;             // the phase line under it
    std::vector<Particle> particles;
    std::vector<BackgroundOrb> orbs;
    std::string base_url;  // the base every job is given; start-up fills it
    std::optional<TextureHandle> logo_texture;                 // "vornalink-logo"
    std::array<std::optional<TextureHandle>, 3> orb_textures;  // "vornalink-orb-0" .. "-2"
    JobSender job_tx;    // cloned into every job
    JobReceiver job_rx;  // drained once per frame by the job pump
    std::string display_name;
    std::string avatar_url;
    std::optional<TextureHandle> avatar_texture;  // "vornalink-account-avatar"
    std::string avatar_texture_url;               // the URL avatar_texture was made from
    std::string avatar_fetch_url;                 // the avatar download now running
    // A downloaded avatar (its URL and what its job decoded) for the next
    // frame to upload; its URL equalled avatar_url when it arrived.
    std::optional<std::pair<std::string, DecodedAvatar>> avatar_download;
    std::string avatar_failed_url;  // the URL whose download or decoding failed last
    std::string active_code;        // session code of the live session
    std::string viewer_url;         // viewer link of the live session
    std::vector<ViewerInfo> viewers;
    // Viewers whose kick this window started. Each one's row stays in
    // `viewers` in its place, disabled, whatever lists arrive, from the click
    // until the first list asked for after the kick's result; a failed kick
    // frees it at once.
    struct HeldViewerRow {
        std::string user_id;
        std::uint64_t kick_job = 0;  // the kick's job identifier (0: unknown)
        // Set by the kick's result: next_job_id at that moment. Job
        // identifiers grow with every start, so a list from a job numbered
        // from here on was asked for after the result.
        std::optional<std::uint64_t> freed_from_job;
    };
    std::vector<HeldViewerRow> held_viewer_rows;
    std::optional<std::string> invite_clipboard_url;  // for the next frame's clipboard
    HeldResource instance_listener;                   // never read; keeps the lock held

    // ---- timers -------------------------------------------------------------
    // The four timers of the automatic rules are absent until their rule
    // first ran ("never ran"), which makes each rule due at once after
    // start-up however long ago the monotonic clock started.
    Instant started_at;                          // clock of the background animation
    std::optional<Instant> last_update_check;     // last version check that PASSED
    std::optional<Instant> last_stats_poll;       // last session-status poll started
    std::optional<Instant> last_profile_refresh;  // last profile refresh started
    std::optional<Instant> auto_host_at;          // last firing of the always-reachable automation
    std::optional<Instant> avatar_failed_at;
    std::optional<Instant> streamer_missing_since;  // while hosting
    std::optional<Instant> busy_since;
    std::optional<Instant> link_copied_until;  // "Link copied!" shown until then
    AreaSize bg_seeded_size;                   // size the background was last seeded for

    // ---- settings and counts ------------------------------------------------
    HostConfig config;  // the window's copy of host.json
    std::uint32_t current_viewers = 0;
    std::uint32_t total_viewers = 0;
    std::uint32_t peak_viewers = 0;

    // ---- flags ----------------------------------------------------------------
    bool busy = false;
    bool update_available = false;
    bool version_ok = false;
    bool go_live_pending = false;
    bool gui_log_on = false;
    bool shutting_down = false;
    bool settings_open = false;
    bool first_run = false;
    bool desktop_shortcut = true;
    bool start_menu_shortcut = true;
    bool uninstall_confirm_open = false;
    bool signed_in = false;
    bool profile_in_flight = false;
    bool session_hosting = false;
    bool auto_host_fired = false;
    bool make_unavailable_pending = false;
    bool stay_offline = false;
    bool invite_in_flight = false;

    // ---- seams and job bookkeeping -------------------------------------------
    std::shared_ptr<AppClock> clock;  // the monotonic now of every rule
    std::shared_ptr<JobStarter> jobs;  // every job thread of the window starts here
    // Identifier of the next job started; every started job carries its own
    // in its sender's tag.
    std::uint64_t next_job_id = 1;
    // The job that holds busy and worker_running (0: none). Only its closing
    // report ends the busy state; the 75 s watchdog clears it too.
    std::uint64_t worker_job = 0;
    // Its kind (a JOB_KIND_ word; empty: none), for the texts that say what
    // it does.
    std::string worker_kind;
    // Generation of the live session: advanced whenever the live session is
    // cleared, so statistics of a job started for an older one are dropped.
    std::uint64_t session_generation = 1;
    // Held by the running session-status poll; expired when none runs.
    std::weak_ptr<void> stats_poll;
    // Automatic version checks that failed in a row, and the earliest
    // instant of the next automatic one after a failure (absent: at once).
    unsigned check_failures = 0;
    std::optional<Instant> check_retry_at;
    // Install jobs started whose report has not come yet. While one runs it
    // holds the worker (the busy watchdog leaves it alone) and no second
    // install starts.
    std::vector<std::uint64_t> install_jobs;
    // The version check that the settings page's Check for update started
    // (0: none), and what it found. The page shows the outcome until it
    // closes or another worker job starts.
    std::uint64_t settings_check_job = 0;
    std::optional<CheckOutcome> check_outcome;
    // The page scrolls the line under UPDATES into view the next time it
    // draws it: set by a press of its update button and by the answer of
    // the check that press started, which may lie below what the page shows.
    bool reveal_update_line = false;
    // The stored link as the frequent reads see it.
    StoredLinkCache stored_link;
    // The pairing page of a sign-in whose browser did not open, for "Copy
    // sign-in link", and the job whose pairing it is. A credential: held in
    // memory only while that pairing waits (forget_sign_in_link).
    std::optional<std::string> sign_in_link;
    std::uint64_t sign_in_link_job = 0;
    // Session-status polls in a row that the service did not answer, and
    // the status line that SERVICE_UNREACHABLE replaced (present while that
    // line is up).
    unsigned stats_poll_failures = 0;
    std::optional<std::string> status_before_unreachable;
    // While hosting: the agent watch's probe count when the frame first saw
    // the hosting state, so that only probes made since count; and whether
    // STREAMER_MISSED_PROBES of them in a row saw no streamer, since the last
    // one that saw it (the home card then says STREAMER_NOT_RUNNING).
    std::optional<std::uint32_t> hosting_probes_from;
    bool streamer_not_running = false;

    Instant now() const { return clock->now(); }

    // The session-suspected rule: session_hosting, or (stay_offline not set
    // and (a streamer is seen, or active_code or viewer_url holds more than
    // white space)).
    bool is_session_suspected() const;

    // Forgets the live session in memory: hosting state, streamer-missing
    // timer and probe count, code and link, viewers (and their held rows)
    // and current count, "Link copied!" timer, and agent_running, and starts
    // a new session generation (its polls' failures end with it). Total and
    // peak counts stay; the stored device link is not touched.
    void clear_live_session();

    // Ends the busy state: busy, busy_since and worker_running (and forgets
    // the job that held it and its kind).
    void release_busy();

    // Drops the held sign-in page: its pairing ended, a new sign-in
    // started, or the PC was unlinked.
    void forget_sign_in_link();

    // Ends a run of failed session-status polls: the count goes back to 0
    // and, while the status line still reads SERVICE_UNREACHABLE, it says
    // again what it said before.
    void end_stats_poll_failures();
};

// The status line after UNREACHABLE_AFTER_FAILED_POLLS session-status
// polls in a row that the service did not answer, until it answers again.
inline constexpr std::string_view SERVICE_UNREACHABLE = "Cannot reach the service — viewers may not be able to join";
inline constexpr unsigned UNREACHABLE_AFTER_FAILED_POLLS = 3;

// What the home card says from the third probe of the agent watch in a row
// that sees no streamer while hosting, until one sees it again or the 90 s
// rule ends the hosting; and the status line that rule leaves.
inline constexpr std::string_view STREAMER_NOT_RUNNING = "The streamer is not running — viewers cannot join";
inline constexpr std::uint32_t STREAMER_MISSED_PROBES = 3;
inline constexpr std::string_view STREAMER_STOPPED = "Streamer stopped — press Make reachable to host again";

// Whether the text is empty after trimming Unicode white space at both ends.
bool is_blank(std::string_view text);

}  // namespace vorna
