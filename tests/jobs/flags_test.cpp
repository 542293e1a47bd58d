#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "jobs/threads.h"

namespace vorna {
namespace {

// The flags are process-wide; each test starts and ends with all three false.
class JobFlags : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        worker_running.store(false);
        agent_running.store(false);
        agent_watch_started.store(false);
    }
};

TEST_F(JobFlags, WorkerIsTakenOnceUntilReleased) {
    EXPECT_FALSE(worker_busy());
    EXPECT_TRUE(try_take_worker());
    EXPECT_TRUE(worker_busy());
    EXPECT_FALSE(try_take_worker()) << "a starter called while a worker runs sees the refusal";
    release_worker();
    EXPECT_FALSE(worker_busy());
    EXPECT_TRUE(try_take_worker());
}

TEST_F(JobFlags, RacingStartersTakeTheWorkerOnce) {
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            if (try_take_worker()) winners.fetch_add(1);
        });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
}

TEST_F(JobFlags, AgentWatchStartsOnceEvenIfStartupRunsTwice) {
    int started = 0;
    for (int run = 0; run < 2; ++run) {
        if (try_claim_agent_watch()) ++started;
    }
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(agent_watch_started.load());
}

TEST_F(JobFlags, AgentRunningFollowsTheLastStore) {
    EXPECT_FALSE(agent_seen());
    set_agent_running(true);  // a probe saw the streamer
    EXPECT_TRUE(agent_seen());
    set_agent_running(false);  // the main thread lowers it between probes
    EXPECT_FALSE(agent_seen());
    std::thread probe([] { set_agent_running(true); });  // the next probe overrides
    probe.join();
    EXPECT_TRUE(agent_seen());
}

}  // namespace
}  // namespace vorna
