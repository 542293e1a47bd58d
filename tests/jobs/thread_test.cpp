/*
 * Starts threads through start_job_thread and start_thread and checks what each thread sees of
 * itself from inside: its own name, the name the system holds, and its stack size. Every job
 * thread name must read back whole, while the system name may be cut to a prefix at a UTF-8
 * character boundary, as the truncation table spells out. Failed starts, whether refused by the
 * system or by the scoped refusal guard, must return an error naming the thread, never run the
 * body, and destroy it. An exception thrown in a body is reported on stderr and ends only that
 * thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "jobs/threads.h"
#include "platform/thread.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

// The stack size is empty where the system does not report it.
struct SeenInside {
    std::string name;
    std::string system_name;
    std::optional<std::size_t> stack;
};

// Starts a thread and reports what it saw of itself.
SeenInside run_and_look(std::string_view name) {
    // The thread fills the promise from inside. The caller waits up to 10 s for it.
    std::promise<SeenInside> seen;
    auto future = seen.get_future();
    auto started = start_job_thread(name, [&seen] {
        seen.set_value(SeenInside{current_thread_name(), system_thread_name(), current_thread_stack_size()});
    });
    EXPECT_TRUE(started.ok()) << started.error();
    // On a failed start it returns empty fields, so the caller's checks fail instead of blocking
    // on a promise that is never set.
    if (!started.ok()) return {};
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
}

class JobThreadNames : public ::testing::TestWithParam<std::string_view> {};

TEST_P(JobThreadNames, NameReadBackInsideThread) {
    const std::string_view name = GetParam();
    const SeenInside seen = run_and_look(name);
    EXPECT_EQ(seen.name, name);
    const std::string sys = seen.system_name;
    // An empty system name means the platform gave none, and only the full name is checked.
    if (!sys.empty()) {
        // Linux holds the first 15 bytes; Windows the whole description.
        EXPECT_TRUE(sys == name || sys == truncate_thread_name(name)) << sys;
        // Whatever the system kept must be a prefix of the requested name.
        EXPECT_EQ(std::string_view(name).substr(0, sys.size()), sys);
    }
}

// One run for each job thread name constant.
INSTANTIATE_TEST_SUITE_P(AllJobThreads, JobThreadNames,
                         ::testing::Values(THREAD_UPDATE, THREAD_SIGN_IN, THREAD_GO_LIVE, THREAD_END_SESSION,
                                           THREAD_STATS, THREAD_AVATAR, THREAD_PROFILE, THREAD_MINT_INVITE,
                                           THREAD_KICK, THREAD_UNLINK, THREAD_STARTUP_LNK, THREAD_DESKTOP_LNK,
                                           THREAD_STARTMENU_LNK, THREAD_AGENT_WATCH, THREAD_STOP_AFTER_UPDATE,
                                           THREAD_STOP_UNLINKED));

TEST(JobThread, LongNameKeptWholeWhileSystemNameIsCut) {
    const SeenInside seen = run_and_look("vorna-stop-after-update");
    EXPECT_EQ(seen.name, "vorna-stop-after-update");
    // Linux keeps 15 bytes, Windows the whole description.
    EXPECT_TRUE(seen.system_name.empty() || seen.system_name == "vorna-stop-afte" ||
                seen.system_name == "vorna-stop-after-update")
        << seen.system_name;
}

// The test's main thread was not started through start_thread, so it has no name.
TEST(JobThread, MainThreadHasNoName) { EXPECT_EQ(current_thread_name(), ""); }

TEST(JobThread, StackIsTwoMebibytes) {
    const SeenInside seen = run_and_look("vorna-stats");
    if (!seen.stack) GTEST_SKIP() << "the system does not tell a thread's stack size";
    // At least the size asked for: the system may round it up, and glibc may
    // hand a new thread a larger cached stack of an ended one.
    EXPECT_GE(*seen.stack, DEFAULT_THREAD_STACK);
}

TEST(JobThread, UnnamedThreadHasEmptyName) {
    std::promise<std::string> seen;
    auto future = seen.get_future();
    // Default options give no name, and the thread reads back an empty one.
    auto started = start_thread(ThreadOptions{}, [&seen] { seen.set_value(current_thread_name()); });
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), "");
}

TEST(JobThread, RefusedStackIsReportedToTheStarter) {
    // The body holds a copy of this pointer. A count back at 1 shows that the failed start
    // destroyed the body.
    auto captured = std::make_shared<int>(1);
    bool ran = false;
    ThreadOptions options;
    options.name = "vorna-kick";
    options.stack_size = std::size_t{1} << 47;  // more than a process can reserve
    auto started = start_thread(options, [captured, &ran] { ran = true; });
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().rfind("create thread vorna-kick: ", 0), 0u) << started.error();
    EXPECT_GT(started.error().size(), std::string("create thread vorna-kick: ").size());
    EXPECT_FALSE(ran);
    EXPECT_EQ(captured.use_count(), 1) << "the body must be destroyed when the start fails";
}

TEST(JobThread, RefusalSeamFailsJobStartsThroughTheSystem) {
    {
        // Job thread starts fail while the guard is in scope.
        ScopedJobThreadRefusal refuse;
        bool ran = false;
        auto started = start_job_thread(THREAD_UPDATE, [&ran] { ran = true; });
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error().rfind("create thread vorna-update: ", 0), 0u) << started.error();
        EXPECT_FALSE(ran);
    }
    // Gone with the guard.
    const SeenInside seen = run_and_look(THREAD_UPDATE);
    EXPECT_EQ(seen.name, "vorna-update");
}

TEST(JobThread, ExceptionEndsOnlyThatThread) {
    // Signals when the thread has let go of its body, which happens after
    // the exception was reported.
    struct Done {
        // Its destructor fulfils the promise when the last owner, the thread's body, lets go of
        // it.
        explicit Done(std::promise<void>* promise) : p(promise) {}
        Done(const Done&) = delete;
        Done& operator=(const Done&) = delete;
        ~Done() { p->set_value(); }
        std::promise<void>* p;
    };
    std::promise<void> done;
    auto finished = done.get_future();
    // Capture starts before the thread does, so the exception report is caught.
    testing::internal::CaptureStderr();
    auto guard = std::make_shared<Done>(&done);
    // The only shared owner of the guard moves into the body.
    auto started = start_job_thread("vorna-profile", [g = std::move(guard)] { throw std::runtime_error("boom"); });
    ASSERT_TRUE(started.ok()) << started.error();
    // The body is released after the report, so stderr now holds the line.
    ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("thread 'vorna-profile' ended by an exception: boom"), std::string::npos) << err;
    // The process goes on and starts threads as before.
    EXPECT_EQ(run_and_look("vorna-avatar").name, "vorna-avatar");
}

// Cuts to at most max bytes, then backs off to the last whole UTF-8 character. Two 4-byte
// characters with max 6 keep only the first 4 bytes.
TEST(ThreadName, TruncationTable) {
    struct Case {
        std::string_view in;
        std::size_t max;
        std::string_view out;
    } cases[] = {
        {"", 15, ""},
        {"vorna-kick", 15, "vorna-kick"},
        {"vorna-agent-wat", 15, "vorna-agent-wat"},        // exactly 15
        {"vorna-agent-watch", 15, "vorna-agent-wat"},      // 17 -> 15
        {"vorna-stop-after-update", 15, "vorna-stop-afte"},
        {"vorna-startmenu-lnk", 15, "vorna-startmenu"},
        {"abcdefghijklmn\xE2\x80\xA6", 15, "abcdefghijklmn"},  // "…" would be cut in two
        {"abcdefghijklm\xC3\xA9xyz", 15, "abcdefghijklm\xC3\xA9"},  // "é" fits whole
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 6, "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(truncate_thread_name(c.in, c.max), c.out) << c.in;
    }
}

}  // namespace
}  // namespace vorna
