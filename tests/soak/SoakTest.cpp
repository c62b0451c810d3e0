// The soak: the real rallix.dll called round after round, recoveries with the real 7-Zip and
// time-outs of the runner, with the process's handles and heaps read before and after.
#include "checks/PasswdDigest.h"
#include "commonlib/VelmoraLogTask.h"
#include "tests/support/ExportSceneTest.h"
#include "tests/support/ProcessResources.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace rallix_test;

namespace {

constexpr int kExportRounds = 10000;
constexpr int kRecoveries = 100;
constexpr int kTimeOuts = 20;
constexpr DWORD kShortLimitMs = 50;
constexpr const char* kAdminPassword = "soak-admin";
constexpr const wchar_t* kChildName = L"rallix-test-child.exe";
// Room above the handles in use after the warm-up for a leak of one handle per recovery or
// time-out many times over; a leak per export round fills it, which reads as growth as well.
constexpr size_t kHandleRoom = 1024;

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Reading {
    HandleUsage handles;
    HeapUsage heap;
};

class SoakTest : public ExportSceneTest {
protected:
    void SetUp() override {
        ExportSceneTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(FileExists(TestChildPath()));
        const std::string account =
            std::string(R"({"admin": {"login_safe": {"pwd": ")") + PasswdDigest(kAdminPassword, "") + "\"}}}";
        ASSERT_TRUE(WriteFileBytes(AccountPath(), account));
        childCommand_ = L"\"" + TestChildPath() + L"\" sleep 60000";
    }
    void TearDown() override {
        TerminateChildrenNamed(kChildName);
        ExportSceneTest::TearDown();
    }

    // Each round: a password is needed, the right one is taken and a wrong one refused, for
    // the uninstall password and the administrator's. Returns the rounds that answered wrong.
    int RunExportRounds(int rounds) {
        int wrong = 0;
        for (int round = 0; round < rounds; ++round) {
            const bool right = dll_.need() == 1 && dll_.check(RALLIX_TEST_USER_PASSWORD) == 1 &&
                               dll_.check("not the password") == 0 && dll_.admin(kAdminPassword, kAccountFolder) == 1 &&
                               dll_.admin("not the password", kAccountFolder) == 0;
            if (!right) ++wrong;
        }
        return wrong;
    }

    // Each recovery starts from a deleted configuration and must restore it.
    int RunRecoveries(int recoveries) {
        int failed = 0;
        for (int i = 0; i < recoveries; ++i) {
            DeleteFileW(ConfigPath().c_str());
            const bool restored = Need() == 1 && FileExists(ConfigPath()) && dll_.check(RALLIX_TEST_USER_PASSWORD) == 1;
            if (!restored) ++failed;
        }
        return failed;
    }

    // Each run overruns the short limit: the runner gives up with 1460 and kills the child.
    int RunTimeOuts(int runs) {
        int wrong = 0;
        for (int i = 0; i < runs; ++i) {
            std::vector<wchar_t> command(childCommand_.begin(), childCommand_.end());
            command.push_back(L'\0');
            DWORD exitCode = 0;
            const BOOL finished = velmoralib::RunApplication(command.data(), &exitCode, kShortLimitMs, 1, nullptr);
            if (finished || GetLastError() != ERROR_TIMEOUT) ++wrong;
        }
        return wrong;
    }

    Reading Read(uintptr_t handleCeiling) {
        Reading reading;
        reading.handles = ReadHandleUsage(handleCeiling);
        reading.heap = ReadHeapUsage();
        return reading;
    }

    std::wstring childCommand_;
};

TEST_F(SoakTest, ExportsRecoveriesAndTimeOutsLeaveNoHandleAndNoHeapBehind) {
    // The warm-up does one of everything, so that what is set up once (loader, runtime and
    // the archiver's first start) is in place before the first reading.
    ASSERT_EQ(0, RunRecoveries(2));
    ASSERT_EQ(0, RunExportRounds(20));
    ASSERT_EQ(0, RunTimeOuts(2));
    ASSERT_TRUE(ChildrenGone(kChildName));

    const uintptr_t ceiling = HandleCeilingAbove(kHandleRoom);
    const Reading before = Read(ceiling);
    ASSERT_TRUE(before.handles.complete);
    ASSERT_TRUE(before.heap.complete);

    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(0, RunExportRounds(kExportRounds));
    const double exportSeconds = SecondsSince(started);
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(0, RunRecoveries(kRecoveries));
    const double recoverySeconds = SecondsSince(started);
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(0, RunTimeOuts(kTimeOuts));
    const double timeOutSeconds = SecondsSince(started);
    EXPECT_TRUE(ChildrenGone(kChildName)) << "a timed-out child is still running";
    EXPECT_TRUE(WorkingFolderIsEmpty());

    const Reading after = Read(ceiling);
    ASSERT_TRUE(after.handles.complete);
    ASSERT_TRUE(after.heap.complete);
    std::printf("soak: %d export rounds in %.1f s, %d recoveries in %.1f s, %d time-outs in %.1f s\n", kExportRounds,
                exportSeconds, kRecoveries, recoverySeconds, kTimeOuts, timeOutSeconds);
    std::printf("soak: handles in use below 0x%lx: %zu -> %zu (lowest free 0x%lx -> 0x%lx)\n",
                static_cast<unsigned long>(ceiling), before.handles.inUseBelowCeiling, after.handles.inUseBelowCeiling,
                static_cast<unsigned long>(before.handles.lowestFree),
                static_cast<unsigned long>(after.handles.lowestFree));
    std::printf("soak: heap (%zu heaps) busy blocks %zu -> %zu, busy bytes %zu -> %zu\n", after.heap.heaps,
                before.heap.busyBlocks, after.heap.busyBlocks, before.heap.busyBytes, after.heap.busyBytes);

    EXPECT_LE(after.handles.inUseBelowCeiling, before.handles.inUseBelowCeiling) << "handles were left open";
    const HeapGrowth growth = GrowthBetween(before.heap, after.heap);
    EXPECT_FALSE(GrewBeyondAllowance(growth))
        << "the heap grew by " << growth.blocks << " blocks, " << growth.bytes
        << " bytes; allowed: " << kHeapAllowanceBlocks << " blocks, " << kHeapAllowanceBytes << " bytes";
}

}  // namespace
