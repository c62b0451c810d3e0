// NeedToCheckPasswd of the real rallix.dll restoring a missing agent configuration end
// to end: AppHome in the registry, 7-Zip's console program as 7z.exe in that folder,
// the archive below the system folder, extraction below the application-data folder.
#include "support/AgentRegistry.h"
#include "support/RallixDll.h"
#include "support/RecoveryScene.h"

#include <windows.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <string>

using namespace rallix_test;

namespace {

class RecoveryExportTest : public RecoverySceneTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dll_.IsLoaded()) << "rallix.dll or one of its exports is missing";
        RemoveScene();
        ResetAgentTempFolder();
        ASSERT_TRUE(PathIsDirectoryW(AgentTempFolder().c_str()));
        configPath_ = Widen(AgentConfigurationPath().c_str());
        workingFolder_ = CurrentFolder();
        ASSERT_FALSE(workingFolder_.empty());
    }
    void TearDown() override {
        RecoverySceneTest::TearDown();
        RemoveTree(AgentTempFolder() + L"\\zu");
    }

    int Need() {
        int result = dll_.need();
        EXPECT_EQ(CurrentFolder(), workingFolder_) << "the working folder was not put back";
        return result;
    }

    RallixDll dll_;
    std::wstring configPath_;
    std::wstring workingFolder_;
};

TEST_F(RecoveryExportTest, MissingConfigurationIsRestoredFromTheArchive) {
    InstallRealArchiver();
    PlaceArchive("good.7z");
    ASSERT_FALSE(FileExists(configPath_));

    EXPECT_EQ(Need(), 1);
    EXPECT_EQ(ReadWholeFile(configPath_), ReadWholeFile(Widen(RALLIX_TEST_ARCHIVES) + L"svelmora.conf"));
    EXPECT_EQ(dll_.check(RALLIX_TEST_USER_PASSWORD), 1);
    EXPECT_EQ(dll_.check("some other password"), 0);
}

class RecoveryExportFailureTest : public RecoveryExportTest {
public:
    void ArchiveMissing() { InstallRealArchiver(); }
    void NoArchiverInInstallFolder() {
        ASSERT_EQ(SHCreateDirectoryExW(nullptr, kEmptyInstallFolder, nullptr), ERROR_SUCCESS);
        UseInstallFolder(kEmptyInstallFolder);
        PlaceArchive("good.7z");
    }
    void WrongArchivePassword() {
        InstallRealArchiver();
        PlaceArchive("wrong-password.7z");
    }
    // The test child as 7z.exe sleeps far beyond the export's 5000 ms limit.
    void ArchiverOverrunsTheTimeLimit() {
        ASSERT_TRUE(InstallAs7z(kInstallFolder, TestChildPath()));
        ASSERT_TRUE(SetEnvironmentVariableW(L"RALLIX_TEST_CHILD_STEPS", L"sleep 600000"));
        UseInstallFolder(kInstallFolder);
        PlaceArchive("good.7z");
    }
};

TEST_F(RecoveryExportFailureTest, FailedRecoveryGivesZeroAndKeepsTheEarlierDigest) {
    const struct {
        const char* name;
        void (RecoveryExportFailureTest::*arrange)();
    } cases[] = {
        {"ArchiveMissing", &RecoveryExportFailureTest::ArchiveMissing},
        {"NoArchiverInInstallFolder", &RecoveryExportFailureTest::NoArchiverInInstallFolder},
        {"WrongArchivePassword", &RecoveryExportFailureTest::WrongArchivePassword},
        {"ArchiverOverrunsTheTimeLimit", &RecoveryExportFailureTest::ArchiverOverrunsTheTimeLimit},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A successful recovery first stores the digest that the failure must keep.
        RemoveScene();
        ResetAgentTempFolder();
        InstallRealArchiver();
        PlaceArchive("good.7z");
        ASSERT_EQ(Need(), 1);
        ASSERT_EQ(dll_.check(RALLIX_TEST_USER_PASSWORD), 1);

        RemoveScene();
        ResetAgentTempFolder();
        (this->*row.arrange)();
        EXPECT_EQ(Need(), 0);
        EXPECT_FALSE(FileExists(configPath_));
        EXPECT_EQ(dll_.check(RALLIX_TEST_USER_PASSWORD), 1);
        EXPECT_TRUE(ChildrenGone(L"7z.exe"));
        SetEnvironmentVariableW(L"RALLIX_TEST_CHILD_STEPS", nullptr);
    }
}

}  // namespace
