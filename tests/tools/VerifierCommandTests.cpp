// rallix-provision hash and set-verifier through a pipe, against the real rallix.dll and 7-Zip:
// a verifier made on one computer protects another, and a line the DLL would not accept is
// refused before anything changes.
#include "checks/StoredVerifier.h"
#include "tests/support/RestrictedToken.h"
#include "tests/tools/ProvisionScene.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

using namespace rallix_test;

namespace {

// Runs hash and set-verifier as separate processes, passes the line printed by the first to the
// second on standard input, and then asks the DLL which password it accepts. On an unprotected
// scene set-verifier reads just that line; after ProtectWith it reads the current password first.
// Hash collects the line and checks on the way that the password is never shown. Refused input
// must end with exit code 2, wrong arguments with 64, and snapshots of the configuration and the
// archive show that a refusal wrote nothing.
class VerifierCommandTest : public ToolSceneTest {
protected:
    // hash's one line of standard output; prompts and messages go to standard error.
    std::string Hash(const std::vector<std::wstring>& arguments, const std::string& password) {
        std::vector<std::wstring> command = {L"hash"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const ToolRun run = RunProvision(command, password + "\n" + password + "\n", ErrorStream::kApart);
        EXPECT_EQ(0u, run.exitCode) << run.output << run.error;
        EXPECT_FALSE(Contains(run.output + run.error, password)) << "the password was shown";
        // Exactly one line break means one line, complete, which a script can take as it is.
        EXPECT_EQ(1, std::count(run.output.begin(), run.output.end(), '\n')) << run.output;
        return run.output.substr(0, run.output.find('\n'));
    }
};

// hash runs on an administrator's workstation: no rights, no configuration, no rallix.dll; the
// line set-verifier then writes protects this computer, and a restore brings it back.
TEST_F(VerifierCommandTest, HashThenSetVerifierProtectsWithThePassword) {
    TokenWithoutAdministrators unprivileged(TokenPrimary);
    ASSERT_NE(nullptr, unprivileged.Get());
    const struct {
        const char* form;
        std::vector<std::wstring> options;
        VerifierKind kind;
    } cases[] = {
        {"Pbkdf2", {L"--rounds", L"1000"}, VerifierKind::kPbkdf2Sha256},
        {"Legacy", {L"--legacy"}, VerifierKind::kLegacyDigest},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.form);
        // The first row leaves a configuration behind; without a new scene the second row would
        // fail the check that hash wrote none, and set-verifier would ask for a current password.
        SetUp();
        // A folder that holds nothing but the copied tool, so a rallix.dll looked for beside it is
        // not found. The closing backslash lets file names be appended directly.
        const std::wstring lonely = ToolScratchFolder() + L"workstation\\";
        ASSERT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, lonely.c_str(), nullptr));
        ASSERT_TRUE(CopyFileW(ProvisionToolPath().c_str(), (lonely + L"rallix-provision.exe").c_str(), FALSE));
        std::vector<std::wstring> command = {L"hash"};
        command.insert(command.end(), row.options.begin(), row.options.end());
        const ToolRun hashed = RunProgram(lonely + L"rallix-provision.exe", command, "fleet secret\nfleet secret\n",
                                          unprivileged.Get(), ErrorStream::kApart);
        ASSERT_EQ(0u, hashed.exitCode) << hashed.output << hashed.error;
        const std::string line = hashed.output.substr(0, hashed.output.find('\n'));
        // Checked before the line is stored, so that a wrong form is reported here and not as a
        // password that fails later.
        ASSERT_EQ(row.kind, ClassifyVerifier(line)) << line;
        EXPECT_FALSE(FileExists(ConfigurationFile())) << "hash wrote a configuration";

        // Run with the test's own rights, unlike hash. Nothing is protected yet, so the verifier
        // is the first and only line of input.
        const ToolRun set = RunProvision({L"set-verifier"}, line + "\n");
        ASSERT_EQ(0u, set.exitCode) << set.output;
        EXPECT_FALSE(Contains(set.output, line)) << "the verifier was shown";
        // Stored exactly as printed, so the checks below test the very line that hash made without
        // rights.
        EXPECT_EQ(line, StoredPasswd());
        EXPECT_EQ(1, dll_.need());
        EXPECT_EQ(1, dll_.check("fleet secret"));
        // Differs in one capital letter only: the case of a password counts in both forms.
        EXPECT_EQ(0, dll_.check("fleet Secret"));
        RemoveTree(AgentTempFolder() + L"\\zu");
        // Asked before check, because this call restores the configuration that was just removed.
        EXPECT_EQ(1, dll_.need()) << "restored from the archive";
        EXPECT_EQ(1, dll_.check("fleet secret")) << "restored from the archive";
    }
}

TEST_F(VerifierCommandTest, SetVerifierAsksForTheCurrentPasswordFirst) {
    ProtectWith("old");
    const std::string line = Hash({L"--rounds", L"1000"}, "new");
    // The order of the two lines is the order of the prompts: the current password, then the
    // verifier.
    const ToolRun run = RunProvision({L"set-verifier"}, "old\n" + line + "\n");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(1, dll_.check("new"));
    // The new verifier replaces the old one; the two do not stand side by side.
    EXPECT_EQ(0, dll_.check("old"));
}

// Typed on a console, neither the password nor the verifier line is echoed; hash's line goes to
// standard output, the prompts to the console.
TEST_F(VerifierCommandTest, OnAConsoleNothingTypedIsEchoed) {
    bool skipped = false;
    const ToolRun hashed =
        RunOnConsole(ProvisionToolPath(), {L"hash", L"--rounds", L"1000"}, {"typed secret", "typed secret"}, skipped);
    // Makes a system without pseudo consoles a failure and not a silent pass.
    ASSERT_FALSE(skipped) << "this system has no pseudo consoles";
    ASSERT_EQ(0u, hashed.exitCode) << hashed.output;
    EXPECT_FALSE(Contains(hashed.console, "typed secret")) << hashed.console;
    EXPECT_FALSE(Contains(hashed.output, "New password")) << "a prompt on standard output: " << hashed.output;
    const std::string line = hashed.output.substr(0, hashed.output.find('\n'));
    ASSERT_EQ(VerifierKind::kPbkdf2Sha256, ClassifyVerifier(line)) << hashed.output;

    const ToolRun set = RunOnConsole(ProvisionToolPath(), {L"set-verifier"}, {line}, skipped);
    ASSERT_EQ(0u, set.exitCode) << set.output;
    // Finding the prompt proves that the console's text was captured; on an empty capture the two
    // checks below would pass without meaning anything.
    EXPECT_TRUE(Contains(set.console, "Verifier of the new password:")) << set.console;
    // Takes the text from the last dollar sign on, so "$pbkdf2-sha256$1000$S$H" gives "$H".
    // Looking for this part alone also catches an echo of less than the whole line.
    EXPECT_FALSE(Contains(set.console, line.substr(line.rfind('$')))) << set.console;
    EXPECT_FALSE(Contains(set.output, line.substr(line.rfind('$')))) << set.output;
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(1, dll_.check("typed secret"));
}

TEST_F(VerifierCommandTest, RefusedLinesChangeNeitherTheConfigurationNorTheArchive) {
    ProtectWith("right");
    // Taken before hash runs, so the comparisons in the loop would also show a write made by hash.
    const std::string configuration = ReadConfiguration();
    const std::string archive = ReadArchiveBytes();
    const std::string good = Hash({L"--rounds", L"1000"}, "new");
    const std::string legacy = Hash({L"--legacy"}, "new");
    // Every row but the first gives the right password, so the line is what gets refused. In
    // RoundsOutOfRange the search from 15 skips "$pbkdf2-sha256$", which is 15 characters long,
    // and finds the dollar sign after the rounds; "1000" thus becomes "999" while the rest of the
    // line stays good. The rows with blanks and a tab show that a line is not trimmed into a good
    // one. EmptyLine sends a blank line, NoLine ends the input after the password.
    const struct {
        const char* name;
        std::string input;
    } cases[] = {
        {"WrongCurrentPassword", "wrong\n" + good + "\n"},
        {"MalformedPbkdf2", "right\n" + good.substr(0, good.size() - 1) + "\n"},
        {"Pbkdf2WithPadding", "right\n" + good + "=\n"},
        {"RoundsOutOfRange", "right\n$pbkdf2-sha256$999" + good.substr(good.find('$', 15)) + "\n"},
        {"LegacyUpperCase", "right\n" + std::string(32, 'A') + "\n"},
        {"LegacyTooShort", "right\n" + legacy.substr(1) + "\n"},
        {"UnknownForm", "right\n$argon2id$v=19$m=65536,t=3,p=4$c2FsdA$aGFzaA\n"},
        {"PlainPassword", "right\nnew\n"},
        {"TrailingBlank", "right\n" + good + " \n"},
        {"TrailingTab", "right\n" + legacy + "\t\n"},
        {"LeadingBlank", "right\n " + good + "\n"},
        {"EmptyLine", "right\n\n"},
        {"NoLine", "right\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const ToolRun run = RunProvision({L"set-verifier"}, row.input);
        EXPECT_EQ(2u, run.exitCode) << run.output;
        EXPECT_TRUE(Contains(run.output, "nothing was changed")) << run.output;
        // Compared after each row, so a change is reported under the row that made it.
        EXPECT_EQ(configuration, ReadConfiguration());
        EXPECT_EQ(archive, ReadArchiveBytes());
    }
    EXPECT_EQ(1, dll_.need());
    // After all the refusals the old password must still be the one that works.
    EXPECT_EQ(1, dll_.check("right"));
}

TEST_F(VerifierCommandTest, HashRefusesWhatSetPasswordRefuses) {
    // PasswordsDiffer sends three unequal pairs, so that asking again gets no match either.
    // GivenOnce ends the input before the repetition. 999 rounds is one below the 1000 accepted
    // elsewhere in these tests.
    const struct {
        const char* name;
        std::vector<std::wstring> arguments;
        std::string input;
        DWORD exitCode;
    } cases[] = {
        {"PasswordsDiffer", {L"hash"}, "a\nb\na\nb\na\nb\n", 2},
        {"Empty", {L"hash"}, "\n\n", 2},
        {"GivenOnce", {L"hash"}, "a\n", 2},
        {"RoundsTooFew", {L"hash", L"--rounds", L"999"}, "a\na\n", 64},
        {"RoundsWithLegacy", {L"hash", L"--legacy", L"--rounds", L"5000"}, "a\na\n", 64},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const ToolRun run = RunProvision(row.arguments, row.input, ErrorStream::kApart);
        EXPECT_EQ(row.exitCode, run.exitCode) << run.error;
        // Messages belong on standard error: a script that saves standard output must not store
        // one as a verifier.
        EXPECT_EQ("", run.output) << "standard output holds only a verifier";
    }
}

}  // namespace
