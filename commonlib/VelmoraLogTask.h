// Configuration recovery: restoring the agent configuration from its password-protected
// archive with the archiver of the installation folder, and the child-process runner
// and exit-code record that it uses.
//
// Contract: everything runs on the caller's thread. Recovery reports a Win32 error, a
// strsafe HRESULT or ERROR_EXTENDED_ERROR (see DepressLastConfig); the runner reports a
// BOOL with the reason left as the thread's last error. Recoveries run one at a time within the
// process, whatever thread calls: while one runs, the process's working folder is its
// extraction folder, and it is put back on every way out. The archive password never
// appears in a log record.
#pragma once

#include <windows.h>

#include <string>

namespace velmoralib {

class VelmoraLogTask {
public:
    // Extracts <GetAppDataDir()>vlmconf.conf into the folder part of recoveryFolder
    // (C:\ProgramData\Velmora\\temp\zu extracts into C:\ProgramData\Velmora\\temp\),
    // letting the archiver run at most timeoutMs. That folder is created with its
    // parents when missing, and the archiver runs only when it became the working
    // folder. Fires event 4 first and event 5 on success; concurrent calls wait for each
    // other from the folder creation to the archiver's end, never while firing. Returns 0
    // when the archiver ended in time with exit code 0 or 1; 1 for an empty folder; the
    // lookup's last error when no installation folder is known; the code of
    // GetAppDataDir; the error of the working-folder change (ERROR_DIRECTORY or
    // ERROR_INVALID_NAME: a file holds the name); the error of the archive's existence test
    // (ERROR_FILE_NOT_FOUND: missing); ERROR_INVALID_PARAMETER when a path holds a double
    // quote or the command line exceeds 2047 characters; the runner's last error
    // (ERROR_FILE_NOT_FOUND: no archiver, ERROR_TIMEOUT: time limit, the archiver killed);
    // ERROR_EXTENDED_ERROR for an archiver exit code of 2 or more.
    static DWORD DepressLastConfig(const std::wstring& recoveryFolder, DWORD timeoutMs);
};

// Runs commandLine (program first, quoted when it has blanks) as a child in the current
// working folder and waits at most timeoutMs (INFINITE: no limit). The child has no
// console and inherits no handle but its three standard ones: input and error on NUL,
// output on outputFile (emptied first) when one is given and can be opened, else NUL.
// It runs in a job that ends everything in it, whatever the child started too, when the
// run is over. TRUE when the child ended in time and *exitCode holds its exit code;
// FALSE otherwise, with the last error ERROR_INVALID_PARAMETER (null or empty command line
// or null exitCode; *exitCode untouched), STRSAFE_E_INVALID_PARAMETER (no terminator within
// 32768 characters), the error of opening NUL, of preparing the job or the handle list, of
// process creation (ERROR_FILE_NOT_FOUND: no such program) or of placing the child in its
// job (the child is then ended before it runs), ERROR_TIMEOUT (time-out or failed wait) or
// the error of reading the exit code; *exitCode is then 1. On those last two,
// terminateOnFailure 1 ends the job and waits up to 5 s for the child; any other value
// lifts the job's kill-on-close and leaves the child and what it started running. The
// caller's command line is never written to.
BOOL RunApplication(const wchar_t* commandLine, DWORD* exitCode, DWORD timeoutMs, int terminateOnFailure,
                    const wchar_t* outputFile);

// One record for an exit code of the archiver: LogLevel::kRoutine for 0, kError for the rest.
void Write7zLog(DWORD exitCode);

// A command line of the archiver: the archiver's path in quotes, the switches before the
// password, -p with the build's archive password, and what follows it. Masked() is the same
// line with *** in place of the password, for log records and messages; both come from one
// description, so they cannot tell different stories. The line with the password is built
// in one allocation (no copy of the password is left behind in freed memory) and wiped when
// the object ends.
class ArchiverCommandLine {
public:
    ArchiverCommandLine(const std::wstring& archiver, const std::wstring& beforePassword,
                        const std::wstring& afterPassword);
    ~ArchiverCommandLine();
    ArchiverCommandLine(const ArchiverCommandLine&) = delete;
    ArchiverCommandLine& operator=(const ArchiverCommandLine&) = delete;

    const std::wstring& WithPassword() const { return withPassword_; }
    const std::wstring& Masked() const { return masked_; }

private:
    std::wstring withPassword_;
    std::wstring masked_;
};

}  // namespace velmoralib
