// rallix-provision driven through its standard input, as scripts drive it, against the real
// rallix.dll and 7-Zip: what it writes, what the exports and recovery then do, what it refuses.
#include "checks/PasswdDigest.h"
#include "checks/StoredVerifier.h"
#include "checks/VerifierFormat.h"
#include "config/IniFile.h"
#include "tests/support/AgentRegistry.h"
#include "tests/support/RallixDll.h"
#include "tests/support/RecoveryScene.h"
#include "tests/support/RestrictedToken.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace rallix_test;
using velmoralib::UniqueHandle;
using velmoralib::UniqueProcessInformation;

namespace {

constexpr const wchar_t* kScratch = L"C:\\rallix-test\\provision\\";
constexpr DWORD kToolTimeLimitMs = 120000;

struct ToolRun {
    DWORD exitCode = 0xDEADBEEF;
    std::string output;  // standard output and standard error together
};

std::string Narrow(const std::wstring& ascii) { return std::string(ascii.begin(), ascii.end()); }

std::wstring ToolPath() { return TestExecutableFolder() + L"rallix-provision.exe"; }

std::string ConfigurationPath() { return AgentConfigurationPath(); }

std::string ReadConfiguration() { return ReadWholeFile(Widen(ConfigurationPath().c_str())); }

void WriteConfiguration(const std::string& bytes) {
    ASSERT_TRUE(WriteFileBytes(Widen(ConfigurationPath().c_str()), bytes));
}

std::string StoredPasswd() {
    const std::string bytes = ReadConfiguration();
    IniFile store;
    store.ParseText(bytes.data(), bytes.size());
    return store.GetString("VelmoraAntiUninstall", "Passwd", nullptr, 0, nullptr);
}

// Wine difference: the archive's folder "appdata.." is "appdata." for ordinary file calls and
// the literal "appdata.." for 7-Zip, so the tool leaves a copy in each; on Windows both names are
// the one folder "appdata" and the tool writes once.
struct ArchiveCopies {
    std::string resolved;
    std::string literal;
    bool operator==(const ArchiveCopies& other) const { return resolved == other.resolved && literal == other.literal; }
};

ArchiveCopies ReadArchiveCopies() {
    return {ReadWholeFile(LongPath(ResolvedConfigArchiveFolder() + L"vlmconf.conf")),
            ReadWholeFile(LongPath(ConfigArchivePath()))};
}

// Runs the tool with the input on a pipe and its output into a file (a pipe read could wait on
// handles that Wine's helper processes keep); the exit code comes from GetExitCodeProcess.
ToolRun RunTool(const std::vector<std::wstring>& arguments, const std::string& input = std::string(),
                HANDLE token = nullptr, const std::wstring& tool = ToolPath()) {
    ToolRun run;
    SHCreateDirectoryExW(nullptr, kScratch, nullptr);
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    const std::wstring outputPath = std::wstring(kScratch) + L"tool-output.txt";
    UniqueHandle output(CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    UniqueHandle inputRead;
    UniqueHandle inputWrite;
    if (!output.IsValid() || !CreatePipe(inputRead.Receive(), inputWrite.Receive(), &inheritable, 0)) {
        ADD_FAILURE() << "cannot set up the tool's standard handles";
        return run;
    }
    SetHandleInformation(inputWrite.Get(), HANDLE_FLAG_INHERIT, 0);

    std::wstring commandLine = L"\"" + tool + L"\"";
    for (const std::wstring& argument : arguments) commandLine += L" \"" + argument + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead.Get();
    startup.hStdOutput = output.Get();
    startup.hStdError = output.Get();
    UniqueProcessInformation process;
    const BOOL started = token == nullptr
                             ? CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                              &startup, process.Receive())
                             : CreateProcessAsUserW(token, nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                                    nullptr, &startup, process.Receive());
    const DWORD startError = GetLastError();
    // The tool's ends of its standard handles must close here, or its input never ends.
    inputRead.Reset();
    output.Reset();
    if (!started) {
        ADD_FAILURE() << "cannot start the tool: error " << startError;
        return run;
    }
    DWORD written = 0;
    WriteFile(inputWrite.Get(), input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    inputWrite.Reset();
    if (WaitForSingleObject(process.Process(), kToolTimeLimitMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.Process(), 1);
        ADD_FAILURE() << "the tool did not end in time";
    }
    GetExitCodeProcess(process.Process(), &run.exitCode);
    process.Reset();
    for (char c : ReadWholeFile(outputPath)) {
        if (c != '\r') run.output += c;
    }
    EXPECT_EQ(std::string::npos, run.output.find(RALLIX_ARCHIVE_PASSWORD)) << "the archive password was shown";
    return run;
}

std::vector<std::wstring> SetPassword(const wchar_t* rounds = L"1000") {
    return {L"set-password", L"--rounds", rounds};
}

class ProvisionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dll_.IsLoaded()) << "rallix.dll or one of its exports is missing";
        RemoveScene();
        RemoveTree(AgentTempFolder() + L"\\zu");
        ASSERT_TRUE(InstallAs7z(kInstallFolder, Widen(RALLIX_TEST_ARCHIVER)));
        AgentKey key;
        ASSERT_EQ(ERROR_SUCCESS, key.WriteString(L"AppHome", kInstallFolder));
    }
    void TearDown() override {
        RemoveScene();
        RemoveTree(AgentTempFolder() + L"\\zu");
    }

    // Protection with the given password, written by the tool.
    void Protect(const std::string& password) {
        const ToolRun run = RunTool(SetPassword(), password + "\n" + password + "\n");
        ASSERT_EQ(0u, run.exitCode) << run.output;
    }
    void LoseTheConfiguration() {
        RemoveTree(AgentTempFolder() + L"\\zu");
        ASSERT_FALSE(FileExists(Widen(ConfigurationPath().c_str())));
    }

    RallixDll dll_;
};

TEST_F(ProvisionTest, SetPasswordInAFreshStateProtectsAndRecoveryRestoresIt) {
    ASSERT_FALSE(FileExists(Widen(ConfigurationPath().c_str())));
    const ToolRun run = RunTool({L"set-password"}, "first secret\nfirst secret\n");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("pbkdf2-sha256, 600000 rounds")) << run.output;

    Pbkdf2Verifier verifier;
    ASSERT_TRUE(ParsePbkdf2Verifier(StoredPasswd(), verifier)) << ReadConfiguration();
    EXPECT_EQ(600000u, verifier.rounds);
    EXPECT_EQ(16u, verifier.saltLength);
    EXPECT_EQ("[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=" + StoredPasswd() + "\r\n", ReadConfiguration());
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(1, dll_.check("first secret"));
    EXPECT_EQ(0, dll_.check("first secreT"));

    ASSERT_TRUE(ConfigArchiveSeenByBoth());
    const std::string written = ReadConfiguration();
    LoseTheConfiguration();
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(written, ReadConfiguration());
    EXPECT_EQ(1, dll_.check("first secret"));
}

TEST_F(ProvisionTest, LegacyWritesTheSaltedDigest) {
    const ToolRun run = RunTool({L"set-password", L"--legacy"}, "old style\nold style\n");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    EXPECT_EQ(PasswdDigest("old style", PasswdSalt), StoredPasswd());
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(1, dll_.check("old style"));
    EXPECT_NE(std::string::npos, RunTool({L"status"}).output.find("Verifier:      legacy salted MD5"));
}

TEST_F(ProvisionTest, ChangingThePasswordNeedsTheCurrentOneAndRecoveryRestoresTheNewOne) {
    Protect("first");
    const ToolRun run = RunTool(SetPassword(L"2000"), "first\nsecond\nsecond\n");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(1, dll_.check("second"));
    EXPECT_EQ(0, dll_.check("first"));

    // No older archive stays where the archiver could still find it.
    const ArchiveCopies copies = ReadArchiveCopies();
    EXPECT_EQ(copies.resolved, copies.literal);
    LoseTheConfiguration();
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(1, dll_.check("second"));
    EXPECT_EQ(0, dll_.check("first"));
}

TEST_F(ProvisionTest, EveryOtherByteOfTheConfigurationIsKept) {
    const std::string oldDigest = PasswdDigest("old", PasswdSalt);
    const std::string before =
        "; written by the agent\r\n[Agent]\r\nEnable=7\r\nPasswd=agent-value\r\n\r\n"
        "[VelmoraAntiUninstall]\r\n# uninstall protection\r\nEnable = 0\r\nPasswd = " +
        oldDigest +
        "\r\n"
        "Extra=kept\r\n\r\n[Log]\r\nlevel=3\r\n";
    WriteConfiguration(before);
    const ToolRun run = RunTool(SetPassword(), "old\nnew\nnew\n");
    ASSERT_EQ(0u, run.exitCode) << run.output;

    const std::string verifier = StoredPasswd();
    ASSERT_EQ(VerifierKind::Pbkdf2Sha256, ClassifyVerifier(verifier));
    std::string expected = before;
    expected.replace(expected.find("Enable = 0"), 10, "Enable = 1");
    expected.replace(expected.find(oldDigest), oldDigest.size(), verifier);
    EXPECT_EQ(expected, ReadConfiguration());

    LoseTheConfiguration();
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(expected, ReadConfiguration()) << "the archive holds the same bytes";
}

TEST_F(ProvisionTest, RefusalsChangeNeitherTheConfigurationNorTheArchive) {
    Protect("right");
    const std::string configuration = ReadConfiguration();
    const ArchiveCopies archive = ReadArchiveCopies();
    ASSERT_FALSE(archive.resolved.empty());
    const std::string longest(LongestUninstallPassword(), 'x');
    const struct {
        const char* name;
        std::vector<std::wstring> arguments;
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
        const ToolRun run = RunTool(row.arguments, row.input);
        EXPECT_EQ(2u, run.exitCode) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("nothing was changed")) << run.output;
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
    for (const auto& arguments :
         {SetPassword(), std::vector<std::wstring>{L"enable"}, std::vector<std::wstring>{L"disable"}}) {
        SCOPED_TRACE(testing::Message() << arguments[0]);
        const ToolRun run = RunTool(arguments, "new\nnew\n", token.Get());
        EXPECT_EQ(1u, run.exitCode) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("needs administrator rights")) << run.output;
        EXPECT_FALSE(FileExists(Widen(ConfigurationPath().c_str())));
        EXPECT_FALSE(FileExists(ConfigArchivePath()));
    }
    // Reading the state needs no such rights.
    EXPECT_EQ(0u, RunTool({L"status"}, "", token.Get()).exitCode);
}

TEST_F(ProvisionTest, LeftoverTemporariesAreIgnoredAndRemoved) {
    Protect("right");
    const std::wstring configuration = Widen(ConfigurationPath().c_str());
    const std::wstring folder = configuration.substr(0, configuration.find_last_of(L'\\') + 1);
    wchar_t userTemporary[MAX_PATH] = {};
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, userTemporary));
    const std::wstring staging = std::wstring(userTemporary) + L"~rallix-provision.0badf00d.rallix-tmp";
    ASSERT_TRUE(CreateDirectoryW(staging.c_str(), nullptr));
    // What a crash in the middle of writing leaves: torn temporaries with the tools' names.
    const std::wstring leftovers[] = {
        folder + L"~svelmora.conf.0badf00d.rallix-tmp",
        ResolvedConfigArchiveFolder() + L"~vlmconf.conf.12345678.rallix-tmp",
        staging + L"\\vlmconf.7z",
    };
    const std::wstring unrelated = folder + L"~svelmora.conf.backup";
    for (const std::wstring& path : {leftovers[0], leftovers[1], leftovers[2], unrelated}) {
        ASSERT_TRUE(WriteFileBytes(LongPath(path), "[VelmoraAntiUninstall]\r\nEnable=0\r\nPass"));
    }

    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(1, dll_.check("right"));

    const ToolRun run = RunTool({L"disable"}, "right\n");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Removed 3 temporary file(s)")) << run.output;
    for (const std::wstring& path : leftovers) {
        EXPECT_FALSE(FileExists(LongPath(path))) << testing::PrintToString(path);
    }
    EXPECT_FALSE(PathIsDirectoryW(staging.c_str()));
    EXPECT_TRUE(FileExists(unrelated));
    EXPECT_EQ(0, dll_.need());
    EXPECT_NE(std::string::npos, RunTool({L"status"}).output.find("Archive state: up to date"));
}

TEST_F(ProvisionTest, EnableAndDisableKeepThePasswordAndReachTheArchive) {
    Protect("right");
    ASSERT_EQ(0u, RunTool({L"disable"}, "right\n").exitCode);
    EXPECT_EQ(0, dll_.need());
    EXPECT_EQ(1, dll_.check("right")) << "Enable=0 keeps the verifier";
    LoseTheConfiguration();
    EXPECT_EQ(0, dll_.need()) << "recovery restores the disabled configuration";

    ASSERT_EQ(0u, RunTool({L"enable"}, "right\n").exitCode);
    EXPECT_EQ(1, dll_.need());
    LoseTheConfiguration();
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(1, dll_.check("right"));
}

TEST_F(ProvisionTest, EnableWithoutAPasswordLeavesProtectionOff) {
    const ToolRun run = RunTool({L"enable"});
    ASSERT_EQ(0u, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("stays off until a password is set")) << run.output;
    EXPECT_EQ("[VelmoraAntiUninstall]\r\nEnable=1\r\n", ReadConfiguration());
    EXPECT_EQ(0, dll_.need());
}

TEST_F(ProvisionTest, StatusReportsProtectionVerifierAndArchive) {
    const auto status = [] { return RunTool({L"status"}); };
    const struct {
        const char* when;
        std::function<void()> arrange;
        std::vector<std::string> lines;
    } cases[] = {
        {"Fresh",
         [] {},
         {"missing: the uninstaller restores it from the archive", "Protection:    unknown", "Archive state: missing"}},
        {"Protected",
         [this] { Protect("right"); },
         {"Protection:    on: uninstalling asks for the password", "Verifier:      pbkdf2-sha256, 1000 rounds",
          "Archive:       " + Narrow(ConfigArchivePath()), "Archive state: up to date"}},
        {"ChangedByHand",
         [] { WriteConfiguration(ReadConfiguration() + "; a note\r\n"); },
         {"Archive state: out of date"}},
        {"Disabled",
         [] { ASSERT_EQ(0u, RunTool({L"disable"}, "right\n").exitCode); },
         {"Protection:    off: Enable is 0", "Archive state: up to date"}},
        {"ConfigurationLost",
         [this] { LoseTheConfiguration(); },
         {"missing: the uninstaller restores it from the archive",
          "off: Enable is 0 (the password stays set) "
          "(as the archive holds it)",
          "Verifier:      pbkdf2-sha256, 1000 rounds",
          "Archive state: holds the configuration that recovery restores"}},
        {"UnknownVerifier",
         [] { WriteConfiguration("[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=$pbkdf2-sha256$1\r\n"); },
         {"Protection:    on", "Verifier:      not a form rallix knows, so it accepts no password"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.when);
        row.arrange();
        const ToolRun run = status();
        EXPECT_EQ(0u, run.exitCode) << run.output;
        for (const std::string& line : row.lines) {
            EXPECT_NE(std::string::npos, run.output.find(line)) << "missing \"" << line << "\" in:\n" << run.output;
        }
    }
}

TEST_F(ProvisionTest, ALibraryThatDoesNotReadTheNewConfigurationGetsThePreviousOneBack) {
    // The tool beside a library that accepts no password, as one too old for PBKDF2 would.
    const std::wstring older = std::wstring(kScratch) + L"older\\";
    ASSERT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, older.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(ToolPath().c_str(), (older + L"rallix-provision.exe").c_str(), FALSE));
    ASSERT_TRUE(
        CopyFileW((TestExecutableFolder() + L"refusing-rallix.dll").c_str(), (older + L"rallix.dll").c_str(), FALSE));
    const struct {
        const char* name;
        std::vector<std::wstring> arrange;  // arguments of the real tool first, if any
    } cases[] = {
        {"NoConfigurationBefore", {}},
        {"ConfigurationWithoutPassword", {L"disable"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        RemoveTree(AgentTempFolder() + L"\\zu");
        if (!row.arrange.empty()) {
            ASSERT_EQ(0u, RunTool(row.arrange).exitCode);
        }
        const bool existed = FileExists(Widen(ConfigurationPath().c_str()));
        const std::string before = ReadConfiguration();
        const ArchiveCopies archive = ReadArchiveCopies();

        const ToolRun run = RunTool(SetPassword(), "new\nnew\n", nullptr, older + L"rallix-provision.exe");
        EXPECT_EQ(1u, run.exitCode) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("the previous configuration is back")) << run.output;
        EXPECT_EQ(existed, FileExists(Widen(ConfigurationPath().c_str())));
        EXPECT_EQ(before, ReadConfiguration());
        EXPECT_TRUE(ReadArchiveCopies() == archive);
    }
}

TEST_F(ProvisionTest, UsageErrorsAndAMissingLibrary) {
    const std::vector<std::wstring> cases[] = {
        {},
        {L"frobnicate"},
        {L"status", L"extra"},
        {L"enable", L"--legacy"},
        {L"set-password", L"--rounds"},
        {L"set-password", L"--rounds", L"999"},
        {L"set-password", L"--rounds", L"10000001"},
        {L"set-password", L"--rounds", L"12x"},
        {L"set-password", L"--legacy", L"--rounds", L"5000"},
        {L"set-password", L"--legacy", L"--legacy"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(testing::Message() << arguments.size() << " arguments");
        const ToolRun run = RunTool(arguments);
        EXPECT_EQ(64u, run.exitCode) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("usage:")) << run.output;
    }

    const std::wstring lonely = std::wstring(kScratch) + L"lonely\\";
    ASSERT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, lonely.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(ToolPath().c_str(), (lonely + L"rallix-provision.exe").c_str(), FALSE));
    const ToolRun run = RunTool({L"status"}, "", nullptr, lonely + L"rallix-provision.exe");
    EXPECT_EQ(65u, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("rallix.dll")) << run.output;
}

}  // namespace
