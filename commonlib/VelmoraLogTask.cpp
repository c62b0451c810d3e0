#include "commonlib/VelmoraLogTask.h"

#include <shlwapi.h>
#include <strsafe.h>

#include <algorithm>
#include <vector>

#include "commonlib/AgentConfiguration.h"
#include "commonlib/QZCommon/QZCommonHead.h"
#include "commonlib/VelmoraEvent.h"
#include "commonlib/VelmoraLog.h"
#include "commonlib/Win32/ProtectedFolder.h"
#include "commonlib/Win32/Synchronization/Lock.h"
#include "commonlib/Win32/UniqueHandle.h"
#include "config/IniFile.h"

namespace velmoralib {

namespace {

constexpr const wchar_t* kSourceFile = L".\\VelmoraLogTask.cpp";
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

// What 7-Zip's exit codes mean: the log record of each, and the words for a message.
struct ArchiverExitCode {
    DWORD code;
    int level;
    const wchar_t* record;
    const char* meaning;
};

constexpr ArchiverExitCode kArchiverExitCodes[] = {
    {0, LogLevel::kRoutine, L"7z has finished execution", "no error"},
    {1, LogLevel::kError,
     L"Warning (Non fatal error(s)). maybe one or more files were locked by some other application",
     "warning: some files could not be processed"},
    {2, LogLevel::kError, L"Fatal Error!",
     "fatal error: a wrong archive password, a damaged archive or a file that cannot be read"},
    {7, LogLevel::kError, L"Command line error", "command line error"},
    {8, LogLevel::kError, L"Not enough memory for operation", "not enough memory"},
    {255, LogLevel::kError, L"User stopped the process", "stopped by the user"},
};
constexpr ArchiverExitCode kUnknownArchiverExitCode = {0, LogLevel::kError, L"Unknown Errors", "unknown error"};

const ArchiverExitCode& ArchiverExitCodeOf(DWORD exitCode) {
    for (const ArchiverExitCode& known : kArchiverExitCodes) {
        if (known.code == exitCode) return known;
    }
    return kUnknownArchiverExitCode;
}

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

// PROC_THREAD_ATTRIBUTE_JOB_LIST, which the headers offer only when building for Windows 10.
constexpr DWORD_PTR kJobListAttribute = ProcThreadAttributeValue(13, FALSE, TRUE, FALSE);

// The attribute list of a child: the only handles it inherits, and the job it starts in when
// the system can put it there at creation. Handles and job stay open until the child exists.
class ChildAttributes {
public:
    ChildAttributes() = default;
    ~ChildAttributes() {
        if (initialized_) DeleteProcThreadAttributeList(List());
    }
    ChildAttributes(const ChildAttributes&) = delete;
    ChildAttributes& operator=(const ChildAttributes&) = delete;

    // One handle (second null) or two distinct ones: Windows refuses duplicates. With a job,
    // ERROR_NOT_SUPPORTED (or another error) before Windows 10.
    DWORD Initialize(HANDLE first, HANDLE second, HANDLE job) {
        handles_[0] = first;
        handles_[1] = second;
        job_ = job;
        const size_t count = second != nullptr ? 2 : 1;
        const DWORD attributes = job != nullptr ? 2 : 1;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, attributes, 0, &size);
        if (size == 0) return LastErrorOfFailure();
        storage_.assign(size, 0);
        if (!InitializeProcThreadAttributeList(List(), attributes, 0, &size)) return LastErrorOfFailure();
        initialized_ = true;
        if (!UpdateProcThreadAttribute(List(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_, count * sizeof(HANDLE),
                                       nullptr, nullptr)) {
            return LastErrorOfFailure();
        }
        if (job != nullptr &&
            !UpdateProcThreadAttribute(List(), 0, kJobListAttribute, &job_, sizeof(HANDLE), nullptr, nullptr)) {
            return LastErrorOfFailure();
        }
        return 0;
    }
    LPPROC_THREAD_ATTRIBUTE_LIST List() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

private:
    std::vector<unsigned char> storage_;
    HANDLE handles_[2] = {};
    HANDLE job_ = nullptr;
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
            job_.Reset();
            return LastErrorOfFailure();
        }
        return 0;
    }
    HANDLE Get() const { return job_.Get(); }
    bool Holds(HANDLE process) const {
        BOOL inJob = FALSE;
        return IsProcessInJob(process, job_.Get(), &inJob) && inJob;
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

ChildContainment Weaker(ChildContainment way) {
    switch (way) {
    case ChildContainment::kJobFromCreation:
        return ChildContainment::kJobAfterSuspendedStart;
    case ChildContainment::kJobAfterSuspendedStart:
        return ChildContainment::kJobAfterBreakaway;
    default:
        return ChildContainment::kUncontained;
    }
}

// A child that never ran, ended before it could.
void EndUnstarted(UniqueProcessInformation& child) {
    TerminateProcess(child.Process(), 0);
    WaitForSingleObject(child.Process(), kKilledChildWaitMs);
    child.Reset();
}

// Starts the child the strongest way the system allows, from `strongest` down; every way but
// the last creates it suspended and resumes it only once it is in the job. jobError is why the
// job could not be made (then only the last way is tried). 0 with the child running and *used
// set, or the error that ended the attempts.
DWORD StartChild(wchar_t* command, HANDLE nul, HANDLE output, ChildJob& job, DWORD jobError, ChildContainment strongest,
                 UniqueProcessInformation& child, ChildContainment* used) {
    if (jobError != 0) strongest = ChildContainment::kUncontained;
    DWORD containmentError = jobError;
    for (ChildContainment way = strongest;; way = Weaker(way)) {
        const bool fromCreation = way == ChildContainment::kJobFromCreation;
        const bool uncontained = way == ChildContainment::kUncontained;
        ChildAttributes attributes;
        DWORD error = attributes.Initialize(nul, output, fromCreation ? job.Get() : nullptr);
        if (error != 0 && fromCreation) continue;  // no job list before Windows 10
        if (error != 0) return error;

        STARTUPINFOEXW startup = {};
        startup.StartupInfo.cb = sizeof(startup);
        startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
        startup.StartupInfo.wShowWindow = SW_HIDE;
        startup.StartupInfo.hStdInput = nul;
        startup.StartupInfo.hStdOutput = output != nullptr ? output : nul;
        startup.StartupInfo.hStdError = nul;
        startup.lpAttributeList = attributes.List();
        DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
        if (way == ChildContainment::kJobAfterBreakaway) flags |= CREATE_BREAKAWAY_FROM_JOB;

        // The child inherits the working folder at creation and keeps its own once started.
        if (!CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup.StartupInfo,
                            child.Receive())) {
            error = LastErrorOfFailure();
            // A job list the system refuses, or a host's job that lets no child break away.
            if (fromCreation || (way == ChildContainment::kJobAfterBreakaway && error == ERROR_ACCESS_DENIED)) {
                containmentError = error;
                continue;
            }
            return error;
        }
        if (!uncontained && !job.Holds(child.Process())) {
            // A host in a job that cannot nest (Windows 7) cannot place its child in another.
            error = job.Assign(child.Process());
            if (error != 0) {
                containmentError = error;
                EndUnstarted(child);
                continue;
            }
        }
        if (uncontained) {
            g_log.Print(LogLevel::kError, kSourceFile, L"velmoralib::RunApplication", __LINE__,
                        L"The child runs in no job of its own, error 0x%x: on time-out only the child is ended",
                        containmentError);
        }
        if (ResumeThread(child.Thread()) == static_cast<DWORD>(-1)) {
            error = LastErrorOfFailure();
            EndUnstarted(child);
            return error;
        }
        if (used != nullptr) *used = way;
        return 0;
    }
}

// Runs the command in a job where it can, with no console and only its standard handles:
// input and error on NUL, output on the given handle or NUL. 0 with *exitCode set, or the error.
DWORD RunContained(wchar_t* command, HANDLE output, DWORD timeoutMs, int terminateOnFailure, DWORD* exitCode,
                   ChildContainment strongest, ChildContainment* used) {
    SECURITY_ATTRIBUTES security = InheritableHandle();
    UniqueHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nul.IsValid()) return LastErrorOfFailure();

    // A job that cannot be made leaves the child uncontained, never the run undone.
    ChildJob job;
    const DWORD jobError = job.Create();
    UniqueProcessInformation child;
    ChildContainment way = strongest;
    DWORD error = StartChild(command, nul.Get(), output, job, jobError, strongest, child, &way);
    if (error != 0) return error;
    if (used != nullptr) *used = way;
    const bool contained = way != ChildContainment::kUncontained;

    if (WaitForSingleObject(child.Process(), timeoutMs) != WAIT_OBJECT_0) {
        error = ERROR_TIMEOUT;
    } else if (!GetExitCodeProcess(child.Process(), exitCode)) {
        error = LastErrorOfFailure();
    } else {
        // Closing the job ends whatever the child left running.
        return 0;
    }
    if (terminateOnFailure == 1) {
        if (contained) {
            job.TerminateAndWait(child.Process());
        } else {
            TerminateProcess(child.Process(), 0);
            WaitForSingleObject(child.Process(), kKilledChildWaitMs);
        }
    } else if (contained) {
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

constexpr const wchar_t* kRecoveryFunction = L"velmoralib::VelmoraLogTask::DepressLastConfig";
constexpr const wchar_t* kStagingPrefix = L"~rallix-restore";

// Narrow in the ANSI code page, as the store opens files; empty when a character has no exact
// form there (the store would open some other name).
std::string NarrowPath(const std::wstring& path) {
    BOOL usedDefault = FALSE;
    const int needed =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), -1, nullptr, 0, nullptr, &usedDefault);
    if (needed <= 0 || usedDefault) return std::string();
    std::string narrow(static_cast<size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), -1, &narrow[0], needed, nullptr,
                            &usedDefault) != needed ||
        usedDefault) {
        return std::string();
    }
    narrow.pop_back();
    return narrow;
}

// 0 when the extracted configuration is one the caller's read will accept.
DWORD LoadsAsConfiguration(const std::wstring& path) {
    const std::string narrow = NarrowPath(path);
    if (narrow.empty()) return ERROR_INVALID_NAME;
    IniFile store;
    store.Reload(narrow.c_str());
    const bool loaded = store.IsLoaded();
    const int error = store.LoadError();
    store.Close();
    if (loaded) return 0;
    return error > 0 ? static_cast<DWORD>(error) : ERROR_FILE_CORRUPT;
}

// What the archiver left in the staging folder, relative to it: folders before what they hold.
struct ExtractedTree {
    std::vector<std::wstring> folders;
    std::vector<std::wstring> files;
};

DWORD ListExtracted(const std::wstring& root, const std::wstring& relative, ExtractedTree& tree) {
    WIN32_FIND_DATAW found;
    UniqueFindHandle search(
        FindFirstFileExW((root + relative + L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    if (!search.IsValid()) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        // Nothing the archiver made is followed out of the staging folder.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ERROR_REPARSE_ATTRIBUTE_CONFLICT;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            tree.folders.push_back(relative + name);
            const DWORD error = ListExtracted(root, relative + name + L"\\", tree);
            if (error != 0) return error;
        } else {
            tree.files.push_back(relative + name);
        }
    } while (FindNextFileW(search.Get(), &found));
    return 0;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Moves what was extracted below staging to the same places below live, replacing, the
// configuration last. The names are checked before anything changes: a file where a folder
// belongs, or a folder where a file does, fails the move with ERROR_DIRECTORY and changes
// nothing. A move that fails later has moved only other files, never the configuration. Missing
// folders get the protected DACL; the files keep the staging folder's entries, which are the
// tree's. Each move is a rename within one volume.
DWORD MoveIntoPlace(const std::wstring& staging, const std::wstring& live, const std::wstring& configuration) {
    ExtractedTree tree;
    DWORD error = ListExtracted(staging, L"", tree);
    if (error != 0) return error;
    for (const std::wstring& folder : tree.folders) {
        if (IsFile(live + folder)) return ERROR_DIRECTORY;
    }
    for (const std::wstring& file : tree.files) {
        if (IsFolder(live + file)) return ERROR_DIRECTORY;
    }
    // Parents come first, so each missing folder is one level below one that exists. (Level by
    // level from live itself: live may be a volume's mount point, which counts as a link.)
    for (const std::wstring& folder : tree.folders) {
        error = CreateProtectedFolder(live + folder, FolderReaders::kUsersMayRead);
        if (error != 0 && error != ERROR_ALREADY_EXISTS) return error;
    }
    // When the configuration appears, everything that came with it is in place already.
    std::stable_partition(tree.files.begin(), tree.files.end(),
                          [&](const std::wstring& file) { return !SameName(file, configuration); });
    for (const std::wstring& file : tree.files) {
        if (!MoveFileExW((staging + file).c_str(), (live + file).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return LastErrorOfFailure();
        }
    }
    return 0;
}

// The folder part of the caller's recovery folder as one plain path ending in a backslash:
// "C:\ProgramData\Velmora\\temp\zu" gives "C:\ProgramData\Velmora\temp\". Empty when it
// cannot be had (the folder's own checks then fail).
std::wstring ExtractionFolder(const std::wstring& recoveryFolder) {
    const std::wstring folder = PathParts(recoveryFolder).DriveAndDir();
    if (folder.empty()) return folder;
    wchar_t full[MAX_PATH] = {};
    const DWORD length = GetFullPathNameW(folder.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    std::wstring result(full, length);
    if (result.back() != L'\\') result += L'\\';
    return result;
}

// Extracts the archive into a private folder beside the live tree, then moves what it holds into
// place, under the recovery lock. The live tree changes only after the archiver ended with 0 and
// the configuration it extracted loads.
DWORD RestoreThroughStaging(const std::wstring& recoveryFolder, const std::wstring& configuration,
                            const std::wstring& archiver, const std::wstring& archive, DWORD timeoutMs) {
    Lock oneAtATime(RecoveryLock());

    // Checked before anything is created, so a computer without an archive keeps no trace.
    if (!PathFileExistsW(archive.c_str())) {
        DWORD error = GetLastError();
        g_log.Print(LogLevel::kError, kSourceFile, kRecoveryFunction, __LINE__, L"%s may not exist!Error is %u",
                    archive.c_str(), error);
        return error != 0 ? error : ERROR_FILE_NOT_FOUND;
    }

    // A missing extraction folder is created with its parents. The archiver runs only in the
    // private folder: were that not its working folder, the host's would be.
    const std::wstring live = ExtractionFolder(recoveryFolder);
    DWORD error = live.empty() ? ERROR_BAD_PATHNAME : CreateDirFromPath(live);
    if (error == 0 && configuration.empty()) error = ERROR_INVALID_PARAMETER;
    ScratchFolder staging;
    if (error == 0) error = staging.Create(live, kStagingPrefix, FolderReaders::kUsersMayRead);
    if (error != 0) {
        g_log.Print(LogLevel::kError, kSourceFile, kRecoveryFunction, __LINE__,
                    L"Can not create folder in %s!Error is %u", PathParts(recoveryFolder).DriveAndDir().c_str(), error);
        return error;
    }

    if (!CanQuote(archiver) || !CanQuote(archive)) return ERROR_INVALID_PARAMETER;
    const ArchiverCommandLine command(archiver, L"x -r", L"-aoa \"" + archive + L"\"");
    if (command.WithPassword().size() >= kCommandCapacity) return ERROR_INVALID_PARAMETER;

    DWORD exitCode = 0;
    {
        // Put back before the staging folder is removed: a working folder cannot be.
        CurrentDirGuard workingFolder(staging.Path().c_str());
        if (workingFolder.ChangeResult() != 0) {
            error = workingFolder.ChangeResult();
            g_log.Print(LogLevel::kError, kSourceFile, kRecoveryFunction, __LINE__,
                        L"Can not change working dir to %s!Error is %u", staging.Path().c_str(), error);
            return error;
        }
        if (!RunApplication(command.WithPassword().c_str(), &exitCode, timeoutMs, 1, nullptr)) {
            error = GetLastError();
            g_log.Print(LogLevel::kError, kSourceFile, kRecoveryFunction, __LINE__, L"Execute(%s) failed with:0x%x",
                        command.Masked().c_str(), error);
            return error;
        }
    }

    Write7zLog(exitCode);
    // A warning (1) means some file was not written: the extracted tree may be partial.
    if (exitCode != 0) {
        g_log.Print(LogLevel::kError, kSourceFile, kRecoveryFunction, __LINE__, L"Execute Failed, Cmd is [%s]",
                    command.Masked().c_str());
        return ERROR_EXTENDED_ERROR;
    }

    error = LoadsAsConfiguration(staging.Path() + configuration);
    if (error != 0) {
        g_log.Print(LogLevel::kError, kSourceFile, kRecoveryFunction, __LINE__,
                    L"%s is not a configuration that loads!Error is %u", configuration.c_str(), error);
        return error;
    }
    error = MoveIntoPlace(staging.Path(), live, configuration);
    if (error != 0) {
        g_log.Print(LogLevel::kError, kSourceFile, kRecoveryFunction, __LINE__,
                    L"Can not move the restored tree into %s!Error is %u", live.c_str(), error);
        return error;
    }
    return 0;
}

}  // namespace

DWORD VelmoraLogTask::DepressLastConfig(const std::wstring& recoveryFolder, DWORD timeoutMs,
                                        const std::wstring& configuration) {
    CVelmoraEvent::Fire(kEventRecoveryBegins);

    if (recoveryFolder.empty()) {
        g_log.Print(LogLevel::kError, kSourceFile, kRecoveryFunction, __LINE__, L"temp path is null, unbelievable!!!");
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
        g_log.Print(LogLevel::kError, kSourceFile, kRecoveryFunction, __LINE__, L"Can not get appdata dir!Error is %u",
                    code);
        return code;
    }
    archive += kConfigArchiveName;

    code = RestoreThroughStaging(recoveryFolder, configuration, archiver, archive, timeoutMs);
    if (code != 0) return code;

    // Fired once the recovery lock and the working folder are let go. Under the lock it would
    // wait for the event lock, which a thread firing event 4 holds while a callback of its
    // waits for the recovery lock.
    CVelmoraEvent::Fire(kEventRecoverySucceeded);
    return 0;
}

bool VelmoraLogTask::ConfigArchiveIsMissing() {
    std::wstring folder;
    if (LocateAppDataDir(folder) != 0) return false;
    if (PathFileExistsW((folder + kConfigArchiveName).c_str())) return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

BOOL RunApplication(const wchar_t* commandLine, DWORD* exitCode, DWORD timeoutMs, int terminateOnFailure,
                    const wchar_t* outputFile) {
    return RunContainedApplication(commandLine, exitCode, timeoutMs, terminateOnFailure, outputFile,
                                   ChildContainment::kJobFromCreation, nullptr);
}

BOOL RunContainedApplication(const wchar_t* commandLine, DWORD* exitCode, DWORD timeoutMs, int terminateOnFailure,
                             const wchar_t* outputFile, ChildContainment strongest, ChildContainment* used) {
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
    const DWORD error = RunContained(writableCommand.data(), output.Get(), timeoutMs, terminateOnFailure,
                                     &childExitCode, strongest, used);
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
    const ArchiverExitCode& meaning = ArchiverExitCodeOf(exitCode);
    g_log.Print(meaning.level, kSourceFile, L"velmoralib::Write7zLog", __LINE__, meaning.record);
}

const char* ArchiverExitCodeMeaning(DWORD exitCode) { return ArchiverExitCodeOf(exitCode).meaning; }

}  // namespace velmoralib
