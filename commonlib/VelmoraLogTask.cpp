#include "commonlib/VelmoraLogTask.h"

#include <shlwapi.h>
#include <strsafe.h>

#include <vector>

#include "commonlib/QZCommon/QZCommonHead.h"
#include "commonlib/VelmoraEvent.h"
#include "commonlib/VelmoraLog.h"
#include "commonlib/Win32/Synchronization/Lock.h"
#include "commonlib/Win32/UniqueHandle.h"

namespace velmoralib {

namespace {

constexpr const wchar_t* kSourceFile = L".\\VelmoraLogTask.cpp";
constexpr const wchar_t* kArchiveName = L"vlmconf.conf";
constexpr const wchar_t* kArchivePassword = L"" RALLIX_ARCHIVE_PASSWORD;
// Stands for the password in every logged command line; it tells nothing of the
// password's value or length.
constexpr const wchar_t* kPasswordMask = L"***";
// The recovery's command line and its terminator.
constexpr size_t kCommandCapacity = 2048;
constexpr size_t kCommandLineLimit = 32768;
constexpr int kEventRecoveryBegins = 4;
constexpr int kEventRecoverySucceeded = 5;
// How long a killed child is waited for: the kill completes asynchronously.
constexpr DWORD kKilledChildWaitMs = 5000;

// The command line is quoted, so a quote inside a path is the only way a value could
// end its argument early and add switches of its own; no valid path holds one.
bool CanQuote(const std::wstring& path) { return path.find(L'"') == std::wstring::npos; }

std::wstring JoinArchiverCommand(const std::wstring& archiver, const std::wstring& beforePassword,
                                 const wchar_t* password, const std::wstring& afterPassword) {
    static const wchar_t kPasswordSwitch[] = L" -p";
    const size_t passwordLength = wcslen(password);
    std::wstring line;
    line.reserve(archiver.size() + beforePassword.size() + passwordLength + afterPassword.size() + 8);
    line += L'"';
    line += archiver;
    line += L"\" ";
    line += beforePassword;
    line += kPasswordSwitch;
    line.append(password, passwordLength);
    line += L' ';
    line += afterPassword;
    return line;
}

// A failure must never read as the success code 0.
DWORD LastErrorOfFailure() {
    const DWORD error = GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

SECURITY_ATTRIBUTES InheritableHandle() {
    SECURITY_ATTRIBUTES security = {};
    security.nLength = sizeof(security);
    security.lpSecurityDescriptor = nullptr;
    security.bInheritHandle = TRUE;
    return security;
}

// The attribute list that names the only handles a child inherits. The handles must be
// inheritable and stay open until the child is created.
class InheritedHandleList {
public:
    InheritedHandleList() = default;
    ~InheritedHandleList() {
        if (initialized_) DeleteProcThreadAttributeList(List());
    }
    InheritedHandleList(const InheritedHandleList&) = delete;
    InheritedHandleList& operator=(const InheritedHandleList&) = delete;

    // One handle (second null) or two distinct ones: Windows refuses duplicates.
    DWORD Initialize(HANDLE first, HANDLE second) {
        handles_[0] = first;
        handles_[1] = second;
        const size_t count = second != nullptr ? 2 : 1;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0) return LastErrorOfFailure();
        storage_.assign(size, 0);
        if (!InitializeProcThreadAttributeList(List(), 1, 0, &size)) return LastErrorOfFailure();
        initialized_ = true;
        if (!UpdateProcThreadAttribute(List(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_, count * sizeof(HANDLE),
                                       nullptr, nullptr)) {
            return LastErrorOfFailure();
        }
        return 0;
    }
    LPPROC_THREAD_ATTRIBUTE_LIST List() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

private:
    std::vector<unsigned char> storage_;
    HANDLE handles_[2] = {};
    bool initialized_ = false;
};

// A job that ends every process in it when its handle closes, so nothing the child
// starts outlives the run unless the job lets go.
class ChildJob {
public:
    DWORD Create() {
        job_.Reset(CreateJobObjectW(nullptr, nullptr));
        if (!job_.IsValid()) return LastErrorOfFailure();
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job_.Get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
            return LastErrorOfFailure();
        }
        return 0;
    }
    DWORD Assign(HANDLE process) { return AssignProcessToJobObject(job_.Get(), process) ? 0 : LastErrorOfFailure(); }
    // Ends the child and everything it started, and waits a bounded time for the child.
    void TerminateAndWait(HANDLE process) {
        TerminateJobObject(job_.Get(), 0);
        WaitForSingleObject(process, kKilledChildWaitMs);
    }
    // Lifts kill-on-close, so the processes outlive the job's handle. If that fails they
    // end with it, the safer way to fail.
    void LetGo() {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        SetInformationJobObject(job_.Get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    }

private:
    UniqueHandle job_;
};

// Runs the command in a job, with no console and only its standard handles: input and
// error on NUL, output on the given handle or NUL. 0 with *exitCode set, or the error.
DWORD RunContained(wchar_t* command, HANDLE output, DWORD timeoutMs, int terminateOnFailure, DWORD* exitCode) {
    SECURITY_ATTRIBUTES security = InheritableHandle();
    UniqueHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nul.IsValid()) return LastErrorOfFailure();

    InheritedHandleList inherited;
    DWORD error = inherited.Initialize(nul.Get(), output);
    if (error != 0) return error;

    ChildJob job;
    error = job.Create();
    if (error != 0) return error;

    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = nul.Get();
    startup.StartupInfo.hStdOutput = output != nullptr ? output : nul.Get();
    startup.StartupInfo.hStdError = nul.Get();
    startup.lpAttributeList = inherited.List();

    // The child inherits the working folder at creation and keeps its own once started.
    // It stays suspended until it is in the job, so it can start nothing outside it.
    UniqueProcessInformation child;
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, child.Receive())) {
        return LastErrorOfFailure();
    }

    // A child that cannot be contained is ended before it runs. (A host that is itself
    // in a job meets this on systems without nested jobs.)
    error = job.Assign(child.Process());
    if (error == 0 && ResumeThread(child.Thread()) == static_cast<DWORD>(-1)) error = LastErrorOfFailure();
    if (error != 0) {
        TerminateProcess(child.Process(), 0);
        WaitForSingleObject(child.Process(), kKilledChildWaitMs);
        return error;
    }

    if (WaitForSingleObject(child.Process(), timeoutMs) != WAIT_OBJECT_0) {
        error = ERROR_TIMEOUT;
    } else if (!GetExitCodeProcess(child.Process(), exitCode)) {
        error = LastErrorOfFailure();
    } else {
        // Closing the job ends whatever the child left running.
        return 0;
    }
    if (terminateOnFailure == 1) {
        job.TerminateAndWait(child.Process());
    } else {
        job.LetGo();
    }
    return error;
}

// The working folder is one per process: two recoveries at once would extract into each
// other's folders and put back the wrong one.
Mutex& RecoveryLock() {
    static Mutex recoveryLock;
    return recoveryLock;
}

DWORD ExtractInOwnFolder(const std::wstring& recoveryFolder, const std::wstring& archiver, const std::wstring& archive,
                         DWORD timeoutMs) {
    Lock oneAtATime(RecoveryLock());

    // The archiver extracts into its working folder; if that cannot be the extraction
    // folder it would be the host's, so nothing runs then. A failed creation shows in
    // the change that follows.
    CreateDirFromPath(recoveryFolder);
    CurrentDirGuard workingFolder(recoveryFolder.c_str());
    if (workingFolder.ChangeResult() != 0) {
        const DWORD error = workingFolder.ChangeResult();
        g_log.Print(LogLevel::kError, kSourceFile, L"velmoralib::VelmoraLogTask::DepressLastConfig", __LINE__,
                    L"Can not change working dir to %s!Error is %u", PathParts(recoveryFolder).DriveAndDir().c_str(),
                    error);
        return error;
    }

    if (!PathFileExistsW(archive.c_str())) {
        DWORD error = GetLastError();
        g_log.Print(LogLevel::kError, kSourceFile, L"velmoralib::VelmoraLogTask::DepressLastConfig", __LINE__,
                    L"%s may not exist!Error is %u", archive.c_str(), error);
        return error;
    }

    if (!CanQuote(archiver) || !CanQuote(archive)) return ERROR_INVALID_PARAMETER;
    const ArchiverCommandLine command(archiver, L"x -r", L"-aoa \"" + archive + L"\"");
    if (command.WithPassword().size() >= kCommandCapacity) return ERROR_INVALID_PARAMETER;

    DWORD exitCode = 0;
    if (!RunApplication(command.WithPassword().c_str(), &exitCode, timeoutMs, 1, nullptr)) {
        DWORD error = GetLastError();
        g_log.Print(LogLevel::kError, kSourceFile, L"velmoralib::VelmoraLogTask::DepressLastConfig", __LINE__,
                    L"Execute(%s) failed with:0x%x", command.Masked().c_str(), error);
        return error;
    }

    Write7zLog(exitCode);
    if (exitCode > 1) {
        g_log.Print(LogLevel::kError, kSourceFile, L"velmoralib::VelmoraLogTask::DepressLastConfig", __LINE__,
                    L"Execute Failed, Cmd is [%s]", command.Masked().c_str());
        return ERROR_EXTENDED_ERROR;
    }
    return 0;
}

}  // namespace

DWORD VelmoraLogTask::DepressLastConfig(const std::wstring& recoveryFolder, DWORD timeoutMs) {
    CVelmoraEvent::Fire(kEventRecoveryBegins);

    if (recoveryFolder.empty()) {
        g_log.Print(LogLevel::kError, kSourceFile, L"velmoralib::VelmoraLogTask::DepressLastConfig", __LINE__,
                    L"temp path is null, unbelievable!!!");
        return 1;
    }

    std::wstring archiver;
    if (!Get7zPath(archiver)) {
        DWORD error = GetLastError();
        // A lookup may fail without an error code; 0 would read as a restored configuration.
        return error != 0 ? error : ERROR_PATH_NOT_FOUND;
    }

    std::wstring archive;
    DWORD code = GetAppDataDir(archive);
    if (code != 0) {
        g_log.Print(LogLevel::kError, kSourceFile, L"velmoralib::VelmoraLogTask::DepressLastConfig", __LINE__,
                    L"Can not get appdata dir!Error is %u", code);
        return code;
    }
    archive += kArchiveName;

    // The recovery lock is let go before event 5, so a callback may start a recovery of
    // its own without waiting on itself.
    code = ExtractInOwnFolder(recoveryFolder, archiver, archive, timeoutMs);
    if (code != 0) return code;

    CVelmoraEvent::Fire(kEventRecoverySucceeded);
    return 0;
}

BOOL RunApplication(const wchar_t* commandLine, DWORD* exitCode, DWORD timeoutMs, int terminateOnFailure,
                    const wchar_t* outputFile) {
    if (IsNullOrEmpty(commandLine) || exitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = 1;

    UniqueHandle output;
    if (!IsNullOrEmpty(outputFile)) {
        SECURITY_ATTRIBUTES security = InheritableHandle();
        HANDLE file = CreateFileW(outputFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  &security, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            g_log.Print(LogLevel::kError, kSourceFile, L"velmoralib::RunApplication", __LINE__,
                        L"createfile %s failed, errcode:0x%x", outputFile, error);
        } else {
            output.Reset(file);
        }
    }

    size_t length = 0;
    if (FAILED(StringCchLengthW(commandLine, kCommandLineLimit, &length))) {
        output.Reset();
        SetLastError(static_cast<DWORD>(STRSAFE_E_INVALID_PARAMETER));
        return FALSE;
    }
    // CreateProcessW may write into its command line, so it gets a copy.
    std::vector<wchar_t> writableCommand(length + 1, L'\0');
    StringCchCopyW(writableCommand.data(), writableCommand.size(), commandLine);

    DWORD childExitCode = 1;
    const DWORD error =
        RunContained(writableCommand.data(), output.Get(), timeoutMs, terminateOnFailure, &childExitCode);
    SecureZeroMemory(writableCommand.data(), writableCommand.size() * sizeof(wchar_t));
    output.Reset();
    if (error == 0) *exitCode = childExitCode;
    SetLastError(error);
    return error == 0 ? TRUE : FALSE;
}

ArchiverCommandLine::ArchiverCommandLine(const std::wstring& archiver, const std::wstring& beforePassword,
                                         const std::wstring& afterPassword)
    : withPassword_(JoinArchiverCommand(archiver, beforePassword, kArchivePassword, afterPassword)),
      masked_(JoinArchiverCommand(archiver, beforePassword, kPasswordMask, afterPassword)) {}

ArchiverCommandLine::~ArchiverCommandLine() {
    SecureZeroMemory(&withPassword_[0], withPassword_.size() * sizeof(wchar_t));
}

void Write7zLog(DWORD exitCode) {
    int level = LogLevel::kError;
    const wchar_t* text = L"Unknown Errors";
    switch (exitCode) {
    case 0:
        level = LogLevel::kRoutine;
        text = L"7z has finished execution";
        break;
    case 1:
        text = L"Warning (Non fatal error(s)). maybe one or more files were locked by some other application";
        break;
    case 2:
        text = L"Fatal Error!";
        break;
    case 7:
        text = L"Command line error";
        break;
    case 8:
        text = L"Not enough memory for operation";
        break;
    case 255:
        text = L"User stopped the process";
        break;
    default:
        break;
    }
    g_log.Print(level, kSourceFile, L"velmoralib::Write7zLog", __LINE__, text);
}

}  // namespace velmoralib
