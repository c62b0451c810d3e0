// NeedToCheckPasswd of the real rallix.dll restoring a missing agent configuration end
// to end: AppHome in the registry, 7-Zip's console program as 7z.exe in that folder,
// the archive below the system folder, extraction below the application-data folder.
#include "tests/support/AgentRegistry.h"
#include "tests/support/FolderSecurity.h"
#include "tests/support/RallixDll.h"
#include "tests/support/RecoveryHostProcess.h"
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

constexpr const wchar_t* kPlayedConfiguration = L"zu\\etc\\config\\fw\\svelmora.conf";

// The agent's archive is there and holds a configuration that enables protection; each way of
// failing to bring it back is a row. (Rows that end with the configuration restored show that
// the fault no longer makes the restore fail.)
class RecoveryExportFailureTest : public RecoveryExportTest {
public:
    void TruncatedArchive() {
        InstallRealArchiver();
        const std::string whole = ReadWholeFile(Widen(RALLIX_TEST_ARCHIVES) + L"good.7z");
        ASSERT_GT(whole.size(), 64u);
        const std::wstring truncated = std::wstring(kSceneRoot) + L"\\truncated.7z";
        ASSERT_TRUE(WriteFileBytes(truncated, whole.substr(0, whole.size() / 2)));
        ASSERT_TRUE(PlaceConfigArchive(truncated));
        ASSERT_TRUE(ConfigArchiveSeenByBoth());
    }
    void WrongArchivePassword() {
        InstallRealArchiver();
        PlaceArchive("wrong-password.7z");
    }
    // Far beyond the export's 5000 ms limit: killed after 5 s.
    void ArchiverHangs() { PlayArchiver(L"sleep 600000"); }
    void ArchiverExitsWithZeroWithoutExtracting() { PlayArchiver(L"exit 0"); }
    void ArchiverExitsWithOneWithoutExtracting() { PlayArchiver(L"exit 1"); }
    void ArchiverCrashes() { PlayArchiver(L"crash 0"); }
    void FileWhereTheFwFolderBelongs() {
        InstallRealArchiver();
        PlaceArchive("good.7z");
        ASSERT_TRUE(WriteFileBytes(AgentTempFolder() + L"\\zu\\etc\\config\\fw", "not a folder"));
    }
    void AppHomeWithoutTrailingBackslash() {
        InstallRealArchiver();
        std::wstring folder = kInstallFolder;
        folder.pop_back();
        UseInstallFolder(folder.c_str());
        PlaceArchive("good.7z");
    }
    void NoArchiverInInstallFolder() {
        ASSERT_EQ(SHCreateDirectoryExW(nullptr, kEmptyInstallFolder, nullptr), ERROR_SUCCESS);
        UseInstallFolder(kEmptyInstallFolder);
        PlaceArchive("good.7z");
    }
    void ArchiveMissing() { InstallRealArchiver(); }
    // A missing 7z.exe fails with ERROR_FILE_NOT_FOUND like a missing archive.
    void ArchiveAndArchiverMissing() { UseInstallFolder(kEmptyInstallFolder); }

private:
    void PlayArchiver(const wchar_t* steps) {
        InstallPlayedArchiver(steps);
        PlaceArchive("good.7z");
    }
};

TEST_F(RecoveryExportFailureTest, FailedRestoreFailsClosedAndKeepsTheEarlierVerifier) {
    const struct {
        const char* name;
        void (RecoveryExportFailureTest::*arrange)();
        int need;       // also in a fresh process
        bool restored;  // the configuration is back, so a fresh process accepts the password
    } cases[] = {
        {"TruncatedArchive", &RecoveryExportFailureTest::TruncatedArchive, 1, false},
        {"WrongArchivePassword", &RecoveryExportFailureTest::WrongArchivePassword, 1, false},
        {"ArchiverHangs", &RecoveryExportFailureTest::ArchiverHangs, 1, false},
        {"ArchiverExitsWithZeroWithoutExtracting", &RecoveryExportFailureTest::ArchiverExitsWithZeroWithoutExtracting,
         1, false},
        {"ArchiverExitsWithOneWithoutExtracting", &RecoveryExportFailureTest::ArchiverExitsWithOneWithoutExtracting, 1,
         false},
        {"ArchiverCrashes", &RecoveryExportFailureTest::ArchiverCrashes, 1, false},
        {"FileWhereTheFwFolderBelongs", &RecoveryExportFailureTest::FileWhereTheFwFolderBelongs, 1, false},
        {"AppHomeWithoutTrailingBackslash", &RecoveryExportFailureTest::AppHomeWithoutTrailingBackslash, 1, true},
        {"NoArchiverInInstallFolder", &RecoveryExportFailureTest::NoArchiverInInstallFolder, 1, false},
        // A computer that was never protected.
        {"ArchiveMissing", &RecoveryExportFailureTest::ArchiveMissing, 0, false},
        {"ArchiveAndArchiverMissing", &RecoveryExportFailureTest::ArchiveAndArchiverMissing, 0, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A successful restore first stores the verifier that the failure must keep.
        RemoveScene();
        ResetAgentTempFolder();
        InstallRealArchiver();
        PlaceArchive("good.7z");
        ASSERT_EQ(Need(), 1);
        ASSERT_EQ(dll_.check(RALLIX_TEST_USER_PASSWORD), 1);

        RemoveScene();
        ResetAgentTempFolder();
        (this->*row.arrange)();
        EXPECT_EQ(Need(), row.need);
        EXPECT_EQ(FileExists(configPath_), row.restored);
        EXPECT_EQ(dll_.check(RALLIX_TEST_USER_PASSWORD), 1);
        EXPECT_EQ(dll_.check("some other password"), 0);
        EXPECT_TRUE(ChildrenGone(L"7z.exe"));

        // A fresh process has read no verifier: it accepts nothing unless the restore worked.
        const HostReport fresh = RunRecoveryHost(RecoveryHostPath(), L"need " + Widen(RALLIX_TEST_USER_PASSWORD));
        ASSERT_EQ(fresh.exitCode, 0u);
        ASSERT_FALSE(fresh.lines.empty());
        EXPECT_EQ(fresh.lines[0], std::to_string(row.need) + " " + (row.restored ? "1" : "0"));
        TerminateChildrenNamed(L"7z.exe");
        SetEnvironmentVariableW(L"RALLIX_TEST_CHILD_STEPS", nullptr);
    }
}

// The live tree holds other files of the agent and no configuration; whatever the archiver
// leaves in its working folder before it fails never reaches the tree.
class RecoveryExportPartialTest : public RecoveryExportFailureTest {};

TEST_F(RecoveryExportPartialTest, FailedRestoreLeavesTheLiveTreeAsItWas) {
    const struct {
        const char* name;
        std::wstring steps;  // of the played archiver; empty: the real one with the archive below
        const char* archive;
    } cases[] = {
        {"EmptyConfigurationThenExitWithOne", std::wstring(L"touch ") + kPlayedConfiguration + L" exit 1", nullptr},
        {"EmptyConfigurationThenCrash", std::wstring(L"touch ") + kPlayedConfiguration + L" crash 0", nullptr},
        {"EmptyConfigurationThenHang", std::wstring(L"touch ") + kPlayedConfiguration + L" sleep 600000", nullptr},
        {"OtherFileEmptiedThenFatalError", L"touch zu\\etc\\config\\fw\\other.conf exit 2", nullptr},
        {"WrongArchivePassword", L"", "wrong-password.7z"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        RemoveScene();
        ResetAgentTempFolder();
        ASSERT_TRUE(WriteFileBytes(AgentTempFolder() + L"\\zu\\etc\\config\\fw\\other.conf", "kept=1\r\n"));
        if (row.steps.empty()) {
            InstallRealArchiver();
            PlaceArchive(row.archive);
        } else {
            InstallPlayedArchiver(row.steps.c_str());
            PlaceArchive("good.7z");
        }
        const auto before = TreeContents(AgentTempFolder());

        EXPECT_EQ(Need(), 1);
        EXPECT_EQ(TreeContents(AgentTempFolder()), before);
        // Protection did not turn itself off: the next call restores again, and fails again.
        EXPECT_EQ(Need(), 1);
        EXPECT_EQ(TreeContents(AgentTempFolder()), before);
        EXPECT_TRUE(IsEmptyFolder(kHostFolder));
        TerminateChildrenNamed(L"7z.exe");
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
        bool restored;
    } cases[] = {
        // The agent's temp tree was cleaned: recovery creates the folder again.
        {"TempFolderRemoved", &RecoveryExportFileStateTest::TempFolderRemoved, true},
        {"AgentDataFolderRemoved", &RecoveryExportFileStateTest::AgentDataFolderRemoved, true},
        // The folder can be neither created nor entered: the archiver is not run, and with
        // the archive there protection stays on.
        {"FileInPlaceOfTheTempFolder", &RecoveryExportFileStateTest::FileInPlaceOfTheTempFolder, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ResetAgentTempFolder();
        InstallRealArchiver();
        PlaceArchive("good.7z");
        (this->*row.arrange)();

        EXPECT_EQ(Need(), 1);
        EXPECT_EQ(FileExists(configPath_), row.restored);
        if (row.restored) {
            EXPECT_EQ(dll_.check(RALLIX_TEST_USER_PASSWORD), 1);
        }
        EXPECT_TRUE(IsEmptyFolder(kHostFolder)) << "the archiver extracted into the host's working folder";
    }
    EXPECT_TRUE(FileExists(AgentTempFolder())) << "the file in the folder's place was replaced";
}

TEST_F(RecoveryExportFileStateTest, FoldersTheRestoreCreatesAreProtected) {
    // Wine difference: Wine keeps no DACL of a file; it maps the one it is given onto the Unix
    // permission bits, so the check reads back only that Everyone lost its access.
    const std::wstring agentFolder = Widen(CommonAppDataFolder().c_str()) + L"\\Velmora";
    RemoveTree(agentFolder);
    InstallRealArchiver();
    PlaceArchive("good.7z");

    ASSERT_EQ(Need(), 1);
    ASSERT_TRUE(FileExists(configPath_));
    for (const wchar_t* folder : {L"", L"\\temp", L"\\temp\\zu", L"\\temp\\zu\\etc", L"\\temp\\zu\\etc\\config",
                                  L"\\temp\\zu\\etc\\config\\fw"}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(HasProtectedDacl(agentFolder + folder, velmoralib::FolderReaders::kUsersMayRead));
    }
    // Only the restored tree is left: the private folder it was extracted into is gone.
    EXPECT_EQ(TreeContents(AgentTempFolder()).size(), 5u);
}

TEST_F(RecoveryExportFileStateTest, RestoreWithoutArchiveCreatesNoFolder) {
    const std::wstring agentFolder = Widen(CommonAppDataFolder().c_str()) + L"\\Velmora";
    RemoveTree(agentFolder);
    InstallRealArchiver();

    EXPECT_EQ(Need(), 0);
    EXPECT_FALSE(IsFolder(agentFolder));
}

TEST_F(RecoveryExportTest, OnlyAFullyQualifiedAppHomeIsHonoured) {
    // Each row plants the real archiver where the value would lead, resolved against the
    // working folder the archiver is started in, below the extraction folder. The host's
    // folder, the fallback, has no archiver, so an ignored value fails the restore, and with
    // the archive there protection stays on.
    ASSERT_FALSE(FileExists(TestExecutableFolder() + L"7z.exe"));
    const std::wstring installFolder = kInstallFolder;
    const std::wstring withoutSeparator = installFolder.substr(0, installFolder.size() - 1);
    std::wstring forwardSlashes = installFolder;
    for (wchar_t& c : forwardSlashes) c = c == L'\\' ? L'/' : c;
    const struct {
        const char* name;
        DWORD type;
        std::wstring value;
        std::wstring plantedFolder;  // relative: below the extraction folder
        bool restored;
    } cases[] = {
        {"Relative", REG_SZ, L"Agent\\", L"Agent\\", false},
        {"DriveOnly", REG_SZ, L"C:", L"", false},
        {"DriveRelative", REG_SZ, L"C:Agent\\", L"Agent\\", false},
        // Left unexpanded, the value is a relative path.
        {"ExpandStringWithReferences", REG_EXPAND_SZ, L"%ProgramFiles%\\Agent\\", L"%ProgramFiles%\\Agent\\", false},
        {"ExpandStringWithoutReferences", REG_EXPAND_SZ, installFolder, installFolder, true},
        {"FullyQualified", REG_SZ, installFolder, installFolder, true},
        {"WithoutTrailingSeparator", REG_SZ, withoutSeparator, installFolder, true},
        {"ForwardSlashes", REG_SZ, forwardSlashes, installFolder, true},
        {"ForwardSlashesWithoutTrailingOne", REG_SZ, forwardSlashes.substr(0, forwardSlashes.size() - 1), installFolder,
         true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        RemoveScene();
        ResetAgentTempFolder();
        PlaceArchive("good.7z");
        const bool relative = row.plantedFolder.size() < 2 || row.plantedFolder[1] != L':';
        const std::wstring planted = relative ? AgentTempFolder() + L"\\" + row.plantedFolder : row.plantedFolder;
        ASSERT_TRUE(InstallAs7z(planted, Widen(RALLIX_TEST_ARCHIVER))) << GetLastError();
        AgentKey key;
        ASSERT_EQ(key.WriteString(L"AppHome", row.value, row.type), ERROR_SUCCESS);

        EXPECT_EQ(Need(), 1);
        EXPECT_EQ(FileExists(configPath_), row.restored);
        EXPECT_TRUE(IsEmptyFolder(kHostFolder));
    }
}

// No AppHome, and a host whose folder name does not fit the splitter's 256-character directory
// part: no installation folder is known, and with the archive there protection stays on.
TEST_F(RecoveryExportTest, NoInstallationFolderKnownFailsClosed) {
    // "C:" and a directory part of 256 characters leave room for a one-letter program name
    // within MAX_PATH; its folders are made level by level, as the shell would cut them.
    std::wstring folder = kSceneRoot;
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    for (size_t missing = 256 - (folder.size() - 1); missing > 0;) {
        // Each level adds its name and a separator; the last one must not be left empty.
        const size_t name = missing > 61 ? 60 : missing - 1;
        folder += L"\\" + std::wstring(name, L'd');
        missing -= name + 1;
        ASSERT_TRUE(CreateDirectoryW(LongPath(folder).c_str(), nullptr));
    }
    const std::wstring host = folder + L"\\h";
    ASSERT_LT(host.size(), static_cast<size_t>(MAX_PATH));
    ASSERT_TRUE(CopyFileW(RecoveryHostPath().c_str(), LongPath(host).c_str(), FALSE));
    PlaceArchive("good.7z");
    AgentKey key;
    key.DeleteValue(L"AppHome");

    const HostReport report = RunRecoveryHost(
        host, L"--library \"" + TestExecutableFolder() + L"rallix.dll\" need " + Widen(RALLIX_TEST_USER_PASSWORD));
    ASSERT_EQ(report.exitCode, 0u);
    ASSERT_FALSE(report.lines.empty());
    EXPECT_EQ(report.lines[0], "1 0");
    EXPECT_FALSE(FileExists(configPath_));
}

// A host killed at moments spread over the start of the restore leaves no archiver behind:
// the archiver is in its job from its first instruction, and the job ends with the host.
TEST_F(RecoveryExportTest, HostKilledWhileRestoringLeavesNoArchiverOutsideItsJob) {
    constexpr int kRounds = 40;
    constexpr DWORD kKillSpanMs = 120;
    InstallPlayedArchiver(L"sleep 600000");
    PlaceArchive("good.7z");

    const int hostsWithOrphans = KillLoop(L"need", L"7z.exe", kRounds, kKillSpanMs);
    RecordProperty("HostsWithOrphans", hostsWithOrphans);
    EXPECT_EQ(hostsWithOrphans, 0) << "of " << kRounds << " hosts";
}

}  // namespace
