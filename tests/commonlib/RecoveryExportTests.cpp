// NeedToCheckPasswd of the real rallix.dll restoring a missing agent configuration end
// to end: AppHome in the registry, 7-Zip's console program as 7z.exe in that folder,
// the archive below the system folder, extraction below the application-data folder.
#include "tests/support/AgentRegistry.h"
#include "tests/support/RallixDll.h"
#include "tests/support/RecoverySceneTest.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <string>

using namespace rallix_test;

namespace {

// The installed agent has its temporary folder, empty; the restored tree goes below it.
// A test may have replaced the folder with a file or planted programs in it.
void ResetAgentTempFolder() {
    RemoveTree(AgentTempFolder());
    SHCreateDirectoryExW(nullptr, AgentTempFolder().c_str(), nullptr);
}

// The host's working folder during each call: nothing may land there.
constexpr const wchar_t* kHostFolder = L"C:\\rallix-host-folder";

class RecoveryExportTest : public RecoverySceneTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dll_.IsLoaded()) << "rallix.dll or one of its exports is missing";
        RemoveScene();
        ResetAgentTempFolder();
        ASSERT_TRUE(PathIsDirectoryW(AgentTempFolder().c_str()));
        configPath_ = Widen(AgentConfigurationPath().c_str());
        testFolder_ = CurrentFolder();
        ASSERT_FALSE(testFolder_.empty());
        RemoveTree(kHostFolder);
        ASSERT_TRUE(CreateDirectoryW(kHostFolder, nullptr));
        ASSERT_TRUE(SetCurrentDirectoryW(kHostFolder));
        workingFolder_ = CurrentFolder();
    }
    void TearDown() override {
        RecoverySceneTest::TearDown();
        ResetAgentTempFolder();
        SetCurrentDirectoryW(testFolder_.c_str());
        RemoveTree(kHostFolder);
    }

    int Need() {
        int result = dll_.need();
        EXPECT_EQ(CurrentFolder(), workingFolder_) << "the working folder was not put back";
        return result;
    }

    RallixDll dll_;
    std::wstring configPath_;
    std::wstring testFolder_;
    std::wstring workingFolder_;  // the host's, kHostFolder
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

class RecoveryExportFileStateTest : public RecoveryExportTest {
public:
    void TempFolderRemoved() { RemoveTree(AgentTempFolder()); }
    void AgentDataFolderRemoved() { RemoveTree(Widen(CommonAppDataFolder().c_str()) + L"\\Velmora"); }
    void FileInPlaceOfTheTempFolder() {
        RemoveTree(AgentTempFolder());
        ASSERT_TRUE(WriteFileBytes(AgentTempFolder(), ""));
    }
};

TEST_F(RecoveryExportFileStateTest, ExtractionFolderStates) {
    const struct {
        const char* name;
        void (RecoveryExportFileStateTest::*arrange)();
        int need;
    } cases[] = {
        // The agent's temp tree was cleaned: recovery creates the folder again.
        {"TempFolderRemoved", &RecoveryExportFileStateTest::TempFolderRemoved, 1},
        {"AgentDataFolderRemoved", &RecoveryExportFileStateTest::AgentDataFolderRemoved, 1},
        // The folder can be neither created nor entered: the archiver is not run.
        {"FileInPlaceOfTheTempFolder", &RecoveryExportFileStateTest::FileInPlaceOfTheTempFolder, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ResetAgentTempFolder();
        InstallRealArchiver();
        PlaceArchive("good.7z");
        (this->*row.arrange)();

        EXPECT_EQ(Need(), row.need);
        EXPECT_EQ(FileExists(configPath_), row.need == 1);
        if (row.need == 1) {
            EXPECT_EQ(dll_.check(RALLIX_TEST_USER_PASSWORD), 1);
        }
        EXPECT_TRUE(IsEmptyFolder(kHostFolder)) << "the archiver extracted into the host's working folder";
    }
    EXPECT_TRUE(FileExists(AgentTempFolder())) << "the file in the folder's place was replaced";
}

TEST_F(RecoveryExportTest, OnlyAFullyQualifiedAppHomeIsHonoured) {
    // Each row plants the real archiver where the value would lead, resolved against
    // the working folder the archiver is started in: the extraction folder. The host's
    // folder, the fallback, has no archiver.
    ASSERT_FALSE(FileExists(TestExecutableFolder() + L"7z.exe"));
    const struct {
        const char* name;
        DWORD type;
        std::wstring value;
        std::wstring plantedFolder;  // below the extraction folder; empty: the value itself
        int need;
    } cases[] = {
        {"Relative", REG_SZ, L"Agent\\", L"\\Agent\\", 0},
        {"DriveOnly", REG_SZ, L"C:", L"\\", 0},
        {"DriveRelative", REG_SZ, L"C:Agent\\", L"\\Agent\\", 0},
        // Left unexpanded, the value is a relative path.
        {"ExpandStringWithReferences", REG_EXPAND_SZ, L"%ProgramFiles%\\Agent\\", L"\\%ProgramFiles%\\Agent\\", 0},
        {"ExpandStringWithoutReferences", REG_EXPAND_SZ, kInstallFolder, L"", 1},
        {"FullyQualified", REG_SZ, kInstallFolder, L"", 1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        RemoveScene();
        ResetAgentTempFolder();
        PlaceArchive("good.7z");
        const std::wstring planted = row.plantedFolder.empty() ? row.value : AgentTempFolder() + row.plantedFolder;
        ASSERT_TRUE(InstallAs7z(planted, Widen(RALLIX_TEST_ARCHIVER)));
        AgentKey key;
        ASSERT_EQ(key.WriteString(L"AppHome", row.value, row.type), ERROR_SUCCESS);

        EXPECT_EQ(Need(), row.need);
        EXPECT_EQ(FileExists(configPath_), row.need == 1);
        EXPECT_TRUE(IsEmptyFolder(kHostFolder));
    }
}

}  // namespace
