// The worker-thread base class: starting, the start and stop flags, waiting with forced
// termination, restarts, the base destructor's stop, and a body that throws.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "commonlib/Win32/Synchronization/Thread.h"
#include "commonlib/Win32/UniqueHandle.h"
#include "tests/support/TestThreads.h"

using rallix_test::ManualResetEvent;
using velmoralib::UniqueHandle;
using velmoralib::WinThread;

namespace {

const DWORD kGenerousMilliseconds = rallix_test::kGenerousWaitMs;

// A worker whose body the test supplies; it stops its thread before its members go.
class Worker : public WinThread {
public:
    explicit Worker(std::function<void(Worker&)> body) : WinThread(L"Worker"), body_(std::move(body)) {}
    ~Worker() override {
        RequestStop();
        WaitOrTerminate(1000, nullptr);
    }
    std::atomic<int> runs{0};
    std::atomic<bool> sawStopAtStart{false};

protected:
    void ThreadStart() override {
        sawStopAtStart = IsStopRequested();
        ++runs;
        body_(*this);
    }

private:
    std::function<void(Worker&)> body_;
};

void PollUntilStopped(Worker& worker) {
    while (!worker.IsStopRequested()) Sleep(10);
}

// Waits for the worker's current thread to end without touching the worker's handle.
bool WaitForThreadEnd(DWORD threadId) {
    UniqueHandle thread(OpenThread(SYNCHRONIZE, FALSE, threadId));
    if (!thread.IsValid()) return true;  // gone already
    return WaitForSingleObject(thread.Get(), kGenerousMilliseconds) == WAIT_OBJECT_0;
}

}  // namespace

TEST(ThreadTests, StartOnARunningThreadKeepsThatOneThread) {
    Worker worker(PollUntilStopped);
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.WaitForStart(kGenerousMilliseconds));
    const DWORD first = worker.ThreadId();
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(worker.Start());
    EXPECT_EQ(worker.ThreadId(), first);

    worker.RequestStop();
    bool terminated = true;
    EXPECT_TRUE(worker.WaitOrTerminate(kGenerousMilliseconds, &terminated));
    EXPECT_FALSE(terminated);
    EXPECT_EQ(worker.runs, 1);
    EXPECT_EQ(worker.ThreadId(), 0u);
}

TEST(ThreadTests, WaitForStartReportsWhetherTheBodyHasBegun) {
    Worker never([](Worker&) {});
    EXPECT_FALSE(never.WaitForStart(0));
    EXPECT_FALSE(never.WaitForStart(250));

    Worker started(PollUntilStopped);
    ASSERT_TRUE(started.Start());
    ASSERT_TRUE(started.WaitForStart(kGenerousMilliseconds));
    EXPECT_TRUE(started.WaitForStart(0));
}

TEST(ThreadTests, WaitOrTerminateOnANeverStartedWorkerLeavesTheFlagAlone) {
    Worker worker([](Worker&) {});
    bool terminated = true;
    SetLastError(1234);
    EXPECT_TRUE(worker.WaitOrTerminate(0, &terminated));
    EXPECT_TRUE(terminated);
    EXPECT_TRUE(worker.WaitOrTerminate(0, nullptr));
}

TEST(ThreadTests, WaitOrTerminateOnAnEndedThreadSucceedsAndForgetsIt) {
    Worker worker([](Worker&) {});
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(WaitForThreadEnd(worker.ThreadId()));
    bool terminated = true;
    SetLastError(1234);
    EXPECT_TRUE(worker.WaitOrTerminate(0, &terminated));
    EXPECT_FALSE(terminated);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(worker.ThreadId(), 0u);
    // Nothing is left to wait for.
    EXPECT_TRUE(worker.WaitOrTerminate(0, &terminated));
}

TEST(ThreadTests, StuckThreadIsTerminatedAndReportedAsSuch) {
    // Never set: the body is stuck until it is terminated.
    ManualResetEvent never;
    Worker worker([&](Worker&) { never.Wait(INFINITE); });
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.WaitForStart(kGenerousMilliseconds));
    const DWORD threadId = worker.ThreadId();
    worker.RequestStop();
    bool terminated = false;
    EXPECT_FALSE(worker.WaitOrTerminate(200, &terminated));
    EXPECT_TRUE(terminated);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(worker.ThreadId(), 0u);
    EXPECT_TRUE(WaitForThreadEnd(threadId));
}

TEST(ThreadTests, RestartAfterAStopRequestSeesTheStopAtOnce) {
    Worker worker(PollUntilStopped);
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.WaitForStart(kGenerousMilliseconds));
    EXPECT_FALSE(worker.sawStopAtStart);
    worker.RequestStop();
    EXPECT_TRUE(worker.CheckStop(0));
    EXPECT_TRUE(worker.CheckStop(-5));
    ASSERT_TRUE(WaitForThreadEnd(worker.ThreadId()));

    // The old thread has ended: Start replaces it, and the run state is still 1.
    ASSERT_TRUE(worker.Start());
    EXPECT_TRUE(worker.WaitForStart(0));
    bool terminated = true;
    EXPECT_TRUE(worker.WaitOrTerminate(kGenerousMilliseconds, &terminated));
    EXPECT_FALSE(terminated);
    EXPECT_EQ(worker.runs, 2);
    EXPECT_TRUE(worker.sawStopAtStart);
}

TEST(ThreadTests, StopRequestIsSeenFromTheBodyAndTheBodyEndsBeforeDestructionFinishes) {
    std::atomic<bool> endedNormally{false};
    {
        Worker worker([&](Worker& self) {
            PollUntilStopped(self);
            endedNormally = true;
        });
        EXPECT_FALSE(worker.CheckStop(0));
        ASSERT_TRUE(worker.Start());
        ASSERT_TRUE(worker.WaitForStart(kGenerousMilliseconds));
    }
    EXPECT_TRUE(endedNormally);
}

std::atomic<bool> g_baseStoppedBodyEnded{false};

// The base destructor stops the thread itself when the derived class did not; the
// body therefore touches nothing of the derived object.
TEST(ThreadTests, BaseDestructorStopsAPollingBody) {
    struct BaseStopped : WinThread {
        BaseStopped() : WinThread(L"BaseStopped") {}
        void ThreadStart() override {
            while (!IsStopRequested()) Sleep(10);
            g_baseStoppedBodyEnded = true;
        }
    };
    {
        BaseStopped worker;
        ASSERT_TRUE(worker.Start());
        ASSERT_TRUE(worker.WaitForStart(kGenerousMilliseconds));
    }
    EXPECT_TRUE(g_baseStoppedBodyEnded);
}

// A body that throws ends its own thread only; the process goes on.
TEST(ThreadTests, BodyThatThrowsEndsOnlyItsThread) {
    Worker worker([](Worker&) { throw std::runtime_error("body failed"); });
    ASSERT_TRUE(worker.Start());
    const DWORD threadId = worker.ThreadId();
    UniqueHandle thread(OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, threadId));
    ASSERT_TRUE(thread.IsValid());
    ASSERT_EQ(WaitForSingleObject(thread.Get(), kGenerousMilliseconds), WAIT_OBJECT_0);
    DWORD exitCode = STILL_ACTIVE;
    EXPECT_TRUE(GetExitCodeThread(thread.Get(), &exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(worker.runs, 1);
    EXPECT_TRUE(worker.WaitForStart(0));
}
