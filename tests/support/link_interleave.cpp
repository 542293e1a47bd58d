#include "support/link_interleave.h"

#include <chrono>

#include "store/device_link.h"

namespace vorna::test {

SaveAtFirstRead::SaveAtFirstRead(std::function<void()> save) : save_(std::move(save)) {
    set_link_store_probe([this](LinkStoreStep step) {
        if (step == LinkStoreStep::SaveWaits) {
            std::lock_guard<std::mutex> lock(mutex_);
            waited_ = true;
            changed_.notify_all();
            return;
        }
        // Loads on the save's own thread, or after the first, go on as they are.
        if (started_) return;
        started_ = true;
        thread_ = std::thread([this] {
            save_();
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
            changed_.notify_all();
        });
        // Bounded only so that a broken store cannot hang the test program.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [this] { return waited_ || finished_; });
    });
}

SaveAtFirstRead::~SaveAtFirstRead() {
    join();
    set_link_store_probe({});
}

void SaveAtFirstRead::join() {
    if (thread_.joinable()) thread_.join();
}

bool SaveAtFirstRead::waited() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waited_;
}

bool SaveAtFirstRead::finished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

}  // namespace vorna::test
