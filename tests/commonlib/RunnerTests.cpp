// The child-process runner against a real child program and the real archiver, and the
// record that Write7zLog makes of each exit code of the archiver.
#include "commonlib/VelmoraLogTask.h"
#include "commonlib/Win32/UniqueHandle.h"
#include "tests/support/RecordingLogDevice.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/RecoveryHostProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TestThreads.h"

#include <windows.h>
#include <strsafe.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using rallix_test::TestChildPath;
using rallix_test::Widen;

namespace {

constexpr const wchar_t* kChildName = L"rallix-test-child.exe";
// A marker stored before each run. RunApplication writes 1 for some failures and nothing for
// others, and only a value that no test expects from a child can tell "set to 1" from "left
// alone".
constexpr DWORD kUntouched = 0xABCD1234;
constexpr DWORD kGenerousLimitMs = 60000;

// The path is quoted so that a space in it cannot split the program name. The steps after it are
// the child's script: "sleep 200 exit 8" sleeps for 200 ms, then ends with code 8.
std::wstring Child(const std::wstring& steps) { return L"\"" + TestChildPath() + L"\" " + steps; }

// Base fixture for the tests that start a real child. Run makes the call and keeps the exit code
// and the last error in members, which the test then compares. Tests that call RunApplication
// directly must hold their own copies, since the members are not updated for them.
class RunnerTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so a missing child program is not
    // mistaken for a fault of the runner.
    void SetUp() override { ASSERT_TRUE(rallix_test::FileExists(TestChildPath())); }
    // Also runs after a failed assertion, so a child that sleeps for ten minutes cannot upset the
    // process counts of the next test.
    void TearDown() override { rallix_test::TerminateChildrenNamed(kChildName); }

    // Runs with a writable copy, so that a write into the caller's text would show.
    BOOL Run(const std::wstring& command, DWORD timeoutMs, int terminateOnFailure, const wchar_t* outputFile) {
        std::vector<wchar_t> text(command.begin(), command.end());
        text.push_back(L'\0');
        exitCode_ = kUntouched;
        BOOL result = velmoralib::RunApplication(text.data(), &exitCode_, timeoutMs, terminateOnFailure, outputFile);
        // Read straight after the call: the string comparison below allocates memory and may
        // change the thread's last error.
        lastError_ = GetLastError();
        EXPECT_EQ(std::wstring(text.data()), command) << "the caller's command line was changed";
        return result;
    }

    DWORD exitCode_ = kUntouched;
    DWORD lastError_ = 0;
};

// One run and its expected outcome. The result tells whether the child ran to its end, not whether
// it succeeded, so a non-zero exit code still goes with TRUE and last error 0.
struct ExitCase {
    const char* name;
    std::wstring steps;
    BOOL result;
    DWORD lastError;
    DWORD exitCode;
};

TEST_F(RunnerTest, ExitCodesAndFailuresOfTheChild) {
    const ExitCase cases[] = {
        {"ExitsWithZero", L"exit 0", TRUE, 0, 0},
        {"ExitsWithOne", L"exit 1", TRUE, 0, 1},
        {"ExitsWithTwo", L"exit 2", TRUE, 0, 2},
        {"ExitsWith255", L"exit 255", TRUE, 0, 255},
        {"ExitsWithAllBitsSet", L"exit 0xFFFFFFFF", TRUE, 0, 0xFFFFFFFF},
        {"SleepsBrieflyThenExits", L"sleep 200 exit 8", TRUE, 0, 8},
        // The played crash of the recovery tests: the exception's code, as from a real one.
        {"Crashes", L"crash 0", TRUE, 0, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)},
    };
    for (const ExitCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A stale error is planted so that the expected 0 proves the runner clears the last error
        // on success.
        SetLastError(12345);
        EXPECT_EQ(Run(Child(row.steps), kGenerousLimitMs, 1, nullptr), row.result);
        EXPECT_EQ(lastError_, row.lastError);
        EXPECT_EQ(exitCode_, row.exitCode);
    }
}

// A program that cannot be started gives FALSE with the system's error, and the exit code becomes
// 1 rather than staying at the marker.
TEST_F(RunnerTest, MissingProgramIsNotStarted) {
    EXPECT_FALSE(Run(L"\"C:\\rallix-no-such-folder\\no-such-program.exe\" x", kGenerousLimitMs, 1, nullptr));
    EXPECT_EQ(lastError_, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(exitCode_, 1u);
}

// These inputs are rejected before the exit code is touched, unlike a failed start, which sets it
// to 1. The calls bypass Run because it builds a std::wstring, which cannot be made from a null
// pointer.
TEST_F(RunnerTest, NullOrEmptyCommandLineLeavesExitCodeAlone) {
    const wchar_t* commands[] = {nullptr, L""};
    for (const wchar_t* command : commands) {
        SCOPED_TRACE(command == nullptr ? "null" : "empty");
        DWORD exitCode = kUntouched;
        SetLastError(0);
        EXPECT_FALSE(velmoralib::RunApplication(command, &exitCode, kGenerousLimitMs, 1, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(exitCode, kUntouched);
    }
}

// Called directly because Run would append the terminator that this test leaves out. Here the exit
// code does become 1, unlike for a null or empty command line.
TEST_F(RunnerTest, CommandLineWithoutTerminatorWithin32768Characters) {
    // Exactly 32768 characters and nothing after them: the measurement must stop there.
    std::vector<wchar_t> text(32768, L'a');
    DWORD exitCode = kUntouched;
    EXPECT_FALSE(velmoralib::RunApplication(text.data(), &exitCode, kGenerousLimitMs, 1, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(STRSAFE_E_INVALID_PARAMETER));
    EXPECT_EQ(exitCode, 1u);
}

// All three values report the time-out alike, as FALSE, ERROR_TIMEOUT and exit code 1. They differ
// only in the child's fate: 1 ends it, while 0 and 2 leave it running.
TEST_F(RunnerTest, TimeLimitEndsTheChildOnlyWithTerminateOnFailureOne) {
    struct {
        int terminateOnFailure;
        bool childLeftRunning;
    } const cases[] = {{1, false}, {2, true}, {0, true}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.terminateOnFailure);
        // A limit of 0 still starts the child; the wait for it then runs out at once.
        EXPECT_FALSE(Run(Child(L"sleep 600000"), 0, row.terminateOnFailure, nullptr));
        EXPECT_EQ(lastError_, static_cast<DWORD>(ERROR_TIMEOUT));
        EXPECT_EQ(exitCode_, 1u);
        // The surviving child is ended by the test itself, so that the next row starts from a
        // count of zero and the check below holds for each row.
        if (row.childLeftRunning) {
            EXPECT_EQ(rallix_test::CountChildrenNamed(kChildName), 1);
            rallix_test::TerminateChildrenNamed(kChildName);
        }
        EXPECT_TRUE(rallix_test::ChildrenGone(kChildName));
    }
}

// The archiver's own failure codes, such as 2 and 7, must come through unchanged with a TRUE
// result, because Write7zLog picks its message from them.
TEST_F(RunnerTest, ArchiverKeepsItsExitCodesWritingToNul) {
    const std::wstring archives = Widen(RALLIX_TEST_ARCHIVES);
    const std::wstring password = Widen(RALLIX_ARCHIVE_PASSWORD);
    struct {
        const char* name;
        std::wstring arguments;
        DWORD exitCode;
    } const cases[] = {
        {"GoodArchive", L"t -p" + password + L" \"" + archives + L"good.7z\"", 0},
        {"WrongPassword", L"t -p" + password + L" \"" + archives + L"wrong-password.7z\"", 2},
        // The password prompt reads standard input: NUL ends it at once, which 7-Zip
        // reports as a user break instead of waiting out the time limit.
        {"PasswordAskedFromNul", L"t \"" + archives + L"good.7z\"", 255},
        {"UnknownCommand", L"frobnicate", 7},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(Run(L"\"" + Widen(RALLIX_TEST_ARCHIVER) + L"\" " + row.arguments, kGenerousLimitMs, 1, nullptr));
        EXPECT_EQ(lastError_, 0u);
        EXPECT_EQ(exitCode_, row.exitCode);
    }
}

// Adds a scratch folder for output files. The process ID in its name keeps test processes that run
// at the same time apart.
class RunnerOutputTest : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        wchar_t temp[MAX_PATH] = {};
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        folder_ = std::wstring(temp) + L"rallix-runner-" + std::to_wstring(GetCurrentProcessId());
        // Process IDs are reused, so an earlier run may have left a folder of this name, and
        // CreateDirectoryW fails on an existing one.
        rallix_test::RemoveTree(folder_);
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    }
    void TearDown() override {
        // Children go first: one that is still running may hold its output file open, which would
        // keep the folder from being removed.
        RunnerTest::TearDown();
        rallix_test::RemoveTree(folder_);
    }
    std::wstring folder_;
};

TEST_F(RunnerOutputTest, ExistingOutputFileIsEmptiedAndReceivesStandardOutputOnly) {
    const std::wstring output = folder_ + L"\\out.txt";
    // The old content is far longer than the 20 bytes the child prints, so writing over it without
    // emptying the file would leave a tail of x characters.
    ASSERT_TRUE(rallix_test::WriteFileBytes(output, std::string(5000, 'x')));

    EXPECT_TRUE(
        Run(Child(L"print to-standard-output printerr to-standard-error exit 3"), kGenerousLimitMs, 1, output.c_str()));
    EXPECT_EQ(exitCode_, 3u);
    EXPECT_EQ(rallix_test::ReadWholeFile(output), "to-standard-output\r\n");
}

// An output file that cannot be created costs only the output: the run still succeeds with the
// child's own exit code, and the failure shows up as one log record. Code 0x3 is
// ERROR_PATH_NOT_FOUND.
TEST_F(RunnerOutputTest, OutputFileInMissingFolderIsRecordedAndTheChildRunsWithoutIt) {
    auto journal = rallix_test::CaptureGlobalLog();
    const std::wstring output = folder_ + L"\\missing\\out.txt";
    EXPECT_TRUE(Run(Child(L"exit 4"), kGenerousLimitMs, 1, output.c_str()));
    EXPECT_EQ(lastError_, 0u);
    EXPECT_EQ(exitCode_, 4u);
    EXPECT_FALSE(rallix_test::FileExists(output));

    const auto records = journal->Writes();
    ASSERT_EQ(records.size(), 1u);
    // The record is matched in pieces because the source line number after the file name changes
    // with every edit there.
    EXPECT_NE(records[0].text.find(L"[E] VelmoraLogTask.cpp:"), std::wstring::npos) << records[0].text;
    EXPECT_NE(records[0].text.find(L"(velmoralib::RunApplication)"), std::wstring::npos) << records[0].text;
    EXPECT_NE(records[0].text.find(L":\tcreatefile " + output + L" failed, errcode:0x3"), std::wstring::npos)
        << records[0].text;
}

// The spawn step starts a further process and prints its ID, which reaches the test through the
// output file. The 3000 ms limits leave the child time to do that before the time-out.
TEST_F(RunnerOutputTest, WhatTheChildStartedEndsWithIt) {
    struct {
        const char* name;
        const wchar_t* steps;
        DWORD timeoutMs;
        int terminateOnFailure;
        BOOL result;
        DWORD lastError;
        bool leftRunning;
    } const cases[] = {
        {"TimeLimitEndsTheJob", L"spawn 600000 sleep 600000", 3000, 1, FALSE, ERROR_TIMEOUT, false},
        {"ExitEndsWhatIsLeft", L"spawn 600000 exit 0", kGenerousLimitMs, 1, TRUE, 0, false},
        // Without terminateOnFailure 1 the job lets go of both before it is closed.
        {"TimeLimitWithoutTerminating", L"spawn 600000 sleep 600000", 3000, 2, FALSE, ERROR_TIMEOUT, true},
    };
    const std::wstring output = folder_ + L"\\spawned.txt";
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Run(Child(row.steps), row.timeoutMs, row.terminateOnFailure, output.c_str()), row.result);
        EXPECT_EQ(lastError_, row.lastError);
        // strtoul gives 0 for empty or non-numeric text, so 0 means that no process ID was
        // printed.
        const DWORD grandchild = std::strtoul(rallix_test::ReadWholeFile(output).c_str(), nullptr, 10);
        ASSERT_NE(grandchild, 0u) << "the child started nothing";
        if (row.leftRunning) {
            // The count is 1 although the grandchild is alive too, so the name does not cover it
            // and it has to be ended by its ID.
            EXPECT_EQ(rallix_test::CountChildrenNamed(kChildName), 1);
            EXPECT_TRUE(rallix_test::ProcessExists(grandchild));
            rallix_test::TerminateChildrenNamed(kChildName);
            rallix_test::EndProcess(grandchild);
        }
        EXPECT_TRUE(rallix_test::ChildrenGone(kChildName));
        EXPECT_TRUE(rallix_test::ProcessGone(grandchild));
    }
}

// An inherited handle keeps its numeric value in the child, so the value can be passed on the
// command line. A first launch with plain CreateProcessW proves that the step would notice
// inheritance; without it, an event that stays unset would prove nothing.
TEST_F(RunnerOutputTest, ChildInheritsNoHandleButItsStandardOnes) {
    rallix_test::ManualResetEvent event(nullptr, true);
    ASSERT_TRUE(event.IsValid());
    const std::wstring command = Child(L"setevent " + std::to_wstring(reinterpret_cast<ULONG_PTR>(event.Get())));

    // The step can tell: a child that inherits every inheritable handle sets the event.
    std::vector<wchar_t> text(command.begin(), command.end());
    text.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    velmoralib::UniqueProcessInformation created;
    ASSERT_TRUE(CreateProcessW(nullptr, text.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, created.Receive()));
    WaitForSingleObject(created.Process(), kGenerousLimitMs);
    ASSERT_TRUE(event.Wait(0));
    // The control launch has set the event, and being manual-reset it would stay set and fail the
    // checks below.
    event.Reset();

    const std::wstring output = folder_ + L"\\out.txt";
    const wchar_t* outputs[] = {nullptr, output.c_str()};
    for (const wchar_t* outputFile : outputs) {
        SCOPED_TRACE(outputFile == nullptr ? "no output file" : "output file");
        EXPECT_TRUE(Run(command, kGenerousLimitMs, 1, outputFile));
        // Run returns only after the child has ended, so there is nothing left to wait for and a
        // zero wait is enough.
        EXPECT_FALSE(event.Wait(0));
    }
}

TEST_F(RunnerOutputTest, StandardHandlesAreNulWithoutAnOutputFile) {
    // A child given no standard handles gets the host's current ones (under Wine even
    // without inheritance), so for the run they go to a file that must stay empty.
    const std::wstring capture = folder_ + L"\\host-output.txt";
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    velmoralib::UniqueHandle file(CreateFileW(capture.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.IsValid());
    HANDLE savedOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE savedError = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, file.Get());
    SetStdHandle(STD_ERROR_HANDLE, file.Get());
    const BOOL result = Run(Child(L"print to-standard-output printerr to-standard-error stdnul 9 exit 0"),
                            kGenerousLimitMs, 1, nullptr);
    // Restored before any check, so that a failure message does not land in the capture file and
    // no standard handle refers to the file once it is closed.
    SetStdHandle(STD_OUTPUT_HANDLE, savedOutput);
    SetStdHandle(STD_ERROR_HANDLE, savedError);
    file.Reset();

    EXPECT_TRUE(result);
    EXPECT_EQ(exitCode_, 0u) << "9: a standard handle of the child is not the NUL device";
    EXPECT_EQ(rallix_test::ReadWholeFile(capture), "");
}

// A host in a job of its own, as an installer or a service manager may run the uninstaller. Wine
// (like Windows 8 and later) nests jobs, so the child's placement never fails here; the rows
// that a host in a job that cannot nest (Windows 7) reaches start at the breakaway step, and
// the host's job decides for real whether the child may break away.
TEST_F(RunnerOutputTest, HostInAJobStillRunsTheChildAndContainsItWhereItCan) {
    using velmoralib::ChildContainment;
    // Each row names the job the host sits in and the containment step the runner begins with. The
    // report's last number is the step it ended on: "1 0 5 2" is TRUE, no error, exit code 5,
    // contained after breakaway, and 3 means no job at all. In "0 1460 1 3", 1460 is
    // ERROR_TIMEOUT.
    const struct {
        const char* name;
        const wchar_t* hostJob;  // empty: none
        ChildContainment strongest;
        const wchar_t* steps;
        DWORD timeoutMs;
        const char* report;       // result, last error, exit code, containment used
        bool grandchildOutlives;  // what the child started was in no job of the run
    } cases[] = {
        {"NoHostJob", L"", ChildContainment::kJobFromCreation, L"spawn 600000 exit 5", kGenerousLimitMs, "1 0 5 0",
         false},
        {"SuspendedStartBeforeWindows10", L"", ChildContainment::kJobAfterSuspendedStart, L"spawn 600000 exit 5",
         kGenerousLimitMs, "1 0 5 1", false},
        {"HostJobNests", L"plain", ChildContainment::kJobFromCreation, L"spawn 600000 exit 5", kGenerousLimitMs,
         "1 0 5 0", false},
        {"HostJobLetsTheChildBreakAway", L"breakaway", ChildContainment::kJobAfterBreakaway, L"spawn 600000 exit 5",
         kGenerousLimitMs, "1 0 5 2", false},
        // The host's job refuses the breakaway (ERROR_ACCESS_DENIED): the child still runs.
        {"HostJobHoldsTheChild", L"plain", ChildContainment::kJobAfterBreakaway, L"spawn 600000 exit 5",
         kGenerousLimitMs, "1 0 5 3", true},
        {"UncontainedChildIsStillEndedOnTimeOut", L"plain", ChildContainment::kJobAfterBreakaway,
         L"spawn 600000 sleep 600000", 2000, "0 1460 1 3", true},
    };
    const std::wstring output = folder_ + L"\\spawned.txt";
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Otherwise a child that printed nothing would leave the previous row's process ID to be
        // read as its own.
        DeleteFileW(output.c_str());
        std::wstring arguments =
            L"--output \"" + output + L"\" --from " + std::to_wstring(static_cast<int>(row.strongest)) + L" ";
        if (*row.hostJob != L'\0') arguments += L"--job " + std::wstring(row.hostJob) + L" ";
        arguments += L"run " + std::to_wstring(row.timeoutMs) + L" " + row.steps;

        const rallix_test::HostReport report = rallix_test::RunRecoveryHost(rallix_test::RecoveryHostPath(), arguments);
        ASSERT_EQ(report.exitCode, 0u);
        ASSERT_FALSE(report.lines.empty());
        EXPECT_EQ(report.lines[0], row.report);
        bool recorded = false;
        for (const std::string& line : report.lines) {
            recorded = recorded || line.find("The child runs in no job of its own") != std::string::npos;
        }
        // The log line about the missing job must appear exactly in the rows where the grandchild
        // survives, so the loss of containment is never silent.
        EXPECT_EQ(recorded, row.grandchildOutlives);
        const DWORD grandchild = std::strtoul(rallix_test::ReadWholeFile(output).c_str(), nullptr, 10);
        ASSERT_NE(grandchild, 0u) << "the child started nothing";
        // With no job to end it, the grandchild outlives both the child and the host, even when
        // the child itself was ended on time-out.
        if (row.grandchildOutlives) {
            EXPECT_TRUE(rallix_test::ProcessExists(grandchild));
            rallix_test::EndProcess(grandchild);
        }
        EXPECT_TRUE(rallix_test::ProcessGone(grandchild));
    }
}

// A host killed at moments spread over the start of the child leaves no child behind: the
// child is in its job from its first instruction, and the job ends with the host.
TEST_F(RunnerTest, HostKilledWhileStartingTheChildLeavesNoChildOutsideItsJob) {
    constexpr int kRounds = 40;
    constexpr DWORD kKillSpanMs = 120;
    // Without the host program no child would ever start, and a count of zero orphans would pass
    // for the wrong reason.
    ASSERT_TRUE(rallix_test::FileExists(rallix_test::RecoveryHostPath()));

    // The child's sleep and the run's limit are both far longer than the kill span, so a child
    // found afterwards was left behind by a killed host.
    const int hostsWithOrphans = rallix_test::KillLoop(L"run 60000 sleep 600000", kChildName, kRounds, kKillSpanMs);
    RecordProperty("HostsWithOrphans", hostsWithOrphans);
    EXPECT_EQ(hostsWithOrphans, 0) << "of " << kRounds << " hosts";
}

// Besides the known codes, the table takes their neighbours, which must not fall into a range. 256
// and 0xFFFFFFFF would turn into 0 and 255 if the code were cut to one byte.
TEST(Write7zLogTest, OneRecordPerExitCodeWithItsLevel) {
    struct {
        DWORD exitCode;
        const wchar_t* level;
        const wchar_t* text;
    } const cases[] = {
        {0, L"[R]", L"7z has finished execution"},
        {1, L"[E]", L"Warning (Non fatal error(s)). maybe one or more files were locked by some other application"},
        {2, L"[E]", L"Fatal Error!"},
        {7, L"[E]", L"Command line error"},
        {8, L"[E]", L"Not enough memory for operation"},
        {255, L"[E]", L"User stopped the process"},
        {3, L"[E]", L"Unknown Errors"},
        {6, L"[E]", L"Unknown Errors"},
        {9, L"[E]", L"Unknown Errors"},
        {254, L"[E]", L"Unknown Errors"},
        {256, L"[E]", L"Unknown Errors"},
        {0xFFFFFFFF, L"[E]", L"Unknown Errors"},
    };
    auto journal = rallix_test::CaptureGlobalLog();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.exitCode);
        // Drops the previous row's record, so that the size check counts this call alone.
        journal->Clear();
        velmoralib::Write7zLog(row.exitCode);
        const auto records = journal->Writes();
        ASSERT_EQ(records.size(), 1u);
        const std::wstring& text = records[0].text;
        EXPECT_NE(text.find(std::wstring(L"\t") + row.level + L" VelmoraLogTask.cpp:"), std::wstring::npos) << text;
        EXPECT_NE(text.find(L"(velmoralib::Write7zLog)"), std::wstring::npos) << text;
        // The message ends the record.
        const std::wstring message = std::wstring(L":\t") + row.text;
        // Guards the subtraction below: with a shorter text the unsigned difference would wrap
        // around and substr would throw.
        ASSERT_GE(text.size(), message.size());
        EXPECT_EQ(text.substr(text.size() - message.size()), message) << text;
    }
}

}  // namespace
