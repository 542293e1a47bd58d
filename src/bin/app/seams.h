// The window's two seams: the clock its timers read and the starter of its
// job threads. HostApp gets one of each when it is built and reaches time and
// threads only through them, so its rules run the same against the real
// clock and real threads as against a clock a test advances and a starter
// that records what would have started.
//
// Threads: the clocks may be read from any thread; the starters are called
// on the main thread. A started body runs on its own detached thread (the
// recording starter runs it on the caller's thread when asked to).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jobs/job_msg.h"
#include "platform/result.h"

namespace vorna {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// ---- the clock ----------------------------------------------------------------

class AppClock {
public:
    virtual ~AppClock() = default;
    // The monotonic now.
    virtual Instant now() const = 0;
};

// The steady clock of the machine.
class SystemClock final : public AppClock {
public:
    Instant now() const override { return Clock::now(); }
};

// A clock that moves only when told to; it starts one hour after the clock's
// origin unless given another reading.
class ManualClock final : public AppClock {
public:
    explicit ManualClock(Instant start = Instant{} + std::chrono::hours(1)) : now_(start) {}
    Instant now() const override { return now_; }
    void advance(Clock::duration by) { now_ += by; }
    void set(Instant to) { now_ = to; }

private:
    Instant now_;
};

// ---- the job starter -------------------------------------------------------------

// The owned inputs a job was started with, by name, as far as they are texts
// or flags ("base", "mode", "device_id", "always_reachable", …). The record
// is what tests assert; the body holds its own copies.
struct JobInputs {
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<std::string, bool>> flags;

    JobInputs& text(std::string name, std::string value) {
        texts.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    JobInputs& flag(std::string name, bool value) {
        flags.emplace_back(std::move(name), value);
        return *this;
    }
    std::optional<std::string> text_of(std::string_view name) const;
    std::optional<bool> flag_of(std::string_view name) const;

    bool operator==(const JobInputs&) const = default;
};

// One job start as the window asked for it.
struct JobStart {
    std::string thread;  // the thread name ("vorna-update", …)
    JobInputs inputs;
    JobTag tag;  // the tag of the job's sender (also for jobs that send nothing)
};

class JobStarter {
public:
    virtual ~JobStarter() = default;
    // Starts `body` on a detached thread named `start.thread`. On failure the
    // body never runs, it is destroyed before this returns, and the error is
    // the system's text ("create thread vorna-kick: …").
    virtual Result<void> start(const JobStart& start, std::function<void()> body) = 0;
};

// A gate that job bodies wait at until it is opened; once open it stays
// open. The program holds its start-up jobs (the streamer checks and stops,
// the version check that hashes the program file) at one until the window's
// first frame is on the screen, so they do not compete with it.
class JobGate {
public:
    void open();
    void wait();
    bool is_open();

private:
    std::mutex mu_;
    std::condition_variable opened_;
    bool open_ = false;
};

// The program's starter: start_job_thread (2 MiB stack, detached). With a
// gate, the thread starts at once (a failed start is reported as ever) and
// its body runs once the gate is open.
class ThreadJobStarter final : public JobStarter {
public:
    explicit ThreadJobStarter(std::shared_ptr<JobGate> gate = nullptr) : gate_(std::move(gate)) {}
    Result<void> start(const JobStart& start, std::function<void()> body) override;

private:
    std::shared_ptr<JobGate> gate_;
};

// The tests' starter: records every start and keeps the bodies instead of
// starting threads; a body runs only when the test says so. Told to, it
// refuses starts as the system would, for the failure paths. Main thread only.
class RecordingJobStarter final : public JobStarter {
public:
    Result<void> start(const JobStart& start, std::function<void()> body) override;

    // The starts that succeeded, oldest first, and the ones refused.
    const std::vector<JobStart>& starts() const { return starts_; }
    const std::vector<JobStart>& refused() const { return refused_; }
    // The thread names of the starts, oldest first.
    std::vector<std::string> threads() const;
    std::size_t count(std::string_view thread) const;
    // The last start of that thread name; nothing when there was none.
    std::optional<JobStart> last(std::string_view thread) const;

    // Runs the body of start `index` on this thread and then destroys it;
    // false when it already ran or ended.
    bool run(std::size_t index);
    // Destroys the body of start `index` without running it, as if its thread
    // had ended.
    void end(std::size_t index);

    // Every later start of this thread name fails; allow() undoes it.
    void refuse(std::string_view thread);
    void allow(std::string_view thread);
    // Every later start fails (true) or none does (false).
    void refuse_all(bool on) { refuse_all_ = on; }

    // Forgets the starts so far (their bodies end without running).
    void clear();

private:
    bool refuses(std::string_view thread) const;

    std::vector<JobStart> starts_;
    std::vector<JobStart> refused_;
    std::vector<std::function<void()>> bodies_;
    std::vector<std::string> refused_threads_;
    bool refuse_all_ = false;
};

// The seams HostApp is built with.
struct AppSeams {
    std::shared_ptr<AppClock> clock;
    std::shared_ptr<JobStarter> jobs;

    // The steady clock and real threads.
    static AppSeams system();
    // The same, with the threads' bodies held at `gate` until it opens.
    static AppSeams system(std::shared_ptr<JobGate> gate);
};

}  // namespace vorna
