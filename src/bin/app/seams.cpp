// The clocks and job starters of the window.
#include "bin/app/seams.h"

#include <algorithm>

#include "jobs/threads.h"

namespace vorna {

std::optional<std::string> JobInputs::text_of(std::string_view name) const {
    for (const auto& [key, value] : texts) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::optional<bool> JobInputs::flag_of(std::string_view name) const {
    for (const auto& [key, value] : flags) {
        if (key == name) return value;
    }
    return std::nullopt;
}

void JobGate::open() {
    {
        std::lock_guard lock(mu_);
        open_ = true;
    }
    opened_.notify_all();
}

void JobGate::wait() {
    std::unique_lock lock(mu_);
    opened_.wait(lock, [this] { return open_; });
}

bool JobGate::is_open() {
    std::lock_guard lock(mu_);
    return open_;
}

Result<void> ThreadJobStarter::start(const JobStart& start, std::function<void()> body) {
    if (gate_ && !gate_->is_open()) {
        body = [gate = gate_, body = std::move(body)] {
            gate->wait();
            body();
        };
    }
    return start_job_thread(start.thread, std::move(body));
}

Result<void> RecordingJobStarter::start(const JobStart& start, std::function<void()> body) {
    if (refuses(start.thread)) {
        refused_.push_back(start);
        body = nullptr;  // destroyed here, on the calling thread, like a refused system start
        return make_error("create thread " + start.thread + ": refused by the test starter");
    }
    starts_.push_back(start);
    bodies_.push_back(std::move(body));
    return {};
}

std::vector<std::string> RecordingJobStarter::threads() const {
    std::vector<std::string> names;
    names.reserve(starts_.size());
    for (const JobStart& s : starts_) names.push_back(s.thread);
    return names;
}

std::size_t RecordingJobStarter::count(std::string_view thread) const {
    return static_cast<std::size_t>(
        std::count_if(starts_.begin(), starts_.end(), [&](const JobStart& s) { return s.thread == thread; }));
}

std::optional<JobStart> RecordingJobStarter::last(std::string_view thread) const {
    for (auto it = starts_.rbegin(); it != starts_.rend(); ++it) {
        if (it->thread == thread) return *it;
    }
    return std::nullopt;
}

bool RecordingJobStarter::run(std::size_t index) {
    if (index >= bodies_.size() || !bodies_[index]) return false;
    std::function<void()> body = std::move(bodies_[index]);
    bodies_[index] = nullptr;
    body();
    return true;
}

void RecordingJobStarter::end(std::size_t index) {
    if (index < bodies_.size()) bodies_[index] = nullptr;
}

void RecordingJobStarter::refuse(std::string_view thread) {
    if (!refuses(thread)) refused_threads_.emplace_back(thread);
}

void RecordingJobStarter::allow(std::string_view thread) {
    std::erase(refused_threads_, std::string(thread));
}

void RecordingJobStarter::clear() {
    starts_.clear();
    refused_.clear();
    bodies_.clear();
}

bool RecordingJobStarter::refuses(std::string_view thread) const {
    return refuse_all_ || std::find(refused_threads_.begin(), refused_threads_.end(), thread) != refused_threads_.end();
}

AppSeams AppSeams::system() { return system(nullptr); }

AppSeams AppSeams::system(std::shared_ptr<JobGate> gate) {
    return AppSeams{std::make_shared<SystemClock>(), std::make_shared<ThreadJobStarter>(std::move(gate))};
}

}  // namespace vorna
