// Both tools behave as the command-line tools administrators know: help on standard output from
// the command table (the same text as the README's), unknown commands and options named, a usage
// error's exit code, --opt=VALUE, prompts never on standard output, a mistyped confirmation asked
// again, Ctrl-C at a prompt, and a missing rallix.dll that says where it belongs.
#include "checks/StoredVerifier.h"
#include "config/IniFile.h"
#include "tests/support/RallixDll.h"
#include "tests/support/RecoveryScene.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"
#include "tests/tools/ToolTestSupport.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace rallix_test;

namespace {

// Runs rallix-provision and rallix-host as separate processes and checks what a script or a user
// would get: the exit code, which stream holds what, and the wording. The plain tests go through
// kTools or a table of bad command lines and need no scene. The prompt tests use ToolPromptTest,
// whose scene starts without a password; they feed input through a pipe or a pseudo console and
// then ask rallix.dll through dll_ whether the right password is in force. Rows that need a fresh
// state call SetUp themselves.
struct Tool {
    const char* name;
    std::vector<const char*> commands;  // every command its table holds
};

// The first command of each tool is also the one AMissingRallixDllSaysWhereItBelongs runs, so it
// must be one that needs rallix.dll. A new command belongs here too, or its help line goes
// unchecked.
const Tool kTools[] = {
    {"rallix-provision",
     {"status", "set-password", "hash", "set-verifier", "enable", "disable", "unlock-key new", "unlock-key set",
      "unlock-key clear", "unlock-code", "unregister-events", "help"}},
    {"rallix-host", {"need", "check", "admin", "digest", "help"}},
};

std::wstring ToolPath(const char* name) { return TestExecutableFolder() + Widen(name) + L".exe"; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The null token runs the tool as the test's own user. With no input given the pipe closes empty,
// so a tool that reads it meets the end of input instead of waiting.
ToolRun RunApart(const char* tool, const std::vector<std::wstring>& arguments, const std::string& input = "") {
    return RunProgram(ToolPath(tool), arguments, input, nullptr, ErrorStream::kApart);
}

// The text the README shows for "$ <tool> --help": the lines after that one, up to the block's end.
std::string ReadmeUsage(const char* tool) {
    std::string readme;
    for (char c : ReadWholeFile(Widen(RALLIX_README))) {
        // ReadOutput drops carriage returns from the tools' output as well, so the README compares
        // equal whichever line ends it is stored with.
        if (c != '\r') readme += c;
    }
    const std::string start = std::string("$ ") + tool + " --help\n";
    const size_t begin = readme.find(start);
    // Returned as text, so the comparison fails and its message says what was looked for.
    if (begin == std::string::npos) return "(no \"" + start + "\" in the README)";
    // Skips the command line itself: "$ rallix-host --help" and its line feed are 21 characters,
    // so the usage starts at begin + 21.
    const size_t from = begin + start.size();
    const size_t end = readme.find("```", from);
    // A block that is never closed gives an empty string, which cannot equal the help.
    return end == std::string::npos ? std::string() : readme.substr(from, end - from);
}

// Reads the configuration file directly, so a test checks what was stored and not what a tool said
// about it.
std::string StoredPasswd() {
    const std::string bytes = ReadWholeFile(Widen(AgentConfigurationPath().c_str()));
    IniFile store;
    store.ParseText(bytes.data(), bytes.size());
    return store.GetString("VelmoraAntiUninstall", "Passwd", nullptr, 0, nullptr);
}

TEST(ToolConventions, HelpGoesToStandardOutputWithALinePerCommand) {
    for (const Tool& tool : kTools) {
        for (const std::vector<std::wstring>& asked :
             {std::vector<std::wstring>{L"--help"}, {L"-h"}, {L"help"}, {L"/?"}, {L"status", L"--help"}}) {
            SCOPED_TRACE(testing::Message() << tool.name << " " << testing::PrintToString(asked));
            const ToolRun run = RunApart(tool.name, asked);
            EXPECT_EQ(0u, run.exitCode) << run.output << run.error;
            EXPECT_EQ("", run.error);
            // Position 0 means that the output starts with the usage, with nothing printed before
            // it.
            EXPECT_EQ(0u, run.output.find(std::string("usage: ") + tool.name + " COMMAND")) << run.output;
            for (const char* command : tool.commands) {
                // The line feed and two blanks tie the name to the start of a table line, and the
                // blank after it keeps a longer word from matching, so a mention in a description
                // does not count.
                EXPECT_TRUE(Contains(run.output, std::string("\n  ") + command + " ")) << command << ":\n"
                                                                                       << run.output;
            }
        }
    }
}

TEST(ToolConventions, VersionGoesToStandardOutput) {
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        const ToolRun run = RunApart(tool.name, {L"--version"});
        EXPECT_EQ(0u, run.exitCode);
        EXPECT_EQ("", run.error);
        // The version must be a string literal, since it is joined with its neighbours at compile
        // time. Full equality allows no further line.
        EXPECT_EQ(std::string(tool.name) + " " RALLIX_VERSION "\n", run.output);
    }
}

// The usage is written once, in each tool's command table; the README holds a copy, kept here.
TEST(ToolConventions, TheReadmeShowsTheHelpTheToolsPrint) {
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        EXPECT_EQ(ReadmeUsage(tool.name), RunApart(tool.name, {L"--help"}).output);
    }
}

TEST(ToolConventions, UnknownCommandsAndOptionsAreNamedWithTheUsage) {
    // The rows also fix finer rules: a leading zero is refused, as in 01000, and "--rounds 1000"
    // with "--rounds=2000" counts as the same option given twice.
    const struct {
        const char* tool;
        std::vector<std::wstring> arguments;
        const char* named;
    } cases[] = {
        {"rallix-provision", {L"statsu"}, "unknown command 'statsu'"},
        {"rallix-provision", {L"--frobnicate"}, "unknown option '--frobnicate'"},
        {"rallix-provision", {L"set-password", L"--frob"}, "unknown option '--frob' for set-password"},
        {"rallix-provision", {L"set-password", L"--legacy=yes"}, "--legacy takes no value"},
        {"rallix-provision", {L"set-password", L"--rounds"}, "--rounds needs a value (N)"},
        {"rallix-provision", {L"set-password", L"--rounds=01000"}, "--rounds takes a whole number"},
        {"rallix-provision", {L"set-password", L"--rounds", L"1000", L"--rounds=2000"}, "--rounds is given twice"},
        {"rallix-provision", {L"set-password", L"--legacy", L"--rounds", L"5000"}, "--rounds belongs to"},
        {"rallix-provision", {L"status", L"extra"}, "unexpected argument 'extra' for status"},
        {"rallix-provision", {}, "no command given"},
        {"rallix-host", {L"chek"}, "unknown command 'chek'"},
        {"rallix-host", {L"digest", L"--salt"}, "unknown option '--salt' for digest"},
        {"rallix-host", {L"admin"}, "admin needs FOLDER"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.named);
        const ToolRun run = RunApart(row.tool, row.arguments);
        EXPECT_EQ(64u, run.exitCode) << run.error;
        EXPECT_EQ("", run.output);
        // The message must open standard error with the tool's name, as in "rallix-host: admin
        // needs FOLDER"; the usage may only follow it.
        EXPECT_EQ(0u, run.error.find(std::string(row.tool) + ": " + row.named)) << run.error;
        EXPECT_TRUE(Contains(run.error, std::string("usage: ") + row.tool)) << run.error;
    }
}

TEST(ToolConventions, AMissingRallixDllSaysWhereItBelongs) {
    // This folder receives nothing but the copied programs, so rallix.dll is not beside them.
    const std::wstring lonely = ToolScratchFolder() + L"lonely\\";
    ASSERT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, lonely.c_str(), nullptr));
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        const std::wstring copy = lonely + Widen(tool.name) + L".exe";
        ASSERT_TRUE(CopyFileW(ToolPath(tool.name).c_str(), copy.c_str(), FALSE));
        const ToolRun run = RunProgram(copy, {Widen(tool.commands[0])}, "", nullptr, ErrorStream::kApart);
        EXPECT_EQ(65u, run.exitCode) << run.error;
        // 126 is the Windows error for a module that was not found. The closing bracket is left
        // out because the match ends at the number.
        EXPECT_TRUE(Contains(run.error, "rallix.dll (error 126")) << run.error;
        // Narrows the path one character at a time, which keeps it intact only while the folder's
        // name is plain ASCII.
        EXPECT_TRUE(Contains(run.error, "rallix.dll must be installed beside this tool, in " +
                                            std::string(lonely.begin(), lonely.end())))
            << run.error;
    }
    RemoveTree(lonely);
}

class ToolPromptTest : public ToolSceneTest {
protected:
    // Gives the password twice, for the new password and its repetition. That fits only a scene
    // without a password: otherwise the first line would answer the prompt for the current one.
    void Protect(const std::string& password) {
        const ToolRun run = RunProgram(ToolPath("rallix-provision"), {L"set-password", L"--rounds", L"1000"},
                                       password + "\n" + password + "\n");
        ASSERT_EQ(0u, run.exitCode) << run.output;
    }
    ToolRun OnConsole(const char* tool, const std::vector<std::wstring>& arguments,
                      const std::vector<std::string>& typed) {
        bool skipped = false;
        ToolRun run = RunOnConsole(ToolPath(tool), arguments, typed, skipped);
        // A system without pseudo consoles counts as a failure here, not as a skipped test. The
        // empty run is still returned, so the caller's own checks go on.
        if (skipped) ADD_FAILURE() << "this system has no pseudo consoles";
        return run;
    }
};

TEST_F(ToolPromptTest, RoundsTakeAnEqualsSignAsWell) {
    const ToolRun run = RunProgram(ToolPath("rallix-provision"), {L"set-password", L"--rounds=2000"}, "new\nnew\n");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    Pbkdf2Verifier verifier;
    // Parsing must succeed first: only a PBKDF2 verifier carries the number of rounds compared
    // below.
    ASSERT_TRUE(ParsePbkdf2Verifier(StoredPasswd(), verifier));
    EXPECT_EQ(2000u, verifier.rounds);
}

// Without a console the prompts go to standard error, so that standard output holds only the
// answer a script reads; on a console they go to the console, whatever standard output is.
TEST_F(ToolPromptTest, PromptsNeverGoToStandardOutput) {
    // The password has to be set first, or set-password would not ask for the current one and
    // check would have nothing to accept.
    Protect("right");
    const struct {
        const char* tool;
        std::vector<std::wstring> arguments;
        // The first row changes "right" to "next" here and back again in typed. The rows after it
        // rely on "right", so both halves must stay in step.
        std::vector<std::string> piped;  // then typed on a console, which puts the password back
        std::vector<std::string> typed;
        std::vector<std::string> prompts;
    } cases[] = {
        {"rallix-provision",
         {L"set-password", L"--rounds", L"1000"},
         {"right", "next", "next"},
         {"next", "right", "right"},
         {"Current password: ", "New password: ", "New password again: "}},
        {"rallix-host", {L"check"}, {"right"}, {"right"}, {"This computer: ", "Uninstall password or unlock code: "}},
        {"rallix-host", {L"digest"}, {"right"}, {"right"}, {"Password: "}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.tool);
        std::string input;
        for (const std::string& line : row.piped) input += line + "\n";
        const ToolRun piped = RunApart(row.tool, row.arguments, input);
        EXPECT_EQ(0u, piped.exitCode) << piped.output << piped.error;
        const ToolRun typed = OnConsole(row.tool, row.arguments, row.typed);
        EXPECT_EQ(0u, typed.exitCode) << typed.output;
        for (const std::string& prompt : row.prompts) {
            EXPECT_FALSE(Contains(piped.output, prompt)) << piped.output;
            // Found on standard error and absent from standard output: the prompt was moved, not
            // dropped.
            EXPECT_TRUE(Contains(piped.error, prompt)) << piped.error;
            EXPECT_FALSE(Contains(typed.output, prompt)) << typed.output;
            // The console draws the prompt's last blank as a cursor move.
            EXPECT_TRUE(Contains(typed.console, prompt.substr(0, prompt.size() - 1))) << typed.console;
        }
    }
    EXPECT_EQ(1, dll_.need());
    // After a change there and back, "right" is accepted again, which also shows that both changes
    // took effect.
    EXPECT_EQ(1, dll_.check("right"));
}

TEST_F(ToolPromptTest, AMistypedConfirmationIsAskedForAgainUpToThreeTimes) {
    const struct {
        const char* name;
        // Lines are read in pairs. In SecondTime new/nwe differ and new/new agree; in NeverAlike
        // a/b, c/d and e/f use up the three tries, so the matching pair after them no longer
        // helps.
        std::string input;
        DWORD exitCode;
        const char* accepted;  // afterwards; null: nothing was set
    } cases[] = {
        {"SecondTime", "new\nnwe\nnew\nnew\n", 0, "new"},
        {"ThirdTime", "a\nb\nc\nd\nnew\nnew\n", 0, "new"},
        {"NeverAlike", "a\nb\nc\nd\ne\nf\nnew\nnew\n", 2, nullptr},
        {"InputEndsAfterAMistake", "a\nb\n", 2, nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Without a fresh scene the password set by the row before would bring up the prompt for
        // the current one, and each line would answer the wrong question.
        SetUp();
        const ToolRun run =
            RunProgram(ToolPath("rallix-provision"), {L"set-password", L"--rounds", L"1000"}, row.input);
        EXPECT_EQ(row.exitCode, run.exitCode) << run.output;
        if (row.accepted == nullptr) {
            EXPECT_TRUE(Contains(run.output, "nothing was changed")) << run.output;
            // The scene began without a configuration, so "nothing was changed" means that no file
            // may have appeared.
            EXPECT_FALSE(FileExists(Widen(AgentConfigurationPath().c_str())));
        } else {
            EXPECT_TRUE(Contains(run.output, "The two passwords differ; type the new password again.")) << run.output;
            EXPECT_EQ(1, dll_.need());
            EXPECT_EQ(1, dll_.check(row.accepted));
        }
    }
    // On a console as well, where the user sees the request.
    SetUp();
    const ToolRun run =
        OnConsole("rallix-provision", {L"set-password", L"--rounds", L"1000"}, {"new", "nwe", "new", "new"});
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_TRUE(Contains(run.console, "The two passwords differ")) << run.console;
    EXPECT_EQ(1, dll_.check("new"));
}

// Ctrl-C is pressed through the console launcher, which raises the console's Ctrl-C event (see
// tests/tools/ConsoleLauncher.cpp for the Wine difference).
TEST_F(ToolPromptTest, CtrlCAtAPromptEndsWith130AndChangesNothing) {
    const struct {
        const char* name;
        const char* tool;
        std::vector<std::wstring> arguments;
        // One entry for each prompt, in order. kControlC is not typed: it signals the launcher
        // once the matching prompt shows, so {"old", "new", kControlC} interrupts at the third
        // prompt.
        std::vector<std::string> typed;
    } cases[] = {
        {"AtTheCurrentPassword", "rallix-provision", {L"set-password"}, {kControlC}},
        {"AtTheConfirmation", "rallix-provision", {L"set-password"}, {"old", "new", kControlC}},
        {"BeforeDisabling", "rallix-provision", {L"disable"}, {kControlC}},
        {"AtTheUninstallPrompt", "rallix-host", {L"check"}, {"wrong", kControlC}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SetUp();
        Protect("old");
        // Taken after Protect and before the interrupted run, so comparing the bytes shows even a
        // rewrite that keeps the password.
        const std::string configuration = ReadWholeFile(Widen(AgentConfigurationPath().c_str()));
        const ToolRun run = OnConsole(row.tool, row.arguments, row.typed);
        // 130 is 128 plus 2, the number of the interrupt signal, as shells report a program ended
        // by Ctrl-C.
        EXPECT_EQ(130u, run.exitCode) << run.output << run.console;
        EXPECT_EQ(configuration, ReadWholeFile(Widen(AgentConfigurationPath().c_str())));
        EXPECT_EQ(1, dll_.need());
        // Asks the library as well: the old password still works, even where the new one had
        // already been typed once.
        EXPECT_EQ(1, dll_.check("old"));
    }
}

}  // namespace
