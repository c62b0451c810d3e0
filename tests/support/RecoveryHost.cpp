// A host program for tests that need a process of its own: one that is killed while it runs a
// child or restores the configuration, one placed in a job first, one started from a folder
// whose name does not fit MAX_PATH. It reports what it saw in a file, never on its output.
//   rallix-recovery-host RESULT_FILE [OPTION VALUE]... COMMAND ...
//     run TIMEOUT_MS STEPS...  RunContainedApplication of rallix-test-child (beside this program)
//                              with the steps and terminateOnFailure 1; writes "result lastError
//                              exitCode containment" (the ChildContainment the child ran in, as a
//                              number) and then the log records, one a line
//     need [PASSWORD]          NeedToCheckPasswd of the rallix.dll beside this program, then
//                              VelmoraCheckPasswd(PASSWORD) (none: 0); writes "need check"
//   --job plain               first puts itself in a job without breakaway; "breakaway": one
//                              that lets children break away (JOB_OBJECT_LIMIT_BREAKAWAY_OK)
//   --ready EVENT              sets the named event just before the call, so a test can time a
//                              kill
//   --library DLL              loads that rallix.dll instead of the one beside this program
//   --from N                   run: the strongest ChildContainment to try, as a number (0)
//   --output FILE              run: the child's standard output goes to FILE
// Exit codes: 0 the result file is written; 64 usage; 65 rallix.dll or an export missing; 66 the
// job could not be set up; 67 the result file could not be written; 70 a crash.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "checks/RallixExports.h"
#include "commonlib/QZCommon/QZCommonHead.h"
#include "commonlib/VelmoraLogTask.h"
#include "commonlib/Win32/UniqueHandle.h"
#include "tests/support/RecordingLogDevice.h"

namespace {

constexpr int kUsage = 64;
constexpr int kNoLibrary = 65;
constexpr int kNoJob = 66;
constexpr int kNoResultFile = 67;
constexpr int kCrashed = 70;

LONG WINAPI ReportCrash(EXCEPTION_POINTERS*) {
    ExitProcess(kCrashed);
    return EXCEPTION_EXECUTE_HANDLER;
}

bool WriteResult(const std::wstring& path, const std::string& text) {
    velmoralib::UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file.IsValid() && WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += static_cast<char>(c < 128 ? c : '?');
    return narrow;
}

bool EnterJob(const std::wstring& kind) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    if (kind == L"breakaway") {
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    } else if (kind != L"plain") {
        return false;
    }
    // Left open: the host stays in the job until it ends.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    return job != nullptr && SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)) &&
           AssignProcessToJobObject(job, GetCurrentProcess());
}

struct RunOptions {
    velmoralib::ChildContainment strongest = velmoralib::ChildContainment::kJobFromCreation;
    std::wstring output;
};

int Run(const std::wstring& resultFile, const RunOptions& options, const std::vector<std::wstring>& arguments,
        HANDLE ready) {
    if (arguments.empty()) return kUsage;
    auto journal = rallix_test::CaptureGlobalLog();
    std::wstring command = L"\"" + velmoralib::RunningProgramFolder() + L"rallix-test-child.exe\"";
    for (size_t i = 1; i < arguments.size(); ++i) command += L" " + arguments[i];
    DWORD exitCode = 0;
    if (ready != nullptr) SetEvent(ready);
    velmoralib::ChildContainment used = options.strongest;
    const BOOL result = velmoralib::RunContainedApplication(
        command.c_str(), &exitCode, static_cast<DWORD>(wcstoul(arguments[0].c_str(), nullptr, 0)), 1,
        options.output.empty() ? nullptr : options.output.c_str(), options.strongest, &used);
    const DWORD lastError = GetLastError();
    std::string text = std::to_string(result) + " " + std::to_string(lastError) + " " + std::to_string(exitCode) + " " +
                       std::to_string(static_cast<int>(used)) + "\n";
    for (const auto& record : journal->Writes()) text += Narrow(record.text) + "\n";
    return WriteResult(resultFile, text) ? 0 : kNoResultFile;
}

int Need(const std::wstring& resultFile, const std::wstring& libraryPath, const std::vector<std::wstring>& arguments,
         HANDLE ready) {
    velmoralib::UniqueModule library(LoadLibraryW(libraryPath.c_str()));
    if (!library.IsValid()) return kNoLibrary;
    const RallixExports exports = ResolveRallixExports(library.Get());
    if (!exports.IsComplete()) return kNoLibrary;
    if (ready != nullptr) SetEvent(ready);
    const int need = exports.need();
    const int check = arguments.empty() ? 0 : exports.check(Narrow(arguments[0]).c_str());
    return WriteResult(resultFile, std::to_string(need) + " " + std::to_string(check) + "\n") ? 0 : kNoResultFile;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetUnhandledExceptionFilter(ReportCrash);
    std::vector<std::wstring> arguments(argv + 1, argv + argc);
    if (arguments.size() < 2) return kUsage;
    const std::wstring resultFile = arguments[0];
    size_t next = 1;
    velmoralib::UniqueHandle ready;
    std::wstring libraryPath = velmoralib::RunningProgramFolder() + L"rallix.dll";
    RunOptions runOptions;
    while (next + 1 < arguments.size() && arguments[next].compare(0, 2, L"--") == 0) {
        if (arguments[next] == L"--job") {
            if (!EnterJob(arguments[next + 1])) return kNoJob;
        } else if (arguments[next] == L"--ready") {
            ready.Reset(OpenEventW(EVENT_MODIFY_STATE, FALSE, arguments[next + 1].c_str()));
            if (!ready.IsValid()) return kUsage;
        } else if (arguments[next] == L"--library") {
            libraryPath = arguments[next + 1];
        } else if (arguments[next] == L"--from") {
            runOptions.strongest =
                static_cast<velmoralib::ChildContainment>(wcstoul(arguments[next + 1].c_str(), nullptr, 10));
        } else if (arguments[next] == L"--output") {
            runOptions.output = arguments[next + 1];
        } else {
            return kUsage;
        }
        next += 2;
    }
    if (next >= arguments.size()) return kUsage;
    const std::wstring command = arguments[next];
    const std::vector<std::wstring> rest(arguments.begin() + next + 1, arguments.end());
    if (command == L"run") return Run(resultFile, runOptions, rest, ready.Get());
    if (command == L"need") return Need(resultFile, libraryPath, rest, ready.Get());
    return kUsage;
}
