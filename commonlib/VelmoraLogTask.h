// Configuration recovery: restoring the agent configuration from its password-protected
// archive with the archiver of the installation folder, and the child-process runner
// and exit-code record that it uses.
//
// Contract: everything runs on the caller's thread. Recovery reports a Win32 error, a
// strsafe HRESULT or ERROR_EXTENDED_ERROR (see DepressLastConfig); the runner reports a
// BOOL with the reason left as the thread's last error. Recoveries run one at a time within the
// process, whatever thread calls: while the archiver runs, the process's working folder is the
// restore's private folder, and it is put back on every way out. A restore never leaves a
// partial configuration in place. The archive password never appears in a log record.
#pragma once

#include <windows.h>

#include <string>

namespace velmoralib {

class VelmoraLogTask {
public:
    // Restores the configuration tree from <GetAppDataDir()>vlmconf.conf into the folder part
    // of recoveryFolder (C:\ProgramData\Velmora\\temp\zu restores into
    // C:\ProgramData\Velmora\temp\), letting the archiver run at most timeoutMs. configuration
    // names the file the archive must bring back, relative to that folder
    // (zu\etc\config\fw\svelmora.conf).
    //
    // The archiver extracts into a private folder made fresh in that folder (which is created
    // with its parents when missing, once the archive is known to exist), as its working folder.
    // Only when it ends with exit code 0 and the extracted configuration loads is what it
    // extracted moved into place, replacing, the configuration last; otherwise the tree stays as
    // it was. Folders the restore creates carry the protected DACL (Win32/ProtectedFolder.h,
    // Users may read). The private folder is removed on every way out.
    //
    // Fires event 4 first and event 5 on success, after the working folder is put back;
    // concurrent calls wait for each other from the archive check to the move, never while
    // firing. Returns 0 when restored; 1 for an empty folder; the lookup's last error when no
    // installation folder is known; the code of GetAppDataDir; the error of the archive's
    // existence test (ERROR_FILE_NOT_FOUND: missing); the error of making the folders
    // (ERROR_DIRECTORY: a file holds a folder's name) or of entering the private one;
    // ERROR_INVALID_PARAMETER when a path holds a double quote, the command line exceeds 2047
    // characters or configuration is empty; the runner's last error (ERROR_FILE_NOT_FOUND: no
    // archiver, ERROR_TIMEOUT: time limit, the archiver killed); ERROR_EXTENDED_ERROR for any
    // exit code but 0; the error of loading the extracted configuration (ERROR_FILE_NOT_FOUND:
    // not extracted, ERROR_FILE_CORRUPT: it does not parse); the error of the move
    // (ERROR_DIRECTORY: a file where a folder belongs, or the reverse).
    static DWORD DepressLastConfig(const std::wstring& recoveryFolder, DWORD timeoutMs,
                                   const std::wstring& configuration);

    // True only when the configuration archive is known to be absent (not found, or its folder
    // not found): a computer that was never protected. An archive that cannot be looked at, or a
    // system folder that cannot be named, counts as present. Creates nothing.
    static bool ConfigArchiveIsMissing();
};

// How RunApplication contains a child, strongest first; it takes the first the system allows.
enum class ChildContainment {
    // In its job from creation (PROC_THREAD_ATTRIBUTE_JOB_LIST, Windows 10 and later), so a host
    // killed at any moment takes the child with it.
    kJobFromCreation,
    // Created suspended, placed in its job, then resumed; a host killed in between leaves the
    // child suspended and in no job.
    kJobAfterSuspendedStart,
    // The same, created outside the host's job (CREATE_BREAKAWAY_FROM_JOB): for a host in a job
    // that cannot nest (Windows 7) but lets its children break away.
    kJobAfterBreakaway,
    // In no job of its own, when none of the above can be had: the time limit and termination
    // still hold for the child, but what it starts is not ended with it. A record says so.
    kUncontained,
};

// Runs commandLine (program first, quoted when it has blanks) as a child in the current
// working folder and waits at most timeoutMs (INFINITE: no limit). The child has no
// console and inherits no handle but its three standard ones: input and error on NUL,
// output on outputFile (emptied first) when one is given and can be opened, else NUL.
// It runs in a job that ends everything in it, whatever the child started too, when the
// run is over, contained the strongest way of ChildContainment the system allows: a host
// whose own job leaves it none runs the child uncontained rather than not at all. TRUE when
// the child ended in time and *exitCode holds its exit code; FALSE otherwise, with the last
// error ERROR_INVALID_PARAMETER (null or empty command line or null exitCode; *exitCode
// untouched), STRSAFE_E_INVALID_PARAMETER (no terminator within 32768 characters), the error
// of opening NUL, of preparing the handle list, of process creation (ERROR_FILE_NOT_FOUND: no
// such program) or of resuming it (the child is then ended before it runs), ERROR_TIMEOUT
// (time-out or failed wait) or the error of reading the exit code; *exitCode is then 1. On
// those last two, terminateOnFailure 1 ends the job (uncontained: the child) and waits up to
// 5 s for the child; any other value lifts the job's kill-on-close and leaves the child and
// what it started running. The caller's command line is never written to.
BOOL RunApplication(const wchar_t* commandLine, DWORD* exitCode, DWORD timeoutMs, int terminateOnFailure,
                    const wchar_t* outputFile);

// RunApplication trying the ways from strongest down; *used (when not null) receives the way
// the child ran, on success and on the failures after its start.
BOOL RunContainedApplication(const wchar_t* commandLine, DWORD* exitCode, DWORD timeoutMs, int terminateOnFailure,
                             const wchar_t* outputFile, ChildContainment strongest, ChildContainment* used);

// One record for an exit code of the archiver: LogLevel::kRoutine for 0, kError for the rest.
void Write7zLog(DWORD exitCode);

// What an exit code of the archiver means, in words for a message ("unknown error" for a code
// 7-Zip does not give).
const char* ArchiverExitCodeMeaning(DWORD exitCode);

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
