// What the tests of the command-line tools share: running a tool with its input on a pipe or
// typed on a console, planting links, listing folder trees and setting a variable that the tool
// and its archiver inherit.
//
// Contract: every wait is bounded and a tool that overruns it is ended, so a failing test still
// finishes. Output comes through a file, never a pipe (Wine's helper processes can keep a pipe
// open). The helpers run on the test's main thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commonlib/Win32/UniqueHandle.h"
#include "tests/support/RallixDll.h"

namespace rallix_test {

// Far beyond a run's usual second, yet within CTest's limit for a test of several runs.
constexpr DWORD kToolTimeLimitMs = 60000;
// A console session types a few lines; a program still waiting after this missed them.
constexpr DWORD kConsoleTimeLimitMs = 20000;

struct ToolRun {
    DWORD exitCode = 0xDEADBEEF;
    std::string output;   // standard output and standard error together, without CRs
    std::string console;  // what a console showed (RunOnConsole), escape sequences and all
    std::string error;    // standard error alone, when it was kept apart (output is then standard output)
};

enum class ErrorStream { kWithOutput, kApart };

// Typed on a console, Ctrl-C itself, without the Enter key.
constexpr const char* kControlC = "\x03";

// The test's scratch folder below drive C (removed by RemoveScene).
std::wstring ToolScratchFolder();

// The real 7-Zip console program, which the tests install as the agent's 7z.exe.
std::wstring RealArchiverPath();

// A tool's test against the agent as a fresh computer has it: no configuration, no archive, the
// real 7-Zip as the agent's 7z.exe (AppHome names its folder); the real rallix.dll is loaded for
// the checks. Every test (and every row that calls SetUp again) starts afresh.
class ToolSceneTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    RallixDll dll_;
};

// A tool started with input on a pipe; ended when the object ends unless it was waited for.
class StartedTool {
public:
    // token: null for the test's own rights.
    StartedTool(const std::wstring& program, const std::vector<std::wstring>& arguments, const std::string& input,
                HANDLE token = nullptr, ErrorStream errorStream = ErrorStream::kWithOutput);
    ~StartedTool();
    StartedTool(const StartedTool&) = delete;
    StartedTool& operator=(const StartedTool&) = delete;

    bool IsStarted() const { return process_.IsValid(); }
    DWORD ProcessId() const { return process_.ProcessId(); }
    // Waits for the end (ending the tool after kToolTimeLimitMs) and collects what it wrote.
    ToolRun Finish();
    // Ends the tool at once, wherever it is, and the processes it started; then Finish().
    ToolRun Kill();

private:
    velmoralib::UniqueProcessInformation process_;
    std::wstring outputPath_;
    std::wstring errorPath_;  // empty when standard error goes with standard output
};

ToolRun RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                   const std::string& input = std::string(), HANDLE token = nullptr,
                   ErrorStream errorStream = ErrorStream::kWithOutput);

// Runs the program on a console of its own (a pseudo console) and types each of typedLines
// (UTF-8) on it, with the Enter key (kControlC: presses Ctrl-C instead), once the program has asked for it on
// the console, as a user would at the keyboard. Standard output and error go to a file, as when a
// user redirects them. True in skipped when the system has no pseudo consoles.
ToolRun RunOnConsole(const std::wstring& program, const std::vector<std::wstring>& arguments,
                     const std::vector<std::string>& typedLines, bool& skipped);

// A symbolic link at link to target (a folder or a file), removed, as a link, when the object
// ends. Wine makes no link from CreateSymbolicLinkW, so there it is a Unix symbolic link made with
// ln; Wine lists a Unix link to a folder with FILE_ATTRIBUTE_REPARSE_POINT, a link to a file as a
// plain file.
class PlantedLink {
public:
    PlantedLink(const std::wstring& link, const std::wstring& target, bool targetIsFolder);
    ~PlantedLink();
    PlantedLink(const PlantedLink&) = delete;
    PlantedLink& operator=(const PlantedLink&) = delete;

    bool IsPlanted() const;  // the link's own entry is in its folder

private:
    std::wstring link_;
    bool unix_ = false;
};

// Every name below folder, relative to it, sorted; links are listed but not entered.
std::vector<std::wstring> TreeListing(const std::wstring& folder);

// An environment variable of the test process (and so of what it starts) for a scope.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const wchar_t* name, const std::wstring& value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::wstring name_;
};

}  // namespace rallix_test
