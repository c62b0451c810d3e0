// Host threads in the exports of the real rallix.dll at the same time, with the
// configuration restored by the real archiver while the others check passwords.
#include "tests/support/AdminAccountCases.h"
#include "tests/support/ExportSceneTest.h"
#include "tests/support/TestThreads.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace rallix_test;

namespace {

class ExportConcurrencyTest : public ExportSceneTest {};

// Every round starts without the configuration, so one of the threads restores it while
// the others wait for it or check passwords; the answers never depend on who came first.
TEST_F(ExportConcurrencyTest, ThreadsCallAllThreeExportsWhileTheConfigurationIsRestored) {
    constexpr int kRounds = 15;
    constexpr int kThreads = 4;
    constexpr int kCallsPerThread = 3;
    ASSERT_TRUE(WriteFileBytes(AccountPath(), AccountWithPwd(std::string("\"") + kAdminDigest + "\"")));
    ASSERT_EQ(1, Need());  // restores, and stores the digest the checks below need
    ASSERT_EQ(1, dll_.check(RALLIX_TEST_USER_PASSWORD));

    std::atomic<int> wrongAnswers{0};
    std::atomic<int> calls{0};
    const std::string folder = AccountFolder();
    for (int round = 0; round < kRounds; ++round) {
        RemoveTree(ConfigPath());
        ASSERT_FALSE(FileExists(ConfigPath()));
        std::vector<JoiningThread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int call = 0; call < kCallsPerThread; ++call) {
                    // Each thread starts with another export, so all three overlap.
                    const int answers[] = {
                        (t + call) % 3 == 0 ? dll_.need() : 1,
                        dll_.check(RALLIX_TEST_USER_PASSWORD),
                        dll_.admin(kAdminPassword, folder.c_str()),
                        (t + call) % 3 != 0 ? dll_.need() : 1,
                    };
                    const int refused[] = {
                        dll_.check("not the uninstall password"),
                        dll_.admin("not the admin password", folder.c_str()),
                    };
                    for (int answer : answers) wrongAnswers += answer == 1 ? 0 : 1;
                    for (int answer : refused) wrongAnswers += answer == 0 ? 0 : 1;
                    ++calls;
                }
            });
        }
        for (JoiningThread& thread : threads) thread.Join();
        ASSERT_EQ(0, wrongAnswers.load()) << "round " << round;
    }
    EXPECT_EQ(kRounds * kThreads * kCallsPerThread, calls.load());
    EXPECT_EQ(workingFolder_, CurrentFolder()) << "two recoveries interleaved their working-folder changes";
    EXPECT_TRUE(WorkingFolderIsEmpty());
    EXPECT_EQ(ReadWholeFile(Widen(RALLIX_TEST_ARCHIVES) + L"svelmora.conf"), ReadWholeFile(ConfigPath()));
}

// A password check needs only the stored digest, not the configuration lock that a
// recovery holds while the archiver runs (here one that never ends by itself).
TEST_F(ExportConcurrencyTest, PasswordCheckDoesNotWaitForARecovery) {
    ASSERT_EQ(1, Need());
    RemoveTree(ConfigPath());
    InstallPlayedArchiver(L"sleep 600000");

    std::atomic<bool> needReturned{false};
    int needed = -1;
    JoiningThread recovering([&] {
        needed = dll_.need();
        needReturned = true;
    });
    bool archiverRunning = false;
    for (int i = 0; i < 400 && !archiverRunning && !needReturned; ++i) {
        archiverRunning = CountChildrenNamed(L"7z.exe") > 0;
        if (!archiverRunning) Sleep(10);
    }
    EXPECT_TRUE(archiverRunning);
    EXPECT_EQ(1, dll_.check(RALLIX_TEST_USER_PASSWORD));
    EXPECT_EQ(0, dll_.check("not the uninstall password"));
    EXPECT_FALSE(needReturned.load()) << "the recovery ended before the checks could show anything";
    TerminateChildrenNamed(L"7z.exe");
    recovering.Join();
    // Nothing was restored (the archiver, ended from outside, extracted nothing), and with the
    // archive there protection stays on.
    EXPECT_EQ(1, needed);
    EXPECT_FALSE(FileExists(ConfigPath()));
    EXPECT_EQ(1, dll_.check(RALLIX_TEST_USER_PASSWORD));
    EXPECT_EQ(workingFolder_, CurrentFolder());
}

}  // namespace
