// rallix-provision driven through its standard input, as scripts drive it, against the real
// rallix.dll and 7-Zip: what it writes, what the exports and recovery then do, what it refuses.
#include "checks/PasswdDigest.h"
#include "checks/StoredVerifier.h"
#include "checks/VerifierFormat.h"
#include "config/IniFile.h"
#include "tests/support/FolderSecurity.h"
#include "tests/support/RallixDll.h"
#include "tests/support/RecoveryScene.h"
#include "tests/support/RestrictedToken.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TextBytes.h"
#include "tests/tools/ToolTestSupport.h"

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace rallix_test;
using velmoralib::FolderReaders;
using velmoralib::UniqueHandle;

namespace {

// Cuts each wide character down to one char, which is right for ASCII alone; the paths compared
// with the tool's output must keep to that.
std::string Narrow(const std::wstring& ascii) { return std::string(ascii.begin(), ascii.end()); }

std::wstring ToolPath() { return TestExecutableFolder() + L"rallix-provision.exe"; }

std::wstring ConfigurationFile() { return Widen(AgentConfigurationPath().c_str()); }

// Keeps the closing backslash, so callers append a file name directly. AgentFolder below returns
// its path without one.
std::wstring ConfigurationFolder() {
    const std::wstring file = ConfigurationFile();
    return file.substr(0, file.find_last_of(L'\\') + 1);
}

std::wstring AgentFolder() { return Widen(CommonAppDataFolder().c_str()) + L"\\Velmora"; }

std::string ReadConfiguration() { return ReadWholeFile(ConfigurationFile()); }

void WriteConfiguration(const std::string& bytes) { ASSERT_TRUE(WriteFileBytes(ConfigurationFile(), bytes)); }

// Goes through IniFile instead of searching the bytes, so it also finds the value in a UTF-16
// file; SetPasswordKeepsTheFilesFormMarkAndUtf16Included relies on that.
std::string StoredPasswd() {
    const std::string bytes = ReadConfiguration();
    IniFile store;
    store.ParseText(bytes.data(), bytes.size());
    return store.GetString("VelmoraAntiUninstall", "Passwd", nullptr, 0, nullptr);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Wine difference: the archive's folder "appdata.." is "appdata." for ordinary file calls and
// the literal "appdata.." for 7-Zip, so the tool leaves a copy in each; on Windows both names are
// the one folder "appdata" and the tool writes once.
struct ArchiveCopies {
    std::string resolved;
    std::string literal;
    // Both copies must match: a write that touched one of them and left the other counts as a
    // change.
    bool operator==(const ArchiveCopies& other) const { return resolved == other.resolved && literal == other.literal; }
};

ArchiveCopies ReadArchiveCopies() {
    return {ReadWholeFile(LongPath(ResolvedConfigArchiveFolder() + L"vlmconf.conf")),
            ReadWholeFile(LongPath(ConfigArchivePath()))};
}

// Runs started here also prove that the archive password does not appear in the output. A null
// token runs the tool with the test's own rights, and another tool path lets a test run a copy
// placed beside a different library.
ToolRun RunTool(const std::vector<std::wstring>& arguments, const std::string& input = std::string(),
                HANDLE token = nullptr, const std::wstring& tool = ToolPath()) {
    const ToolRun run = RunProgram(tool, arguments, input, token);
    EXPECT_FALSE(Contains(run.output, RALLIX_ARCHIVE_PASSWORD)) << "the archive password was shown";
    return run;
}

// Builds the arguments and runs nothing. 1000 rounds keep the many runs quick, and
// UsageErrorsAndAMissingLibrary shows 999 being refused.
std::vector<std::wstring> SetPassword(const wchar_t* rounds = L"1000") {
    return {L"set-password", L"--rounds", rounds};
}

// The names of the tools' temporaries and private folders: what an interrupted run leaves.
bool IsLeftoverName(const std::wstring& name) {
    // Two forms count. ".rallix-tmp" may stand anywhere, as in
    // "~vlmconf.conf.12345678.rallix-tmp". Otherwise the name must begin with the 17 characters
    // "rallix-provision." and end in ".tmp": "rallix-provision.0badf00d.tmp" matches,
    // "rallix-provision.exe" does not.
    return name.find(L".rallix-tmp") != std::wstring::npos ||
           (name.compare(0, 17, L"rallix-provision.") == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, L".tmp") == 0);
}

std::vector<std::wstring> LeftoversIn(const std::wstring& folder) {
    std::vector<std::wstring> found;
    for (const std::wstring& name : TreeListing(folder)) {
        // Judges the last part of each path, so a private folder is found once and ordinary files
        // inside it are not counted. For a name without a backslash, npos + 1 wraps to 0 and the
        // whole name is taken.
        const std::wstring last = name.substr(name.find_last_of(L'\\') + 1);
        if (IsLeftoverName(last)) found.push_back(folder + L"\\" + name);
    }
    return found;
}

class ProvisionTest : public ToolSceneTest {
protected:
    // Protection with the given password, written by the tool.
    void Protect(const std::string& password) {
        // Gives the new password and its repetition but no current one, so it works just where no
        // password is set yet.
        const ToolRun run = RunTool(SetPassword(), password + "\n" + password + "\n");
        ASSERT_EQ(0u, run.exitCode) << run.output;
    }
    void LoseTheConfiguration() {
        // Removes the configuration's tree and leaves the archive, so the next need() has to
        // restore from it.
        RemoveTree(AgentTempFolder() + L"\\zu");
        ASSERT_FALSE(FileExists(ConfigurationFile()));
    }
    // The archiver that fails the run RALLIX_TEST_FAIL_RUN names, the real one beside it.
    void InstallFailingArchiver() {
        // The failing archiver takes the name the tool starts, 7z.exe, and hands its runs on to
        // real-7z.exe in the same folder, so both copies are needed.
        ASSERT_TRUE(InstallAs7z(kInstallFolder, TestExecutableFolder() + L"failing-archiver.exe"));
        ASSERT_TRUE(
            CopyFileW(RealArchiverPath().c_str(), (std::wstring(kInstallFolder) + L"real-7z.exe").c_str(), FALSE));
        // A run's number is the count of lines in this record plus one. Lines from an earlier case
        // would shift the numbers and make the wrong run fail.
        DeleteFileW(ArchiverRunsFile().c_str());
    }
    static std::wstring ArchiverRunsFile() { return std::wstring(kInstallFolder) + L"archiver-runs.txt"; }

    // Whatever the configuration holds now, and a restore from the archive, accept this password
    // and not the other.
    void ExpectOnlyAccepted(const std::string& accepted, const std::string& refused, bool restorable = true) {
        // The order matters: after the configuration is lost, need() is the call that brings it
        // back, and the two check() calls then judge the restored file. With restorable left true,
        // the configuration on disk afterwards is the archive's copy, which some callers compare
        // next.
        EXPECT_EQ(1, dll_.need());
        EXPECT_EQ(1, dll_.check(accepted.c_str()));
        EXPECT_EQ(0, dll_.check(refused.c_str()));
        if (!restorable) return;
        LoseTheConfiguration();
        EXPECT_EQ(1, dll_.need()) << "restored from the archive";
        EXPECT_EQ(1, dll_.check(accepted.c_str())) << "restored from the archive";
        EXPECT_EQ(0, dll_.check(refused.c_str())) << "restored from the archive";
    }
};

TEST_F(ProvisionTest, SetPasswordInAFreshStateProtectsAndRecoveryRestoresIt) {
    ASSERT_FALSE(FileExists(ConfigurationFile()));
    // No --rounds here, so this run pins the default of 600000 that the other tests avoid for
    // speed.
    const ToolRun run = RunTool({L"set-password"}, "first secret\nfirst secret\n");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    EXPECT_TRUE(Contains(run.output, "pbkdf2-sha256, 600000 rounds")) << run.output;

    Pbkdf2Verifier verifier;
    ASSERT_TRUE(ParsePbkdf2Verifier(StoredPasswd(), verifier)) << ReadConfiguration();
    EXPECT_EQ(600000u, verifier.rounds);
    EXPECT_EQ(16u, verifier.saltLength);
    // Checks the new file down to its line ends and the absence of a byte order mark. The verifier
    // is read back from the file instead of being predicted.
    EXPECT_EQ("[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=" + StoredPasswd() + "\r\n", ReadConfiguration());
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(1, dll_.check("first secret"));
    // Differs from the password in the case of the last letter, which must be enough for a
    // refusal.
    EXPECT_EQ(0, dll_.check("first secreT"));

    ASSERT_TRUE(ConfigArchiveSeenByBoth());
    // Kept in memory before the file is deleted, to compare the restored file byte for byte.
    const std::string written = ReadConfiguration();
    LoseTheConfiguration();
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(written, ReadConfiguration());
    EXPECT_EQ(1, dll_.check("first secret"));
}

// The agent's folders that the tool creates: SYSTEM and Administrators change them, Users only
// read. Wine keeps no DACL of its own; HasProtectedDacl reads back what its mode bits show.
TEST_F(ProvisionTest, FoldersTheToolCreatesBelowTheAgentsFolderAreProtected) {
    // Takes the whole tree away so that the tool has to create every level itself; folders made by
    // the scene would say nothing about the rights the tool sets.
    RemoveTree(AgentFolder());
    Protect("right");
    // The empty entry is the agent's folder itself; the others follow the path down to the
    // configuration, one level at a time.
    const std::wstring created[] = {
        L"", L"\\temp", L"\\temp\\zu", L"\\temp\\zu\\etc", L"\\temp\\zu\\etc\\config", L"\\temp\\zu\\etc\\config\\fw"};
    for (const std::wstring& below : created) {
        EXPECT_TRUE(HasProtectedDacl(AgentFolder() + below, FolderReaders::kUsersMayRead));
    }
    EXPECT_TRUE(LeftoversIn(AgentFolder()).empty()) << "the private folder is gone";
}

TEST_F(ProvisionTest, LegacyWritesTheSaltedDigest) {
    const ToolRun run = RunTool({L"set-password", L"--legacy"}, "old style\nold style\n");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    // The salted digest follows from the password alone, so the stored text can be computed here
    // and compared in full.
    EXPECT_EQ(PasswdDigest("old style", PasswdSalt), StoredPasswd());
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(1, dll_.check("old style"));
    EXPECT_TRUE(Contains(RunTool({L"status"}).output, "Verifier:      legacy salted MD5"));
}

TEST_F(ProvisionTest, ChangingThePasswordNeedsTheCurrentOneAndRecoveryRestoresTheNewOne) {
    Protect("first");
    // Three lines now: the current password, the new one and its repetition.
    const ToolRun run = RunTool(SetPassword(L"2000"), "first\nsecond\nsecond\n");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    // No older archive stays where the archiver could still find it.
    const ArchiveCopies copies = ReadArchiveCopies();
    // A copy left with the first password could still be restored later and bring that password
    // back.
    EXPECT_EQ(copies.resolved, copies.literal);
    ExpectOnlyAccepted("second", "first");
}

TEST_F(ProvisionTest, EveryOtherByteOfTheConfigurationIsKept) {
    const std::string oldDigest = PasswdDigest("old", PasswdSalt);
    // The [Agent] section has its own Enable and Passwd, and the protected section has a comment,
    // spaces around '=' and an extra key. An edit that ignored sections or rewrote lines in its
    // own style would change bytes that must stay.
    const std::string before =
        "; written by the agent\r\n[Agent]\r\nEnable=7\r\nPasswd=agent-value\r\n\r\n"
        "[VelmoraAntiUninstall]\r\n# uninstall protection\r\nEnable = 0\r\nPasswd = " +
        oldDigest +
        "\r\n"
        "Extra=kept\r\n\r\n[Log]\r\nlevel=3\r\n";
    WriteConfiguration(before);
    // Protection is off in this file (Enable is 0), yet the stored digest still means that the
    // current password has to be given first.
    const ToolRun run = RunTool(SetPassword(), "old\nnew\nnew\n");
    ASSERT_EQ(0u, run.exitCode) << run.output;

    const std::string verifier = StoredPasswd();
    ASSERT_EQ(VerifierKind::kPbkdf2Sha256, ClassifyVerifier(verifier));
    std::string expected = before;
    // Ten characters for ten. The search cannot stop at the agent's own line, since "Enable=7" has
    // no spaces; the spaces in the protected section must survive the change to 1.
    expected.replace(expected.find("Enable = 0"), 10, "Enable = 1");
    expected.replace(expected.find(oldDigest), oldDigest.size(), verifier);
    EXPECT_EQ(expected, ReadConfiguration());

    LoseTheConfiguration();
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(expected, ReadConfiguration()) << "the archive holds the same bytes";
}

// Files in the forms Windows tools write: the tool reads them as the DLL does and writes back in
// the file's own form, the mark kept and every other byte as it was.
TEST_F(ProvisionTest, SetPasswordKeepsTheFilesFormMarkAndUtf16Included) {
    const std::string oldDigest = PasswdDigest("old", PasswdSalt);
    const std::string text = "[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=" + oldDigest + "\r\n[Log]\r\nlevel=3\r\n";
    const struct {
        const char* form;
        // Encodes the starting file and the expected one alike, so each comparison covers the mark
        // and the byte order as well as the text.
        std::function<std::string(const std::string&)> encode;
    } cases[] = {
        {"Utf8ByteOrderMark", [](const std::string& ascii) { return "\xEF\xBB\xBF" + ascii; }},
        {"Utf16LittleEndian", [](const std::string& ascii) { return Utf16LittleEndianWithMark(AsciiUnits(ascii)); }},
        {"Utf16BigEndian", [](const std::string& ascii) { return Utf16BigEndianWithMark(AsciiUnits(ascii)); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.form);
        SetUp();
        WriteConfiguration(row.encode(text));
        // Shows that the library reads this form before the tool touches it; a failure further
        // down then belongs to the tool's rewriting.
        ASSERT_EQ(1, dll_.need());
        ASSERT_EQ(1, dll_.check("old"));

        const ToolRun run = RunTool(SetPassword(), "old\nnew\nnew\n");
        ASSERT_EQ(0u, run.exitCode) << run.output;
        const std::string verifier = StoredPasswd();
        ASSERT_EQ(VerifierKind::kPbkdf2Sha256, ClassifyVerifier(verifier)) << run.output;
        std::string expected = text;
        expected.replace(expected.find(oldDigest), oldDigest.size(), verifier);
        EXPECT_EQ(row.encode(expected), ReadConfiguration());
        ExpectOnlyAccepted("new", "old");
        // ExpectOnlyAccepted has deleted the configuration and had it restored, so this reads the
        // archive's copy, where the comparison before it read the tool's own file.
        EXPECT_EQ(row.encode(expected), ReadConfiguration()) << "the archive holds the same bytes";
    }
}

TEST_F(ProvisionTest, RefusalsChangeNeitherTheConfigurationNorTheArchive) {
    Protect("right");
    const std::string configuration = ReadConfiguration();
    const ArchiveCopies archive = ReadArchiveCopies();
    // If the archive were missing here, the comparisons in the loop would hold without proving
    // anything.
    ASSERT_FALSE(archive.resolved.empty());
    // Exactly as long as allowed. The TooLongNewPassword row adds one more x and is refused; the
    // run at the end uses it as it is and succeeds.
    const std::string longest(LongestUninstallPassword(), 'x');
    const struct {
        const char* name;
        std::vector<std::wstring> arguments;
        // "Right" and "right " show that neither case nor a trailing space is forgiven, and
        // "right\nnew\n" ends where the repetition of the new password should come.
        std::string input;
    } cases[] = {
        {"WrongCurrentPassword", SetPassword(), "wrong\nnew\nnew\n"},
        {"NoCurrentPassword", SetPassword(), ""},
        {"WrongCurrentPasswordToDisable", {L"disable"}, "Right\n"},
        {"WrongCurrentPasswordToEnable", {L"enable"}, "right \n"},
        {"NewPasswordsDiffer", SetPassword(), "right\nnew\nNew\n"},
        {"NewPasswordGivenOnce", SetPassword(), "right\nnew\n"},
        {"EmptyNewPassword", SetPassword(), "right\n\n\n"},
        {"TooLongNewPassword", SetPassword(), "right\n" + longest + "x\n" + longest + "x\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Rows run one after another on the same state without a new SetUp. That is sound because
        // each must change nothing; a row that did would also upset those after it.
        const ToolRun run = RunTool(row.arguments, row.input);
        // A password that is wrong, missing or unusable gives exit code 2. Missing rights and
        // failed writes give 1 in the tests below, so scripts can tell them apart.
        EXPECT_EQ(2u, run.exitCode) << run.output;
        EXPECT_TRUE(Contains(run.output, "nothing was changed")) << run.output;
        EXPECT_EQ(configuration, ReadConfiguration());
        EXPECT_TRUE(ReadArchiveCopies() == archive);
    }
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(1, dll_.check("right"));

    // The longest password that the legacy message allows is taken.
    const ToolRun run = RunTool(SetPassword(), "right\n" + longest + "\n" + longest + "\n");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(1, dll_.check(longest.c_str()));
}

TEST_F(ProvisionTest, WritingNeedsAdministratorRights) {
    TokenWithoutAdministrators token(TokenPrimary);
    ASSERT_NE(nullptr, token.Get());
    // All three writing commands get the same input, and no configuration exists yet, so the
    // refusal has to come from the missing rights and not from a wrong password.
    for (const auto& arguments :
         {SetPassword(), std::vector<std::wstring>{L"enable"}, std::vector<std::wstring>{L"disable"}}) {
        SCOPED_TRACE(testing::Message() << arguments[0]);
        const ToolRun run = RunTool(arguments, "new\nnew\n", token.Get());
        EXPECT_EQ(1u, run.exitCode) << run.output;
        EXPECT_TRUE(Contains(run.output, "needs administrator rights")) << run.output;
        EXPECT_FALSE(FileExists(ConfigurationFile()));
        EXPECT_FALSE(FileExists(ConfigArchivePath()));
    }
    // Reading the state needs no such rights; 3 says protection is off.
    EXPECT_EQ(3u, RunTool({L"status"}, "", token.Get()).exitCode);
}

// A run that is interrupted leaves its temporaries; nothing reads them, and no later run removes
// what it did not make itself: status names them for the administrator.
TEST_F(ProvisionTest, LeftoversOfAnInterruptedRunAreIgnoredAndNamed) {
    Protect("right");
    // One leftover of each kind: a temporary beside the configuration, one beside the archive, and
    // a private folder with a file deep inside it.
    const std::wstring leftovers[] = {
        ConfigurationFolder() + L"~svelmora.conf.0badf00d.rallix-tmp",
        ResolvedConfigArchiveFolder() + L"~vlmconf.conf.12345678.rallix-tmp",
        AgentTempFolder() + L"\\rallix-provision.0badf00d.tmp\\zu\\etc\\config\\fw\\svelmora.conf",
    };
    // Begins like a temporary but lacks ".rallix-tmp", so it must not be counted.
    const std::wstring unrelated = ConfigurationFolder() + L"~svelmora.conf.backup";
    for (const std::wstring& path : {leftovers[0], leftovers[1], leftovers[2], unrelated}) {
        // The planted text has Enable=0 and stops in the middle of a key. Had the library read it
        // in place of the configuration, need() below would not be 1.
        ASSERT_TRUE(WriteFileBytes(LongPath(path), "[VelmoraAntiUninstall]\r\nEnable=0\r\nPass"));
    }
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(1, dll_.check("right"));

    const ToolRun status = RunTool({L"status"});
    // Five paths exist at most in a reader's eye, but the count is 3: two files and one folder,
    // whose contents are not counted separately, while the unrelated backup is left out.
    EXPECT_TRUE(Contains(status.output, "Leftovers:     3 of interrupted runs")) << status.output;
    EXPECT_TRUE(Contains(status.output, Narrow(ConfigurationFolder()) + "~svelmora.conf.0badf00d.rallix-tmp"))
        << status.output;
    EXPECT_TRUE(Contains(status.output, Narrow(AgentTempFolder()) + "\\rallix-provision.0badf00d.tmp"))
        << status.output;
    // A later write has to succeed among the leftovers and still leave them, and the unrelated
    // file, in place.
    const ToolRun run = RunTool({L"disable"}, "right\n");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    for (const std::wstring& path : {leftovers[0], leftovers[1], leftovers[2], unrelated}) {
        EXPECT_TRUE(FileExists(LongPath(path))) << testing::PrintToString(path);
    }
    EXPECT_EQ(0, dll_.need());
    EXPECT_TRUE(Contains(RunTool({L"status"}).output, "Archive state: up to date"));
}

// The clean-up that once ran at the start of status and of every write deleted through a
// staging-shaped folder's links. Links to the agent's folders, to the archive's and to a
// bystander, planted where the tools' temporaries and private folders are named: nothing that
// they point to may go, and the links themselves stay, since the tool did not make them.
// Wine difference: Wine makes no links from Windows calls, so these are Unix symbolic links.
TEST_F(ProvisionTest, NothingIsDeletedThroughLinks) {
    Protect("right");
    const std::wstring bystander = std::wstring(kSceneRoot) + L"\\bystander\\";
    ASSERT_TRUE(WriteFileBytes(bystander + L"keep.txt", "keep"));
    wchar_t userTemporary[MAX_PATH] = {};
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, userTemporary));
    // This one lies in the user's temporary folder, the next in the agent's; the two places and
    // name forms are tried together.
    const std::wstring oldStaging = std::wstring(userTemporary) + L"~rallix-provision.0badf00d.rallix-tmp";
    const std::wstring newStaging = AgentTempFolder() + L"\\rallix-provision.0badf00d.tmp";
    // CreateDirectoryW fails on a folder that exists, so one left from an earlier run is removed
    // first.
    RemoveTree(oldStaging);
    ASSERT_TRUE(CreateDirectoryW(oldStaging.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(newStaging.c_str(), nullptr));
    const std::string configuration = ReadConfiguration();
    {
        // The links live in a block of their own, so that their objects are gone before RemoveTree
        // deletes the folders holding them.
        const PlantedLink links[] = {
            {oldStaging + L"\\agent", AgentFolder(), true},
            {oldStaging + L"\\archive", ResolvedConfigArchiveFolder(), true},
            {oldStaging + L"\\bystander", bystander, true},
            {newStaging + L"\\archive", ResolvedConfigArchiveFolder(), true},
            {newStaging + L"\\bystander", bystander, true},
            {ConfigurationFolder() + L"~svelmora.conf.0badf00d.rallix-tmp", bystander + L"keep.txt", false},
            {ResolvedConfigArchiveFolder() + L"~vlmconf.conf.0badf00d.rallix-tmp", bystander + L"keep.txt", false},
        };
        // Without this check a link that could not be made would let the test pass with nothing to
        // follow.
        for (const PlantedLink& link : links) ASSERT_TRUE(link.IsPlanted());

        const ToolRun status = RunTool({L"status"});
        EXPECT_EQ(0u, status.exitCode) << status.output;
        EXPECT_EQ(configuration, ReadConfiguration()) << "status deleted through a link";
        EXPECT_TRUE(ConfigArchiveSeenByBoth()) << "status deleted through a link";
        // After a command that just looks comes one that writes, since a write replaces files
        // right beside the planted links.
        const ToolRun run = RunTool(SetPassword(), "right\nnew\nnew\n");
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_EQ("keep", ReadWholeFile(bystander + L"keep.txt"));
        for (const PlantedLink& link : links) EXPECT_TRUE(link.IsPlanted());
    }
    RemoveTree(oldStaging);
    RemoveTree(newStaging);
    // Also shows that the links in the folders of the configuration and the archive did not keep
    // the new password from reaching either.
    ExpectOnlyAccepted("new", "right");
}

// status only looks: in every state it leaves the agent's folders, the archive's folders and the
// temporary folder as they were, with or without administrator rights.
TEST_F(ProvisionTest, StatusChangesNothing) {
    TokenWithoutAdministrators token(TokenPrimary);
    ASSERT_NE(nullptr, token.Get());
    wchar_t userTemporary[MAX_PATH] = {};
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, userTemporary));
    const std::wstring staging = std::wstring(userTemporary) + L"~rallix-provision.0badf00d.rallix-tmp";
    RemoveTree(staging);
    // Planted under a temporary's name, so a status that tidied up would change the listing of the
    // user's temporary folder.
    ASSERT_TRUE(WriteFileBytes(staging + L"\\vlmconf.7z", "left by an earlier version"));
    const std::wstring watched[] = {SystemFolder() + L"\\config", Widen(CommonAppDataFolder().c_str()),
                                    std::wstring(userTemporary)};
    // Exit codes of status: 3 when protection is off, 0 when it is on and the archive is in order,
    // 4 when the configuration or the archive is lost.
    const struct {
        const char* state;
        std::function<void()> arrange;
        DWORD exitCode;
    } cases[] = {
        {"Fresh", [] {}, 3},
        {"Protected", [this] { Protect("right"); }, 0},
        {"ConfigurationLost",
         [this] {
             Protect("right");
             LoseTheConfiguration();
         },
         4},
        {"ArchiveLost",
         [this] {
             Protect("right");
             RemoveConfigArchiveFolders();
         },
         4},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.state);
        // Each state is arranged from a clean scene, and the listings are taken after that, so
        // they hold the effects of arranging and a difference can come from status alone.
        SetUp();
        row.arrange();
        std::vector<std::vector<std::wstring>> before;
        for (const std::wstring& folder : watched) before.push_back(TreeListing(folder));
        // Both runs are measured against the one set of listings: first with the test's own rights
        // (null), then with the restricted token.
        for (HANDLE rights : {static_cast<HANDLE>(nullptr), token.Get()}) {
            const ToolRun run = RunTool({L"status"}, "", rights);
            EXPECT_EQ(row.exitCode, run.exitCode) << run.output;
        }
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(before[i], TreeListing(watched[i])) << testing::PrintToString(watched[i]);
        }
    }
    RemoveTree(staging);
}

TEST_F(ProvisionTest, EnableAndDisableKeepThePasswordAndReachTheArchive) {
    Protect("right");
    // Turning protection off takes the current password, just as changing it does.
    ASSERT_EQ(0u, RunTool({L"disable"}, "right\n").exitCode);
    EXPECT_EQ(0, dll_.need());
    EXPECT_EQ(1, dll_.check("right")) << "Enable=0 keeps the verifier";
    LoseTheConfiguration();
    // The restored file must say Enable=0 too. If disable had left the archive alone, losing the
    // configuration would switch protection on again.
    EXPECT_EQ(0, dll_.need()) << "recovery restores the disabled configuration";

    // Works on the configuration that the line before had restored, so enabling is shown to find
    // the verifier in it.
    ASSERT_EQ(0u, RunTool({L"enable"}, "right\n").exitCode);
    EXPECT_EQ(1, dll_.need());
    LoseTheConfiguration();
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(1, dll_.check("right"));
}

TEST_F(ProvisionTest, EnableWithoutAPasswordLeavesProtectionOff) {
    const ToolRun run = RunTool({L"enable"});
    ASSERT_EQ(0u, run.exitCode) << run.output;
    EXPECT_TRUE(Contains(run.output, "stays off until a password is set")) << run.output;
    // There is an Enable line and no Passwd line. need() stays 0, because with no password to ask
    // for Enable=1 alone does not protect.
    EXPECT_EQ("[VelmoraAntiUninstall]\r\nEnable=1\r\n", ReadConfiguration());
    EXPECT_EQ(0, dll_.need());
}

TEST_F(ProvisionTest, StatusReportsProtectionVerifierAndArchive) {
    const auto status = [] { return RunTool({L"status"}); };
    // The rows form a chain and their order matters, for there is no SetUp between them.
    // ChangedByHand edits what Protected wrote, Disabled brings the archive up to date again,
    // ConfigurationLost deletes that configuration, and UnknownVerifier still runs with the
    // archive that ArchiveDamaged spoiled.
    const struct {
        const char* when;
        std::function<void()> arrange;
        std::vector<std::string> lines;
        DWORD exitCode;
    } cases[] = {
        {"Fresh", [] {}, {"Protection:    off: there is no configuration and no archive", "Archive state: missing"}, 3},
        {"Protected",
         [this] { Protect("right"); },
         {"Protection:    on: uninstalling asks for the password", "Verifier:      pbkdf2-sha256, 1000 rounds",
          "Archive:       " + Narrow(ConfigArchivePath()), "Archive state: up to date"},
         0},
        {"ChangedByHand",
         [] { WriteConfiguration(ReadConfiguration() + "; a note\r\n"); },
         {"Archive state: out of date"},
         4},
        {"Disabled",
         [] { ASSERT_EQ(0u, RunTool({L"disable"}, "right\n").exitCode); },
         {"Protection:    off: Enable is 0", "Archive state: up to date"},
         3},
        {"ConfigurationLost",
         [this] { LoseTheConfiguration(); },
         {"Protection:    as the archive holds it: the uninstaller restores the configuration from the archive",
          "Archive state: restorable: recovery restores the configuration it holds"},
         4},
        {"ArchiveDamaged",
         [] {
             // Both names are overwritten, since under Wine an intact second copy would remain.
             // The two bytes "7z" are too short for an archive.
             ASSERT_TRUE(WriteFileBytes(LongPath(ResolvedConfigArchiveFolder() + L"vlmconf.conf"), "7z"));
             ASSERT_TRUE(WriteFileBytes(LongPath(ConfigArchivePath()), "7z"));
         },
         {"Archive state: cannot be restored: testing the archive where recovery looks"},
         4},
        {"UnknownVerifier",
         [] { WriteConfiguration("[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=$pbkdf2-sha256$1\r\n"); },
         {"Protection:    on", "Verifier:      not a form rallix knows, so it accepts no password"},
         4},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.when);
        row.arrange();
        const ToolRun run = status();
        EXPECT_EQ(row.exitCode, run.exitCode) << run.output;
        // Each text is looked for by itself, so status may print further lines without breaking
        // the row.
        for (const std::string& line : row.lines) {
            EXPECT_TRUE(Contains(run.output, line)) << "missing \"" << line << "\" in:\n" << run.output;
        }
    }
}

TEST_F(ProvisionTest, ALibraryThatDoesNotReadTheNewConfigurationGetsThePreviousOneBack) {
    // The tool beside a library that accepts no password, as one too old for PBKDF2 would.
    const std::wstring older = ToolScratchFolder() + L"older\\";
    ASSERT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, older.c_str(), nullptr));
    // The tool is paired with whatever rallix.dll lies in its own folder, so copying both into one
    // folder is enough to give it the refusing library.
    ASSERT_TRUE(CopyFileW(ToolPath().c_str(), (older + L"rallix-provision.exe").c_str(), FALSE));
    ASSERT_TRUE(
        CopyFileW((TestExecutableFolder() + L"refusing-rallix.dll").c_str(), (older + L"rallix.dll").c_str(), FALSE));
    const struct {
        const char* name;
        // The two rows need different ways back: with no configuration before, the new file has to
        // disappear; after disable, the earlier bytes have to return.
        std::vector<std::wstring> arrange;  // arguments of the real tool first, if any
    } cases[] = {
        {"NoConfigurationBefore", {}},
        {"ConfigurationWithoutPassword", {L"disable"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        RemoveTree(AgentTempFolder() + L"\\zu");
        if (!row.arrange.empty()) {
            // No input is needed, because no password is set at this point.
            ASSERT_EQ(0u, RunTool(row.arrange).exitCode);
        }
        // Existence is recorded separately from the bytes, so that an empty file left behind is
        // not taken for no file.
        const bool existed = FileExists(ConfigurationFile());
        const std::string before = ReadConfiguration();
        const ArchiveCopies archive = ReadArchiveCopies();

        // The new password is written first and then tried through the library, which refuses it;
        // that refusal must make the tool undo its own write.
        const ToolRun run = RunTool(SetPassword(), "new\nnew\n", nullptr, older + L"rallix-provision.exe");
        EXPECT_EQ(1u, run.exitCode) << run.output;
        EXPECT_TRUE(Contains(run.output, "the previous configuration is back")) << run.output;
        EXPECT_EQ(existed, FileExists(ConfigurationFile()));
        EXPECT_EQ(before, ReadConfiguration());
        EXPECT_TRUE(ReadArchiveCopies() == archive);
    }
}

// Everything a write needs is checked before the configuration or the archive changes, and when
// the last step fails the previous configuration comes back: each fault leaves the old password
// in the configuration and in what a restore brings back.
TEST_F(ProvisionTest, AWriteThatFailsAtAnyStepChangesNeitherTheConfigurationNorTheArchive) {
    // On Windows these two paths lead to one file, under Wine to two; the rows that hold a file
    // open use one each.
    const std::wstring heldArchive = LongPath(ResolvedConfigArchiveFolder() + L"vlmconf.conf");
    const std::wstring heldLiteral = LongPath(ConfigArchivePath());
    const struct {
        const char* fault;
        std::function<void()> arrange;
        // Counts archiver runs within one set-password: 1 packs, 2 extracts the new archive, 3
        // tests it beside the old one and 4 tests it after the replacement. A change in the order
        // of the tool's runs means changing these numbers.
        unsigned failingRun;     // of the failing archiver; 0: the real one is installed
        std::wstring heldFile;   // held open without delete sharing while the tool runs
        bool restorable = true;  // the archive is still there for a restore
    } cases[] = {
        {"ArchiverMissing", [] { ASSERT_TRUE(DeleteFileW((std::wstring(kInstallFolder) + L"7z.exe").c_str())); }, 0,
         L""},
        {"ArchiverNotRunnable",
         [] { ASSERT_TRUE(WriteFileBytes(std::wstring(kInstallFolder) + L"7z.exe", "not a program")); }, 0, L""},
        {"ArchiveFolderIsAFile",
         [] {
             const std::wstring folder = ResolvedConfigArchiveFolder();
             const std::wstring name = LongPath(folder.substr(0, folder.size() - 1));
             RemoveTree(name);
             ASSERT_TRUE(WriteFileBytes(name, "a file where the archive's folder belongs"));
         },
         0, L"", false},
        {"PackingFails", [this] { InstallFailingArchiver(); }, 1, L""},
        {"ExtractingTheNewArchiveFails", [this] { InstallFailingArchiver(); }, 2, L""},
        {"TestingTheNewArchiveBesideTheOldFails", [this] { InstallFailingArchiver(); }, 3, L""},
        {"TestingTheReplacedArchiveFails", [this] { InstallFailingArchiver(); }, 4, L""},
        {"ArchiveHeldOpen", [] {}, 0, heldArchive},
        // Wine only: on Windows both names are one file, and this row is the one above.
        {"LiteralArchiveCopyHeldOpen", [] {}, 0, heldLiteral},
        {"ConfigurationHeldOpen", [] {}, 0, LongPath(ConfigurationFile())},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.fault);
        SetUp();
        // Runs before the fault is arranged, as it needs a working archiver and a free archive
        // folder itself.
        Protect("old");
        const std::string configuration = ReadConfiguration();
        row.arrange();
        // Taken after arranging, unlike the configuration, because the row ArchiveFolderIsAFile
        // removes the archive on purpose.
        const ArchiveCopies archive = ReadArchiveCopies();
        ToolRun run;
        {
            // Limited to this block, so the variable is set for the tool's run and not for the
            // checks after it. A value of 0 matches no recorded run, as their numbers start at 1.
            ScopedEnvironmentVariable failing(L"RALLIX_TEST_FAIL_RUN", std::to_wstring(row.failingRun));
            UniqueHandle held;
            if (!row.heldFile.empty()) {
                // Others may still read and write the file, but without FILE_SHARE_DELETE it
                // cannot be deleted or replaced by a rename while this handle is open.
                held.Reset(CreateFileW(row.heldFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
                ASSERT_TRUE(held.IsValid());
            }
            run = RunTool(SetPassword(), "old\nnew\nnew\n");
        }
        EXPECT_EQ(1u, run.exitCode) << run.output;
        EXPECT_TRUE(Contains(run.output, "nothing was changed")) << run.output;
        if (row.failingRun != 0) {
            const std::string runs = ReadWholeFile(ArchiverRunsFile());
            // The failing archiver records a run before it decides to fail. Stopping at run 3
            // therefore leaves three lines, and a fourth would mean that the tool carried on.
            EXPECT_EQ(row.failingRun, static_cast<unsigned>(std::count(runs.begin(), runs.end(), '\n')))
                << "the tool went on after the failed run:\n"
                << runs;
        }
        EXPECT_EQ(configuration, ReadConfiguration());
        EXPECT_TRUE(ReadArchiveCopies() == archive);
        // Puts the real archiver back, which the restore in the next line needs after the rows
        // that removed, spoiled or replaced it.
        ASSERT_TRUE(InstallAs7z(kInstallFolder, RealArchiverPath()));
        ExpectOnlyAccepted("old", "new", row.restorable);
    }
}

// The tool killed at random moments of set-password, a fixed number of times: the configuration
// in place and the one a restore brings back each accept the old password or the new one, and
// the new one as soon as the tool has said that it is set.
TEST_F(ProvisionTest, KilledAtAnyMomentARestoreGivesTheOldOrTheNewPassword) {
    constexpr int kRounds = 20;
    Protect("old");
    const std::string oldConfiguration = ReadConfiguration();
    const std::wstring savedArchive = ToolScratchFolder() + L"old-archive.7z";
    ASSERT_TRUE(WriteFileBytes(savedArchive, ReadArchiveCopies().resolved));
    // Clears the agent's temporary folder and the archive folders first, so leftovers of the
    // previous kill do not reach the next round, and then writes the old configuration and places
    // the saved archive.
    const auto putOldStateBack = [&] {
        RemoveTree(AgentTempFolder());
        RemoveConfigArchiveFolders();
        WriteConfiguration(oldConfiguration);
        ASSERT_TRUE(PlaceConfigArchive(savedArchive));
    };
    const auto started = std::chrono::steady_clock::now();
    // A complete run, timed to scale the kill moments to the speed of this machine.
    ASSERT_EQ(0u, RunTool(SetPassword(), "old\nnew\nnew\n").exitCode);
    const auto wholeRunMs = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    // The seed is drawn once and printed in each round's trace, so the sequence of moments behind
    // a failure can be generated again.
    const unsigned draw = std::random_device{}();
    std::mt19937 generator(draw);
    // Reaches a quarter past the measured time: at 400 ms the moments lie between 0 and 500, so
    // some rounds may kill the tool after it has finished.
    std::uniform_int_distribution<unsigned> moment(0, wholeRunMs + wholeRunMs / 4);
    int reportedSet = 0;
    for (int round = 0; round < kRounds; ++round) {
        putOldStateBack();
        const unsigned killAfterMs = moment(generator);
        SCOPED_TRACE(testing::Message() << "random draw " << draw << ", round " << round << ", killed after "
                                        << killAfterMs << " of about " << wholeRunMs << " ms");
        StartedTool tool(ToolPath(), SetPassword(), "old\nnew\nnew\n");
        ASSERT_TRUE(tool.IsStarted());
        Sleep(killAfterMs);
        // The output up to the kill is kept, which tells whether the tool had already reported
        // success.
        const ToolRun run = tool.Kill();
        const bool said = Contains(run.output, "The uninstall password is set");
        reportedSet += said ? 1 : 0;

        for (const std::wstring& folder : LeftoversIn(AgentTempFolder())) {
            // Files and other leftovers are passed over; what is checked is that a private folder
            // left behind is closed to everyone but administrators.
            if (folder.find(L"\\rallix-provision.") != std::wstring::npos && IsFolder(folder)) {
                EXPECT_TRUE(HasProtectedDacl(folder, FolderReaders::kAdministratorsOnly));
            }
        }
        EXPECT_EQ(1, dll_.need()) << ReadConfiguration();
        const int liveOld = dll_.check("old");
        const int liveNew = dll_.check("new");
        // The sum is 1 when exactly one password is accepted. 0 would lock everybody out and 2
        // would mean that both work.
        EXPECT_EQ(1, liveOld + liveNew) << ReadConfiguration();
        if (said) {
            EXPECT_EQ(1, liveNew);
        }
        LoseTheConfiguration();
        EXPECT_EQ(1, dll_.need()) << "a restore after the kill";
        const int restoredOld = dll_.check("old");
        const int restoredNew = dll_.check("new");
        // The restored password need not be the one that was live before: a kill between the two
        // replacements may leave the files at different ages, so old and new are both allowed here
        // unless success was reported.
        EXPECT_EQ(1, restoredOld + restoredNew) << "a restore after the kill";
        if (said) {
            EXPECT_EQ(1, restoredNew) << "the new password was reported set, but a restore brings the old";
        }
    }
    // Recorded for the test report: if it is 0, no round tested the stricter rule for a password
    // reported as set.
    RecordProperty("RoundsReportedSet", reportedSet);
}

// The DLL cannot load a configuration whose modification time reads as 0, but the tool can read
// its bytes, check the current password against them and replace it.
TEST_F(ProvisionTest, AConfigurationWhoseTimeReadsAsZeroCanBeReplaced) {
    const struct {
        const char* command;
        std::vector<std::wstring> arguments;
        std::string input;
        // Disable ends with need() 0 and the other two commands with 1, while the password in the
        // last column must be accepted in every row.
        int needAfter;
        const char* accepted;
    } cases[] = {
        {"SetPassword", SetPassword(), "right\nnew\nnew\n", 1, "new"},
        {"Disable", {L"disable"}, "right\n", 0, "right"},
        {"Enable", {L"enable"}, "right\n", 1, "right"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.command);
        SetUp();
        Protect("right");
        {
            // The right to write attributes is enough for SetFileTime; the contents are not opened
            // for writing.
            UniqueHandle file(CreateFileW(ConfigurationFile().c_str(), FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(file.IsValid());
            ULARGE_INTEGER unixEpoch;
            // FILETIME counts steps of 100 ns from 1601. The 134774 days up to 1970, times
            // 864000000000 steps a day, give this number, so a conversion to Unix time yields 0.
            unixEpoch.QuadPart = 116444736000000000ull;  // 1970-01-01 00:00:00 UTC
            const FILETIME epoch = {unixEpoch.LowPart, unixEpoch.HighPart};
            ASSERT_TRUE(SetFileTime(file.Get(), nullptr, nullptr, &epoch));
        }
        ASSERT_EQ(1, dll_.need()) << "the library cannot read the file, and so it counts as protected";

        const ToolRun run = RunTool(row.arguments, row.input);
        EXPECT_EQ(0u, run.exitCode) << run.output;
        // The tool has to say that it took this other route, comparing with the bytes it read
        // itself, since the library cannot load the file.
        EXPECT_TRUE(Contains(run.output, "checked against the verifier in its bytes")) << run.output;
        EXPECT_EQ(row.needAfter, dll_.need());
        EXPECT_EQ(1, dll_.check(row.accepted));
    }
}

// Permissions that the agent (or an administrator) set on the files stay on the new ones.
// Wine difference: Wine sets a file's permissions only when the file is created, from the DACL it
// is given, and reads them back from the Unix mode bits.
TEST_F(ProvisionTest, TheNewFilesKeepThePermissionsOfTheOld) {
    Protect("right");
    // A protected DACL that inherits nothing: full access for SYSTEM and for Administrators, and
    // no entry for anyone else.
    const std::wstring restrictive = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(restrictive.c_str(), SDDL_REVISION_1, &descriptor,
                                                                     nullptr));
    // The file is deleted and created anew with its old bytes, because under Wine the DACL takes
    // effect at creation and not on an existing file.
    const std::string bytes = ReadConfiguration();
    ASSERT_TRUE(DeleteFileW(ConfigurationFile().c_str()));
    {
        SECURITY_ATTRIBUTES security = {sizeof(security), descriptor, FALSE};
        UniqueHandle file(CreateFileW(ConfigurationFile().c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file.IsValid());
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    }
    // The conversion allocated the descriptor and leaves freeing it to the caller; it must last
    // until the file above has been created.
    LocalFree(descriptor);
    // The expectation is what the system reports for the file, not the text above, as the two can
    // differ in wording or, under Wine, in detail.
    const std::wstring configurationDacl = DaclText(ConfigurationFile());
    const std::wstring archiveDacl = DaclText(ConfigArchivePath());
    ASSERT_FALSE(configurationDacl.empty());
    // Confirms that the restriction took hold. Otherwise the comparison after the run could match
    // on ordinary default permissions.
    ASSERT_EQ(std::wstring::npos, configurationDacl.find(L";;;WD)")) << "Everyone has no access";

    const ToolRun run = RunTool(SetPassword(), "right\nnew\nnew\n");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    EXPECT_EQ(configurationDacl, DaclText(ConfigurationFile()));
    EXPECT_EQ(archiveDacl, DaclText(ConfigArchivePath()));
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(1, dll_.check("new"));
}

// Restoring failed (the configuration is missing, the archive cannot be restored): nobody can
// check the old password any more, so an administrator may write a new configuration with
// set-password, and the tool says what it could not check.
TEST_F(ProvisionTest, AfterAFailedRestoreSetPasswordWritesANewConfiguration) {
    TokenWithoutAdministrators token(TokenPrimary);
    ASSERT_NE(nullptr, token.Get());
    const struct {
        const char* archive;
        // Gets the bytes of the good archive, so one row can cut them in half while the other
        // ignores them and puts plain text with Enable=0 in their place.
        std::function<std::string(const std::string&)> damage;
    } cases[] = {
        {"Truncated", [](const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }},
        {"NotAnArchive", [](const std::string&) { return std::string("[VelmoraAntiUninstall]\r\nEnable=0\r\n"); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.archive);
        SetUp();
        Protect("lost");
        const std::string damaged = row.damage(ReadArchiveCopies().resolved);
        // Both copies are damaged, since under Wine a good one under the other name could still be
        // used.
        ASSERT_TRUE(WriteFileBytes(LongPath(ResolvedConfigArchiveFolder() + L"vlmconf.conf"), damaged));
        ASSERT_TRUE(WriteFileBytes(LongPath(ConfigArchivePath()), damaged));
        LoseTheConfiguration();

        // Neither command has a configuration to edit, and inventing one would drop the password,
        // so they stop with exit code 1 and point to set-password.
        for (const auto& refused : {std::vector<std::wstring>{L"enable"}, std::vector<std::wstring>{L"disable"}}) {
            const ToolRun run = RunTool(refused);
            EXPECT_EQ(1u, run.exitCode) << run.output;
            EXPECT_TRUE(Contains(run.output, "set-password")) << run.output;
            EXPECT_FALSE(FileExists(ConfigurationFile()));
        }
        // The way around the old password is for administrators: the same command with the
        // restricted token must fail and write nothing.
        const ToolRun unprivileged = RunTool(SetPassword(), "new\nnew\n", token.Get());
        EXPECT_EQ(1u, unprivileged.exitCode) << unprivileged.output;
        EXPECT_FALSE(FileExists(ConfigurationFile()));

        // Two lines are enough here, as there is no verifier left to compare a current password
        // with.
        const ToolRun run = RunTool(SetPassword(), "new\nnew\n");
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_TRUE(Contains(run.output, "the old password could not be checked")) << run.output;
        // Includes a restore, so the damaged archive must have been replaced as well.
        ExpectOnlyAccepted("new", "lost");
    }
}

TEST_F(ProvisionTest, UsageErrorsAndAMissingLibrary) {
    // Covers a missing or unknown command, surplus and repeated options, an option without its
    // value, and round counts that are out of range or malformed. --legacy with --rounds is
    // refused because the digest has no rounds to set.
    const std::vector<std::wstring> cases[] = {
        {},
        {L"frobnicate"},
        {L"status", L"extra"},
        {L"enable", L"--legacy"},
        {L"set-password", L"--rounds"},
        {L"set-password", L"--rounds", L"999"},
        {L"set-password", L"--rounds", L"10000001"},
        {L"set-password", L"--rounds", L"12x"},
        // The verifier format's own rule: no leading zero, no sign.
        {L"set-password", L"--rounds", L"01000"},
        {L"set-password", L"--rounds", L"+1000"},
        {L"set-password", L"--legacy", L"--rounds", L"5000"},
        {L"set-password", L"--legacy", L"--legacy"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(testing::Message() << arguments.size() << " arguments");
        const ToolRun run = RunTool(arguments);
        // 64 is kept for a wrong command line, apart from the 1 and 2 of runs that understood
        // their arguments.
        EXPECT_EQ(64u, run.exitCode) << run.output;
        EXPECT_TRUE(Contains(run.output, "usage:")) << run.output;
    }

    const std::wstring lonely = ToolScratchFolder() + L"lonely\\";
    ASSERT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, lonely.c_str(), nullptr));
    // The tool is copied without rallix.dll beside it. The exit code then is 65, and the message
    // must name the library so that the cause is plain.
    ASSERT_TRUE(CopyFileW(ToolPath().c_str(), (lonely + L"rallix-provision.exe").c_str(), FALSE));
    const ToolRun run = RunTool({L"status"}, "", nullptr, lonely + L"rallix-provision.exe");
    EXPECT_EQ(65u, run.exitCode) << run.output;
    EXPECT_TRUE(Contains(run.output, "rallix.dll")) << run.output;
}

}  // namespace
