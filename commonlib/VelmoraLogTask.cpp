#include "commonlib/VelmoraLogTask.h"

#include <shlwapi.h>
#include <strsafe.h>

#include <vector>

#include "commonlib/QZCommon/QZCommonHead.h"
#include "commonlib/VelmoraEvent.h"
#include "commonlib/VelmoraLog.h"

namespace velmoralib {

namespace {

constexpr const wchar_t* kSourceFile = L".\\VelmoraLogTask.cpp";
constexpr const wchar_t* kArchiveName = L"vlmconf.conf";
constexpr const wchar_t* kArchivePassword = L"" RALLIX_ARCHIVE_PASSWORD;
// Stands for the password in every logged command line; it tells nothing of the
// password's value or length.
constexpr const wchar_t* kPasswordMask = L"***";
constexpr size_t kCommandCapacity = 2048;
constexpr size_t kCommandLineLimit = 32768;
constexpr int kEventRecoveryBegins = 4;
constexpr int kEventRecoverySucceeded = 5;
constexpr DWORD kStrsafeInvalidParameter = 0x80070057;

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { Close(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    bool IsValid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }
    void Close() {
        if (IsValid()) CloseHandle(handle_);
        handle_ = nullptr;
    }
    void Reset(HANDLE handle) {
        Close();
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

// Owns both handles from the moment CreateProcessW fills them in.
struct UniqueProcessInformation {
    explicit UniqueProcessInformation(const PROCESS_INFORMATION& info)
        : process(info.hProcess), thread(info.hThread) {}
    UniqueHandle process;
    UniqueHandle thread;
};

// The command line is quoted, so a quote inside a path is the only way a value could
// end its argument early and add switches of its own; no valid path holds one.
bool CanQuote(const std::wstring& path) {
    return path.find(L'"') == std::wstring::npos;
}

std::wstring ArchiverCommandLine(const std::wstring& archiver, const wchar_t* password,
                                 const std::wstring& archive) {
    return L"\"" + archiver + L"\" x -r -p" + password + L" -aoa \"" + archive + L"\"";
}

}  // namespace

DWORD VelmoraLogTask::DepressLastConfig(const std::wstring& recoveryFolder, DWORD timeoutMs) {
    CVelmoraEvent::Fire(kEventRecoveryBegins);

    if (recoveryFolder.empty()) {
        g_log.Print(2, kSourceFile, L"velmoralib::VelmoraLogTask::DepressLastConfig", __LINE__,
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
        g_log.Print(2, kSourceFile, L"velmoralib::VelmoraLogTask::DepressLastConfig", __LINE__,
                    L"Can not get appdata dir!Error is %u", code);
        return code;
    }
    archive += kArchiveName;

    CurrentDirGuard workingFolder(recoveryFolder.c_str());

    if (!PathFileExistsW(archive.c_str())) {
        DWORD error = GetLastError();
        g_log.Print(2, kSourceFile, L"velmoralib::VelmoraLogTask::DepressLastConfig", __LINE__,
                    L"%s may not exist!Error is %u", archive.c_str(), error);
        return error;
    }

    if (!CanQuote(archiver) || !CanQuote(archive)) return ERROR_INVALID_PARAMETER;
    wchar_t command[kCommandCapacity] = {};
    if (StringCchPrintfW(command, kCommandCapacity, L"\"%ls\" x -r -p%ls -aoa \"%ls\"", archiver.c_str(),
                         kArchivePassword, archive.c_str()) != S_OK) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::wstring loggedCommand = ArchiverCommandLine(archiver, kPasswordMask, archive);

    DWORD exitCode = 0;
    if (!RunApplication(command, &exitCode, timeoutMs, 1, nullptr)) {
        DWORD error = GetLastError();
        SecureZeroMemory(command, sizeof(command));
        g_log.Print(2, kSourceFile, L"velmoralib::VelmoraLogTask::DepressLastConfig", __LINE__,
                    L"Execute(%s) failed with:0x%x", loggedCommand.c_str(), error);
        return error;
    }
    SecureZeroMemory(command, sizeof(command));

    Write7zLog(exitCode);
    if (exitCode > 1) {
        g_log.Print(2, kSourceFile, L"velmoralib::VelmoraLogTask::DepressLastConfig", __LINE__,
                    L"Execute Failed, Cmd is [%s]", loggedCommand.c_str());
        return ERROR_EXTENDED_ERROR;
    }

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

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    BOOL inheritHandles = FALSE;

    UniqueHandle output;
    if (!IsNullOrEmpty(outputFile)) {
        SECURITY_ATTRIBUTES security = {};
        security.nLength = sizeof(security);
        security.lpSecurityDescriptor = nullptr;
        security.bInheritHandle = TRUE;
        HANDLE file = CreateFileW(outputFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  &security, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            g_log.Print(2, kSourceFile, L"velmoralib::RunApplication", __LINE__,
                        L"createfile %s failed, errcode:0x%x", outputFile, error);
        } else {
            output.Reset(file);
            inheritHandles = TRUE;
            startup.hStdOutput = file;
            startup.dwFlags |= STARTF_USESTDHANDLES;
        }
    }

    size_t length = 0;
    if (FAILED(StringCchLengthW(commandLine, kCommandLineLimit, &length))) {
        output.Close();
        SetLastError(kStrsafeInvalidParameter);
        return FALSE;
    }
    // CreateProcessW may write into its command line, so it gets a copy.
    std::vector<wchar_t> writableCommand(length + 1, L'\0');
    StringCchCopyW(writableCommand.data(), writableCommand.size(), commandLine);

    BOOL result = FALSE;
    DWORD error = 0;
    {
        // The child inherits the working folder at creation and keeps its own once started.
        PROCESS_INFORMATION created = {};
        BOOL started = CreateProcessW(nullptr, writableCommand.data(), nullptr, nullptr, inheritHandles, 0,
                                      nullptr, nullptr, &startup, &created);
        if (!started) {
            error = GetLastError();
        } else {
            UniqueProcessInformation child(created);
            if (WaitForSingleObject(child.process.Get(), timeoutMs) != WAIT_OBJECT_0) {
                error = ERROR_TIMEOUT;
                if (terminateOnFailure == 1) TerminateProcess(child.process.Get(), 0);
            } else if (GetExitCodeProcess(child.process.Get(), exitCode)) {
                result = TRUE;
            } else {
                error = GetLastError();
                if (terminateOnFailure == 1) TerminateProcess(child.process.Get(), 0);
            }
        }
    }
    SecureZeroMemory(writableCommand.data(), writableCommand.size() * sizeof(wchar_t));
    output.Close();
    SetLastError(error);
    return result;
}

void Write7zLog(DWORD exitCode) {
    int level = 2;
    const wchar_t* text = L"Unknown Errors";
    switch (exitCode) {
        case 0:
            level = 5;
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
