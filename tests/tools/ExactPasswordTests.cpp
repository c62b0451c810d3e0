// Passwords typed on a console reach the checks exactly or not at all: rallix-host and
// rallix-provision refuse a typed character that the system code page (1252 in the test
// prefix) lacks, instead of letting the conversion pick a look-alike or a '?'.
#include "checks/PasswdDigest.h"
#include "tests/support/RallixDll.h"
#include "tests/support/RecoveryScene.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"
#include "tests/tools/ToolTestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace rallix_test;

namespace {

// UTF-8 of what is typed.
constexpr const char* kCyrillic = "\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96";   // ЖЖЖЖЖЖ
// A best-fit conversion to 1252 turns the second letter into a plain 'a', which would make this
// equal to "pass".
constexpr const char* kMacron = "p\xC4\x81ss";                                          // pāss
constexpr const char* kFullWidth = "\xEF\xBD\x90\xEF\xBD\x81\xEF\xBD\x93\xEF\xBD\x93";  // ｐａｓｓ
constexpr const char* kCafeTyped = "caf\xC3\xA9";                                       // café
// One byte, E9, where the typed UTF-8 form has two, C3 A9. The tests expect the tools to turn the
// second into the first.
constexpr const char* kCafeInCodePage = "caf\xE9";                                      // café in 1252
constexpr const char* kPrivateUse = "\xEE\x80\x80";                                     // U+E000

std::wstring Tool(const wchar_t* name) { return TestExecutableFolder() + name; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ExactPasswordTest : public ToolSceneTest {
protected:
    // The password's bytes in the system code page, given through a pipe, where they are taken
    // as they come.
    void Protect(const std::string& bytes) {
        // The password goes in twice, as the new one and its repetition, with no line for a
        // current one; so there must be no password yet when this runs.
        const ToolRun run = RunProgram(Tool(L"rallix-provision.exe"), {L"set-password", L"--rounds", L"1000"},
                                       bytes + "\n" + bytes + "\n");
        // A fatal assertion leaves this helper, not the test that called it, which goes on with
        // its next statement.
        ASSERT_EQ(0u, run.exitCode) << run.output;
    }

    ToolRun OnConsole(const wchar_t* tool, const std::vector<std::wstring>& arguments,
                      const std::vector<std::string>& typed) {
        // Without a pseudo console nothing would have been typed, so that case is reported as a
        // failure instead of passing unnoticed.
        bool skipped = false;
        ToolRun run = RunOnConsole(Tool(tool), arguments, typed, skipped);
        if (skipped) ADD_FAILURE() << "this system has no pseudo consoles";
        return run;
    }
};

TEST_F(ExactPasswordTest, TheUninstallCheckCountsALookAlikeAsAWrongAttempt) {
    const struct {
        const char* name;
        std::string stored;
        std::vector<std::string> typed;
        DWORD exitCode;
        std::string output;
    } cases[] = {
        {"CyrillicIsNotQuestionMarks", "??????", {kCyrillic, kCyrillic, kCyrillic}, 2, "system code page lacks"},
        {"MacronIsNotPlainA", "pass", {kMacron, kMacron, kMacron}, 2, "system code page lacks"},
        {"FullWidthIsNotAscii", "pass", {kFullWidth, kFullWidth, kFullWidth}, 2, "system code page lacks"},
        {"PrivateUseCharacter", "?", {kPrivateUse, kPrivateUse, kPrivateUse}, 2, "system code page lacks"},
        {"RightPasswordAfterALookAlike", "??????", {kCyrillic, "??????"}, 0, "attempt 1 of 3"},
        {"CodePageCharacterIsExact", kCafeInCodePage, {kCafeTyped}, 0, "Password accepted."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // GoogleTest calls SetUp once per test, not per row. Calling it again gives Protect a
        // state without a password, which its two lines of input need.
        SetUp();
        Protect(row.stored);
        const ToolRun run = OnConsole(L"rallix-host.exe", {L"check"}, row.typed);
        EXPECT_EQ(row.exitCode, run.exitCode) << run.output;
        EXPECT_TRUE(Contains(run.output, row.output)) << run.output;
    }
}

TEST_F(ExactPasswordTest, TheAdministratorCheckCountsALookAlikeAsAWrongAttempt) {
    const std::wstring folder = std::wstring(kSceneRoot) + L"\\console";
    const struct {
        const char* name;
        std::string password;
        // Typed up to three times. In the row that is accepted the first entry should already
        // match, and the other two are spare.
        std::string typed;
        DWORD exitCode;
    } cases[] = {
        {"MacronIsNotPlainA", "pass", kMacron, 2},
        {"FullWidthIsNotAscii", "pass", kFullWidth, 2},
        {"CodePageCharacterIsExact", kCafeInCodePage, kCafeTyped, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The digest is computed over the code page bytes, so the "café" row passes when the typed
        // character reaches the check as the single byte E9.
        const std::string digest = PasswdDigest(row.password.c_str(), "");
        // Each row overwrites the same account file, so no fresh scene is needed between rows.
        ASSERT_TRUE(WriteFileBytes(folder + L"\\dc\\config\\sys_account.js",
                                   "{\"admin\": {\"login_safe\": {\"pwd\": \"" + digest + "\"}}}"));
        const ToolRun run = OnConsole(L"rallix-host.exe", {L"admin", folder}, {row.typed, row.typed, row.typed});
        EXPECT_EQ(row.exitCode, run.exitCode) << run.output;
    }
}

TEST_F(ExactPasswordTest, SetPasswordRefusesALookAlikeAndTakesACodePageCharacter) {
    const struct {
        const char* name;
        std::string stored;  // empty: no protection before
        std::vector<std::string> typed;
        DWORD exitCode;
        std::string accepted;  // afterwards, by the library; empty: no protection
    } cases[] = {
        {"NewPasswordInCyrillic", "", {kCyrillic, kCyrillic}, 2, ""},
        {"NewPasswordFullWidth", "", {kFullWidth, kFullWidth}, 2, ""},
        {"CurrentPasswordALookAlike", "??????", {kCyrillic, "new", "new"}, 2, "??????"},
        {"NewPasswordInTheCodePage", "", {kCafeTyped, kCafeTyped}, 0, kCafeInCodePage},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SetUp();
        // With a stored password the tool first asks for the current one, which is why that row
        // types three entries and the others two.
        if (!row.stored.empty()) Protect(row.stored);
        const ToolRun run = OnConsole(L"rallix-provision.exe", {L"set-password", L"--rounds", L"1000"}, row.typed);
        EXPECT_EQ(row.exitCode, run.exitCode) << run.output;
        if (row.exitCode != 0) {
            EXPECT_TRUE(Contains(run.output, "system code page lacks")) << run.output;
            EXPECT_TRUE(Contains(run.output, "nothing was changed")) << run.output;
        }
        // The library, not the tool's own report, decides what is in force: need() is 0 when
        // nothing was written, otherwise check() must accept the expected bytes.
        if (row.accepted.empty()) {
            EXPECT_EQ(0, dll_.need());
        } else {
            EXPECT_EQ(1, dll_.need());
            EXPECT_EQ(1, dll_.check(row.accepted.c_str()));
        }
    }
}

}  // namespace
