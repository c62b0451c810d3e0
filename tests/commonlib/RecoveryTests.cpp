// Configuration recovery with the real archiver (7-Zip's console program installed as
// 7z.exe) and archives packed at test time, called directly so that its events and log
// records can be observed; the test child installed as 7z.exe plays the archivers that
// overrun their time limit or end with a warning.
#include "commonlib/QZCommon/QZCommonHead.h"
#include "commonlib/VelmoraEvent.h"
#include "commonlib/VelmoraLogTask.h"
#include "tests/support/AgentRegistry.h"
#include "tests/support/RecordingLogDevice.h"
#include "tests/support/RecoverySceneTest.h"
#include "tests/support/TestThreads.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

using namespace rallix_test;

namespace {

constexpr const wchar_t* kRecoveryFolder = L"C:\\rallix-test\\recovery\\\\temp\\zu";
constexpr const wchar_t* kExtractionFolder = L"C:\\rallix-test\\recovery\\temp";
constexpr const wchar_t* kExtractedConfig = L"C:\\rallix-test\\recovery\\temp\\zu\\etc\\config\\fw\\svelmora.conf";
// Where the archive holds the configuration, relative to the extraction folder.
constexpr const wchar_t* kConfigurationInTree = L"zu\\etc\\config\\fw\\svelmora.conf";
constexpr DWORD kTimeLimitMs = 5000;

std::vector<int> g_events;
// The thread whose next event 4 starts one more recovery from inside the callback.
std::atomic<DWORD> g_recoveringThread{0};
std::atomic<DWORD> g_nestedResult{0xFFFFFFFF};

void HearRecoveryBegins(int argument) { g_events.push_back(argument == 0 ? 4 : -4); }
void HearRecoverySucceeded(int argument) { g_events.push_back(argument == 0 ? 5 : -5); }

void RecoverAgainOnThisThread(int) {
    DWORD self = GetCurrentThreadId();
    if (!g_recoveringThread.compare_exchange_strong(self, 0)) return;
    g_nestedResult = velmoralib::VelmoraLogTask::DepressLastConfig(L"C:\\rallix-test\\nested\\\\temp\\zu", kTimeLimitMs,
                                                                   kConfigurationInTree);
}

class RecoveryTest : public RecoverySceneTest {
protected:
    void SetUp() override {
        RemoveScene();
        ASSERT_TRUE(SHCreateDirectoryExW(nullptr, kExtractionFolder, nullptr) == ERROR_SUCCESS);
        velmoralib::CVelmoraEvent::AttachEventCallBack(4, HearRecoveryBegins);
        velmoralib::CVelmoraEvent::AttachEventCallBack(5, HearRecoverySucceeded);
        g_events.clear();
        journal_ = CaptureGlobalLog();
        workingFolder_ = velmoralib::GetCurrentDir();
        ASSERT_FALSE(workingFolder_.empty());
    }

    DWORD Recover(const std::wstring& folder = kRecoveryFolder, DWORD timeoutMs = kTimeLimitMs) {
        DWORD result = velmoralib::VelmoraLogTask::DepressLastConfig(folder, timeoutMs, kConfigurationInTree);
        EXPECT_EQ(velmoralib::GetCurrentDir(), workingFolder_) << "the working folder was not put back";
        return result;
    }

    std::vector<std::wstring> Messages() const {
        std::vector<std::wstring> messages;
        for (const auto& record : journal_->Writes()) {
            size_t at = record.text.find(L"}:\t");
            messages.push_back(at == std::wstring::npos ? record.text : record.text.substr(at + 3));
        }
        return messages;
    }
    void ExpectNoRecordHoldsThePassword() const {
        const std::wstring password = Widen(RALLIX_ARCHIVE_PASSWORD);
        for (const auto& record : journal_->Writes()) {
            EXPECT_EQ(record.text.find(password), std::wstring::npos) << record.text;
        }
    }
    // Every record of recovery itself is an "E" record of DepressLastConfig.
    void ExpectRecordFromRecovery(size_t index) const {
        const auto records = journal_->Writes();
        ASSERT_LT(index, records.size());
        EXPECT_NE(records[index].text.find(L"\t[E] VelmoraLogTask.cpp:"), std::wstring::npos) << records[index].text;
        EXPECT_NE(records[index].text.find(L"(velmoralib::VelmoraLogTask::DepressLastConfig)"), std::wstring::npos)
            << records[index].text;
    }
    static std::wstring LoggedCommand(const std::wstring& archiver) {
        return L"\"" + archiver + L"\" x -r -p*** -aoa \"" + ConfigArchivePath() + L"\"";
    }

    std::shared_ptr<LogJournal> journal_;
    std::wstring workingFolder_;
};

// The line that runs and the line that is logged come from one description and differ only
// in the password.
TEST(ArchiverCommandLineTest, MaskedLineIsTheRealLineWithoutThePassword) {
    const struct {
        const char* name;
        std::wstring archiver, beforePassword, afterPassword, masked;
    } cases[] = {
        {"Recovery", L"C:\\Agent\\7z.exe", L"x -r", L"-aoa \"C:\\Windows\\vlmconf.conf\"",
         L"\"C:\\Agent\\7z.exe\" x -r -p*** -aoa \"C:\\Windows\\vlmconf.conf\""},
        {"Provisioning", L"C:\\Program Files\\Velmora Agent\\7z.exe", L"t -bd", L"-- \"C:\\t\\vlmconf.7z\"",
         L"\"C:\\Program Files\\Velmora Agent\\7z.exe\" t -bd -p*** -- \"C:\\t\\vlmconf.7z\""},
        {"NothingAround", L"7z.exe", L"", L"", L"\"7z.exe\"  -p*** "},
    };
    const std::wstring password = Widen(RALLIX_ARCHIVE_PASSWORD);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const velmoralib::ArchiverCommandLine line(row.archiver, row.beforePassword, row.afterPassword);
        EXPECT_EQ(line.Masked(), row.masked);
        std::wstring withPassword = row.masked;
        withPassword.replace(withPassword.find(L"-p***"), 5, L"-p" + password);
        EXPECT_EQ(line.WithPassword(), withPassword);
        EXPECT_EQ(line.Masked().find(password), std::wstring::npos);
    }
}

TEST_F(RecoveryTest, GoodArchiveIsExtractedIntoTheFolderPart) {
    InstallRealArchiver();
    PlaceArchive("good.7z");

    EXPECT_EQ(Recover(), 0u);
    EXPECT_EQ(g_events, (std::vector<int>{4, 5}));
    EXPECT_EQ(ReadWholeFile(kExtractedConfig), ReadWholeFile(Widen(RALLIX_TEST_ARCHIVES) + L"svelmora.conf"));
    EXPECT_NE(ReadWholeFile(kExtractedConfig).find("Enable=1"), std::string::npos);
    // Only the restored tree is left: the private folder it was extracted into is gone.
    EXPECT_EQ(TreeContents(kExtractionFolder).size(), 5u);
    EXPECT_EQ(Messages(), (std::vector<std::wstring>{L"7z has finished execution"}));
    ExpectNoRecordHoldsThePassword();
}

TEST_F(RecoveryTest, ExtractionOverwritesAnExistingConfiguration) {
    InstallRealArchiver();
    PlaceArchive("good.7z");
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, L"C:\\rallix-test\\recovery\\temp\\zu\\etc\\config\\fw", nullptr),
              ERROR_SUCCESS);
    ASSERT_TRUE(WriteFileBytes(kExtractedConfig, ""));

    EXPECT_EQ(Recover(), 0u);
    EXPECT_EQ(ReadWholeFile(kExtractedConfig), ReadWholeFile(Widen(RALLIX_TEST_ARCHIVES) + L"svelmora.conf"));
}

// A warning means some file was not written, so what was extracted may be partial: it is not
// put in place, however whole the configuration looks.
TEST_F(RecoveryTest, ArchiverWarningFailsTheRestore) {
    InstallPlayedArchiver((std::wstring(L"touch ") + kConfigurationInTree + L" exit 1").c_str());
    PlaceArchive("good.7z");

    EXPECT_EQ(Recover(), static_cast<DWORD>(ERROR_EXTENDED_ERROR));
    EXPECT_EQ(g_events, (std::vector<int>{4}));
    const std::wstring archiver = std::wstring(kInstallFolder) + L"7z.exe";
    EXPECT_EQ(Messages(), (std::vector<std::wstring>{
                              L"Warning (Non fatal error(s)). maybe one or more files were locked by some other "
                              L"application",
                              L"Execute Failed, Cmd is [" + LoggedCommand(archiver) + L"]"}));
    EXPECT_FALSE(FileExists(kExtractedConfig));
    EXPECT_TRUE(IsEmptyFolder(kExtractionFolder));
}

TEST_F(RecoveryTest, ArchiverThatExtractsNoConfigurationFailsTheRestore) {
    InstallPlayedArchiver(L"touch zu\\other.txt exit 0");
    PlaceArchive("good.7z");

    EXPECT_EQ(Recover(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(g_events, (std::vector<int>{4}));
    EXPECT_EQ(Messages(), (std::vector<std::wstring>{
                              L"7z has finished execution",
                              std::wstring(kConfigurationInTree) + L" is not a configuration that loads!Error is 3"}));
    EXPECT_TRUE(IsEmptyFolder(kExtractionFolder));
}

TEST_F(RecoveryTest, EmptyRecoveryFolderTouchesNothing) {
    DeleteAgentKey();
    EXPECT_EQ(Recover(L""), 1u);
    EXPECT_EQ(g_events, (std::vector<int>{4}));
    EXPECT_EQ(Messages(), (std::vector<std::wstring>{L"temp path is null, unbelievable!!!"}));
    ExpectRecordFromRecovery(0);
    // Looking for the installation folder would have created the key.
    EXPECT_FALSE(AgentKeyExists());
}

TEST_F(RecoveryTest, MissingArchiveIsReportedAndNothingCreatedOrStarted) {
    // A played archiver would end with 7 if it were started.
    InstallPlayedArchiver(L"exit 7");
    RemoveTree(L"C:\\rallix-test\\recovery");

    EXPECT_EQ(Recover(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(g_events, (std::vector<int>{4}));
    EXPECT_EQ(Messages(), (std::vector<std::wstring>{ConfigArchivePath() + L" may not exist!Error is 2"}));
    ExpectRecordFromRecovery(0);
    EXPECT_FALSE(IsFolder(L"C:\\rallix-test\\recovery"));
}

TEST_F(RecoveryTest, InstallFolderWithoutArchiver) {
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, kEmptyInstallFolder, nullptr), ERROR_SUCCESS);
    UseInstallFolder(kEmptyInstallFolder);
    PlaceArchive("good.7z");

    EXPECT_EQ(Recover(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(g_events, (std::vector<int>{4}));
    const std::wstring archiver = std::wstring(kEmptyInstallFolder) + L"7z.exe";
    EXPECT_EQ(Messages(), (std::vector<std::wstring>{L"Execute(" + LoggedCommand(archiver) + L") failed with:0x2"}));
    ExpectRecordFromRecovery(0);
    ExpectNoRecordHoldsThePassword();
}

TEST_F(RecoveryTest, WrongArchivePasswordIsAFatalArchiverError) {
    InstallRealArchiver();
    PlaceArchive("wrong-password.7z");

    EXPECT_EQ(Recover(), static_cast<DWORD>(ERROR_EXTENDED_ERROR));
    EXPECT_EQ(g_events, (std::vector<int>{4}));
    const std::wstring archiver = std::wstring(kInstallFolder) + L"7z.exe";
    EXPECT_EQ(Messages(), (std::vector<std::wstring>{L"Fatal Error!",
                                                     L"Execute Failed, Cmd is [" + LoggedCommand(archiver) + L"]"}));
    ExpectRecordFromRecovery(1);
    ExpectNoRecordHoldsThePassword();
}

TEST_F(RecoveryTest, ArchiverThatOverrunsTheTimeLimitIsKilled) {
    InstallPlayedArchiver(L"sleep 600000");
    PlaceArchive("good.7z");

    EXPECT_EQ(Recover(kRecoveryFolder, 1000), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(g_events, (std::vector<int>{4}));
    const std::wstring archiver = std::wstring(kInstallFolder) + L"7z.exe";
    EXPECT_EQ(Messages(), (std::vector<std::wstring>{L"Execute(" + LoggedCommand(archiver) + L") failed with:0x5b4"}));
    EXPECT_TRUE(ChildrenGone(L"7z.exe"));
    ExpectNoRecordHoldsThePassword();
}

TEST_F(RecoveryTest, QuoteInTheArchiverPathIsRefusedBeforeAnythingRuns) {
    // A quote would end the quoted program name and let the rest become switches.
    InstallPlayedArchiver(L"exit 0");
    UseInstallFolder(L"C:\\rallix-test\\agent\\7z.exe\" -o\"C:\\elsewhere\\");
    PlaceArchive("good.7z");

    EXPECT_EQ(Recover(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(g_events, (std::vector<int>{4}));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(RecoveryTest, MissingExtractionFolderIsCreatedWithItsParents) {
    InstallRealArchiver();
    PlaceArchive("good.7z");
    RemoveTree(L"C:\\rallix-test\\recovery");

    EXPECT_EQ(Recover(), 0u);
    EXPECT_EQ(g_events, (std::vector<int>{4, 5}));
    EXPECT_EQ(ReadWholeFile(kExtractedConfig), ReadWholeFile(Widen(RALLIX_TEST_ARCHIVES) + L"svelmora.conf"));
}

TEST_F(RecoveryTest, ExtractionFolderThatCannotBeMadeStopsBeforeTheArchiver) {
    // A played archiver would leave a file in its working folder and end with 7.
    InstallPlayedArchiver(L"touch played exit 7");
    PlaceArchive("good.7z");
    RemoveTree(kExtractionFolder);
    ASSERT_TRUE(WriteFileBytes(kExtractionFolder, ""));
    DeleteFileW(L"played");

    const DWORD result = Recover();
    EXPECT_NE(result, 0u);
    EXPECT_EQ(g_events, (std::vector<int>{4}));
    EXPECT_EQ(result, static_cast<DWORD>(ERROR_DIRECTORY));
    const std::wstring record =
        L"Can not create folder in C:\\rallix-test\\recovery\\\\temp\\!Error is " + std::to_wstring(result);
    EXPECT_EQ(Messages(), (std::vector<std::wstring>{record}));
    ExpectRecordFromRecovery(0);
    EXPECT_FALSE(FileExists(L"played"));
    EXPECT_TRUE(FileExists(kExtractionFolder));
}

// Event 5 is fired after the recovery lock and the working folder are let go. Fired under the
// lock (the working folder still the extraction folder, as it once was), it would wait for the
// event lock while another thread, firing event 4, holds that and waits for the recovery lock
// in a callback that recovers.
TEST_F(RecoveryTest, Event5WaitsForNoRecoveryLock) {
    InstallPlayedArchiver((std::wstring(L"touch ") + kConfigurationInTree + L" sleep 1000 exit 0").c_str());
    PlaceArchive("good.7z");
    ASSERT_TRUE(velmoralib::CVelmoraEvent::AttachEventCallBack(4, RecoverAgainOnThisThread));
    DWORD first = 0xFFFFFFFF;
    DWORD second = 0xFFFFFFFF;
    {
        JoiningThread holdsTheLock([&first] {
            first = velmoralib::VelmoraLogTask::DepressLastConfig(kRecoveryFolder, kTimeLimitMs, kConfigurationInTree);
        });
        Sleep(300);  // the first recovery is running its archiver, under the recovery lock
        ManualResetEvent done;
        JoiningThread firesEvent4([&second, &done] {
            g_recoveringThread = GetCurrentThreadId();
            second = velmoralib::VelmoraLogTask::DepressLastConfig(L"C:\\rallix-test\\other\\\\temp\\zu", kTimeLimitMs,
                                                                   kConfigurationInTree);
            done.Set();
        });
        if (!done.Wait(4 * kGenerousWaitMs)) {
            // Neither thread can be joined, nor the event lock taken again: the test ends here.
            ADD_FAILURE() << "deadlock: event 5 waits for the event lock under the recovery lock";
            fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 1);
        }
        velmoralib::CVelmoraEvent::DetachEventCallBack(4, RecoverAgainOnThisThread);
    }
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(g_nestedResult, 0u);
}

TEST_F(RecoveryTest, ConcurrentRecoveriesEachExtractIntoTheirOwnFolder) {
    // Each played run overlaps the others unless recoveries wait for each other; an
    // interleaved folder change would put two marks in one folder and none in another,
    // and leave a wrong working folder behind.
    InstallPlayedArchiver((std::wstring(L"touch ") + kConfigurationInTree + L" sleep 200 exit 0").c_str());
    PlaceArchive("good.7z");
    constexpr int kRecoveries = 4;
    ManualResetEvent start;
    ASSERT_TRUE(start.IsValid());
    std::vector<DWORD> results(kRecoveries, 0xFFFFFFFF);
    std::vector<JoiningThread> threads;
    for (int i = 0; i < kRecoveries; ++i) {
        threads.emplace_back([&results, &start, i] {
            start.Wait(kGenerousWaitMs);
            const std::wstring folder = L"C:\\rallix-test\\recovery-" + std::to_wstring(i) + L"\\\\temp\\zu";
            results[i] = velmoralib::VelmoraLogTask::DepressLastConfig(folder, kTimeLimitMs, kConfigurationInTree);
        });
    }
    start.Set();
    for (JoiningThread& thread : threads) thread.Join();

    for (int i = 0; i < kRecoveries; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], 0u);
        EXPECT_TRUE(
            FileExists(L"C:\\rallix-test\\recovery-" + std::to_wstring(i) + L"\\temp\\" + kConfigurationInTree));
    }
    EXPECT_EQ(velmoralib::GetCurrentDir(), workingFolder_);
    EXPECT_EQ(g_events.size(), static_cast<size_t>(2 * kRecoveries));
}

}  // namespace
