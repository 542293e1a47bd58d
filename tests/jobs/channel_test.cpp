#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "jobs/channel.h"
#include "jobs/job_msg.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

TEST(JobChannel, ManySendersOnThreadsAllArriveInSenderOrder) {
    constexpr int kSenders = 8;
    constexpr int kPerSender = 5000;
    auto [tx, rx] = make_job_channel();

    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s) {
        threads.emplace_back([s, sender = tx.clone()] {
            for (int i = 0; i < kPerSender; ++i) {
                KickResult k;
                k.text = std::to_string(s);
                k.user_id = std::to_string(i);
                k.ok = true;
                ASSERT_TRUE(sender.send(std::move(k)));
            }
        });
    }

    // Drain while the senders run, as the frame loop does.
    std::vector<int> next(kSenders, 0);
    int received = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (received < kSenders * kPerSender && std::chrono::steady_clock::now() < deadline) {
        auto msg = rx.try_recv();
        if (!msg) {
            std::this_thread::yield();
            continue;
        }
        const auto& k = std::get<KickResult>(*msg);
        const int s = std::stoi(k.text);
        ASSERT_GE(s, 0);
        ASSERT_LT(s, kSenders);
        ASSERT_EQ(std::stoi(k.user_id), next[s]) << "sender " << s << " out of order";
        ++next[s];
        ++received;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(received, kSenders * kPerSender);
    for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next[s], kPerSender);
    EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(JobChannel, TryRecvOnEmptyChannelGivesNothing) {
    auto [tx, rx] = make_job_channel();
    EXPECT_FALSE(rx.try_recv().has_value());
    EXPECT_TRUE(tx.connected());
}

TEST(JobChannel, MessagesOfOneSenderArriveInOrderSent) {
    auto [tx, rx] = make_job_channel();
    EXPECT_TRUE(tx.send(JobStarted{"check"}));
    EXPECT_TRUE(tx.send(status_note("Waiting…")));
    EXPECT_TRUE(tx.send(plain_report("ok")));

    auto a = rx.try_recv();
    auto b = rx.try_recv();
    auto c = rx.try_recv();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(std::get<JobStarted>(*a).kind, "check");
    EXPECT_EQ(std::get<JobReport>(*b).text, "status-note");
    EXPECT_EQ(std::get<JobReport>(*c).text, "ok");
    EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(JobChannel, SendAfterReceiverGoneReturnsFalse) {
    auto [tx, rx] = make_job_channel();
    JobSender clone = tx.clone();
    {
        JobReceiver gone = std::move(rx);
    }
    EXPECT_FALSE(tx.connected());
    EXPECT_FALSE(tx.send(plain_report("late")));
    EXPECT_FALSE(clone.send(JobStarted{"apply"}));
}

TEST(JobChannel, SendFromJobThreadAfterReceiverGoneIsQuiet) {
    auto [tx, rx] = make_job_channel();
    std::atomic<bool> go{false};
    std::atomic<int> refused{0};
    std::thread job([&, sender = tx.clone()] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 100; ++i) {
            if (!sender.send(plain_report("after"))) refused.fetch_add(1);
        }
    });
    { JobReceiver gone = std::move(rx); }
    go.store(true);
    job.join();
    EXPECT_EQ(refused.load(), 100);
}

TEST(JobChannel, ReceiverDestroyedWhileSendersRunDoesNotCrash) {
    constexpr int kSenders = 4;
    auto [tx, rx] = make_job_channel();
    std::atomic<int> sending{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s) {
        // Each sender goes on until its send fails, as a job outliving the window does.
        threads.emplace_back([&, sender = tx.clone()] {
            bool first = true;
            while (sender.send(AvatarFetched{"https://a/b.png", DecodedAvatar{64, std::nullopt}})) {
                if (first) sending.fetch_add(1);
                first = false;
            }
        });
    }
    while (sending.load() < kSenders) std::this_thread::yield();
    { JobReceiver gone = std::move(rx); }
    for (auto& t : threads) t.join();  // every sender saw its send fail
    EXPECT_FALSE(tx.send(plain_report("late")));
}

TEST(JobChannel, ReceiverGoneDropsWaitingValues) {
    auto [tx, rx] = make_channel<std::shared_ptr<int>>();
    auto value = std::make_shared<int>(7);
    ASSERT_TRUE(tx.send(value));
    EXPECT_EQ(value.use_count(), 2);
    { auto gone = std::move(rx); }
    EXPECT_EQ(value.use_count(), 1);
}

TEST(JobChannel, CopiesAndClonesShareOneChannel) {
    auto [tx, rx] = make_channel<int>();
    Sender<int> copy = tx;
    Sender<int> clone = tx.clone();
    Sender<int> assigned;
    assigned = copy;
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(copy.send(2));
    EXPECT_TRUE(clone.send(3));
    EXPECT_TRUE(assigned.send(4));
    for (int want = 1; want <= 4; ++want) {
        auto got = rx.try_recv();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, want);
    }
}

TEST(JobChannel, SenderOfNoChannelFails) {
    Sender<int> none;
    EXPECT_FALSE(none.send(1));
    EXPECT_FALSE(none.connected());
    auto [tx, rx] = make_channel<int>();
    Sender<int> moved_to = std::move(tx);
    EXPECT_TRUE(moved_to.send(5));
    EXPECT_FALSE(tx.send(6));  // NOLINT(bugprone-use-after-move): a moved-from sender belongs to no channel
    EXPECT_EQ(rx.try_recv(), std::optional<int>(5));
    EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(JobChannel, DisconnectedOnlyWhenNoSenderIsLeftAndNothingWaits) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_FALSE(rx.disconnected());
    ASSERT_TRUE(tx.send(1));
    { Sender<int> gone = std::move(tx); }
    EXPECT_FALSE(rx.disconnected());  // the value still waits
    EXPECT_EQ(rx.try_recv(), std::optional<int>(1));
    EXPECT_TRUE(rx.disconnected());
}

TEST(JobChannel, RecvTimeoutWaitsForAValueFromAnotherThread) {
    auto [tx, rx] = make_channel<int>();
    std::thread t([sender = tx.clone()] {
        std::this_thread::sleep_for(20ms);
        sender.send(42);
    });
    auto got = rx.recv_timeout(10s);
    t.join();
    EXPECT_EQ(got, std::optional<int>(42));
    EXPECT_FALSE(rx.recv_timeout(10ms).has_value());
}

}  // namespace
}  // namespace vorna
