// Job threads and the process-wide flags that the window and the jobs share.
//
// Threads: every job that may block runs on a short-lived named
// thread started here: detached at once, a 2 MiB reserved stack, owned
// copies of everything it needs and a clone of the job channel's sender. It
// never touches HostApp and reports only through JobMsg values. When the
// system cannot create the thread the starter gets the error text and
// handles it as its own rules say.
//
// Flags: atomic booleans, false at process start, each access one atomic
// operation and no lock. worker_running and agent_watch_started change only
// by sequentially consistent stores and compare-and-swap; agent_running by
// relaxed loads and stores (the agent watch's next probe overrides whatever
// the main thread set in between).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorna {

// One of the four worker jobs (update, sign-in, go-live, end-session) is
// running or starting. Taken (false -> true) only on the main thread by the
// worker starters; released by HostApp::release_busy and by a starter whose
// thread could not be started. Job threads never write it.
inline std::atomic<bool> worker_running{false};

// A streamer process was seen. Stored by the agent watch every 2 s; raised
// by the job pump on live statistics with a code or link; lowered by
// clear_live_session, the 90 s streamer-missing rule and the local unlink.
inline std::atomic<bool> agent_running{false};

// The agent watch's own record of its probes: how many it has made, and how
// many of the latest, in a row, saw no streamer (0 after one that saw one).
// Written by the watch alone, after each probe, as one 64-bit value; the
// window reads it to tell probes from its own raising and lowering of
// agent_running between them.
struct AgentProbes {
    std::uint32_t made = 0;
    std::uint32_t missed_in_row = 0;
};
inline std::atomic<std::uint64_t> agent_probe_record{0};

inline AgentProbes agent_probes() {
    const std::uint64_t v = agent_probe_record.load(std::memory_order_relaxed);
    return AgentProbes{static_cast<std::uint32_t>(v >> 32), static_cast<std::uint32_t>(v)};
}

// The watch, after each probe: one more made, and the run of misses grown
// by one or ended.
inline void record_agent_probe(bool seen) {
    const AgentProbes p = agent_probes();
    const std::uint64_t made = p.made + 1u;
    const std::uint64_t missed = seen ? 0u : p.missed_in_row + 1u;
    agent_probe_record.store((made << 32) | (missed & 0xFFFFFFFFu), std::memory_order_relaxed);
}

// The agent watch thread has been started; taken once per process at start-up.
inline std::atomic<bool> agent_watch_started{false};

// Compare-and-swap of worker_running from false to true; true when this call
// took it, false when a worker job already holds it.
inline bool try_take_worker() {
    bool expected = false;
    return worker_running.compare_exchange_strong(expected, true, std::memory_order_seq_cst);
}

// worker_running = false.
inline void release_worker() { worker_running.store(false, std::memory_order_seq_cst); }

inline bool worker_busy() { return worker_running.load(std::memory_order_seq_cst); }

// The last value of agent_running, from a probe or from the main thread.
inline bool agent_seen() { return agent_running.load(std::memory_order_relaxed); }

inline void set_agent_running(bool seen) { agent_running.store(seen, std::memory_order_relaxed); }

// Compare-and-swap of agent_watch_started from false to true; true only for
// the one call per process that should start the agent watch.
inline bool try_claim_agent_watch() {
    bool expected = false;
    return agent_watch_started.compare_exchange_strong(expected, true, std::memory_order_seq_cst);
}

// The names of the job threads.
inline constexpr std::string_view THREAD_UPDATE = "vorna-update";
inline constexpr std::string_view THREAD_SIGN_IN = "vorna-sign-in";
inline constexpr std::string_view THREAD_GO_LIVE = "vorna-go-live";
inline constexpr std::string_view THREAD_END_SESSION = "vorna-end-session";
inline constexpr std::string_view THREAD_STATS = "vorna-stats";
inline constexpr std::string_view THREAD_AVATAR = "vorna-avatar";
inline constexpr std::string_view THREAD_PROFILE = "vorna-profile";
inline constexpr std::string_view THREAD_MINT_INVITE = "vorna-mint-invite";
inline constexpr std::string_view THREAD_KICK = "vorna-kick";
inline constexpr std::string_view THREAD_UNLINK = "vorna-unlink";
inline constexpr std::string_view THREAD_STARTUP_LNK = "vorna-startup-lnk";
inline constexpr std::string_view THREAD_DESKTOP_LNK = "vorna-desktop-lnk";
inline constexpr std::string_view THREAD_STARTMENU_LNK = "vorna-startmenu-lnk";
inline constexpr std::string_view THREAD_AGENT_WATCH = "vorna-agent-watch";
inline constexpr std::string_view THREAD_STOP_AFTER_UPDATE = "vorna-stop-after-update";
inline constexpr std::string_view THREAD_STOP_UNLINKED = "vorna-stop-unlinked";
inline constexpr std::string_view THREAD_CLEAR_INVITE = "vorna-clear-invite";

// Starts a detached job thread with the given name and the default 2 MiB
// stack. The error text is the system's ("create thread vorna-kick: ...");
// on failure `body` never runs, and whatever it captured is destroyed on the
// calling thread before this returns.
Result<void> start_job_thread(std::string_view name, std::function<void()> body);

// Test seam for the failed-start paths: while an instance lives, every
// start_job_thread in the process asks the system for a stack it cannot
// reserve, so the start fails through the real system call with the
// system's own error. Not for use outside tests.
class ScopedJobThreadRefusal {
public:
    ScopedJobThreadRefusal();
    ~ScopedJobThreadRefusal();
    ScopedJobThreadRefusal(const ScopedJobThreadRefusal&) = delete;
    ScopedJobThreadRefusal& operator=(const ScopedJobThreadRefusal&) = delete;
};

}  // namespace vorna
