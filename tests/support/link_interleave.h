// Interleaves another thread's save of the stored link with a load or a
// compare-and-save, through the store's probe.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vorna::test {

// At the first point where a load has read the link files (after the probe
// is set), starts `save` on a thread of its own and lets the load go on only
// once that save has finished or waits for the save lock (which the load's
// caller holds). The destructor joins the thread and removes the probe.
class SaveAtFirstRead {
public:
    explicit SaveAtFirstRead(std::function<void()> save);
    ~SaveAtFirstRead();
    SaveAtFirstRead(const SaveAtFirstRead&) = delete;
    SaveAtFirstRead& operator=(const SaveAtFirstRead&) = delete;

    // Joins the save's thread (when it was started).
    void join();
    bool started() const { return started_; }
    // The save found the save lock held and waited for it.
    bool waited() const;
    bool finished() const;

private:
    std::function<void()> save_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool waited_ = false;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace vorna::test
