// Path, folder and text helpers that configuration recovery, the exported checks and the tools
// rely on: widening narrow text, finding the agent's installation folder and archiver, the
// configuration-archive folder, the running program's own path, the parts of a path, and changing
// the working folder for a scope.
//
// Contract: every helper runs on the caller's thread and keeps nothing between calls.
// Lookups report failure with an empty result; the functions that return a DWORD give
// a Win32 error code (0 for success) or, where noted, a strsafe HRESULT. Only
// GetModuleDirectory logs. The working folder is process-wide and unguarded: while a
// CurrentDirGuard lives, relative paths of every thread resolve against its folder.
#pragma once

#include <windows.h>

#include <string>

namespace QZHijack {
namespace UtilSub {

// Drive and directory of the host process's executable (not of this library), ending
// in a backslash; empty when the name cannot be had whole (260 characters or more).
std::wstring GetModuleDirectory();

}  // namespace UtilSub
}  // namespace QZHijack

namespace velmoralib {

bool IsNullOrEmpty(const wchar_t* text);

// The running program's full path, of any length (GetModuleDirectory keeps to 260 characters);
// empty on failure.
std::wstring RunningProgramPath();
// The folder of RunningProgramPath, ending in its separator; empty on failure.
std::wstring RunningProgramFolder();

// The folder part of path up to and including its last backslash; empty when it has none.
std::wstring FolderOf(const std::wstring& path);
// What follows the last backslash of path: all of it when it has none.
std::wstring FileNameOf(const std::wstring& path);

// path names an existing folder; IsFile: an existing entry that is not a folder.
bool IsFolder(const std::wstring& path);
bool IsFile(const std::wstring& path);

// Converts up to the first NUL; empty on any failure.
std::wstring MultiToWide(const std::string& text, UINT codePage);
std::wstring AnsiToWide(const std::string& text);

// A REG_SZ or REG_EXPAND_SZ value (not expanded) below HKLM\Software\Dorvane\Velmora in
// the 32-bit view. Empty unless the value has an even size and ends in a NUL within
// 260 characters. Creates the key, empty, when it is missing and HKLM is writable.
std::wstring QueryAgentRegString(const std::wstring& valueName);

// The registry value AppHome, or the executable's folder when that is empty or not a
// fully qualified local path (a drive letter, a colon and a separator at its start). A
// forward slash counts as a separator and is given back as a backslash; a value without a
// separator at its end gets one.
std::wstring GetAppHome();

// path = installation folder followed directly by "7z.exe"; false (path empty) when no
// installation folder is known. Whether the file exists is not checked.
bool Get7zPath(std::wstring& path);

// folder = <system folder>\config\appdata..\ , created when missing (a failure to
// create it is left as the thread's last error and not returned). Returns 0, the last
// Win32 error of the system-folder lookup, or the strsafe HRESULT when the name does
// not fit 260 characters. folder is untouched on failure.
DWORD GetAppDataDir(std::wstring& folder);

// The same folder name as GetAppDataDir, with the same results, but nothing is created: for
// callers that only look.
DWORD LocateAppDataDir(std::wstring& folder);

// The process's working folder; empty on failure.
std::wstring GetCurrentDir();

// Makes the drive and directory part of path the working folder, so the last component
// of a path without a trailing separator is dropped. ERROR_INVALID_PARAMETER for an empty
// path, otherwise 0 or the error of SetCurrentDirectoryW (a path that PathParts cannot
// hold splits into nothing, which the change refuses).
DWORD SetCurrentDirFromPath(const std::wstring& path);

// Creates the drive and directory part of path, with its missing parents, each with the
// protected DACL of FolderReaders::kUsersMayRead (Win32/ProtectedFolder.h); folders that
// exist keep theirs. 0 when that folder exists afterwards; ERROR_INVALID_PARAMETER for an
// empty path or folder part; ERROR_BAD_PATHNAME unless it is fully qualified (a drive
// letter, a colon and a separator); ERROR_FILENAME_EXCED_RANGE for a folder name of 248
// characters or more; ERROR_DIRECTORY when a file holds the name; ERROR_PATH_NOT_FOUND
// when a file stands on the way; otherwise the error of the lookup or the creation.
DWORD CreateDirFromPath(const std::wstring& path);

// A path split into its four parts; all four are empty when any part would not fit its
// array. The split's result code (0 or ERANGE) is left in errno.
struct PathParts {
    explicit PathParts(const std::wstring& path);
    std::wstring DriveAndDir() const;

    wchar_t drive[3];
    wchar_t dir[256];  // keeps its leading and trailing separators
    wchar_t fname[256];
    wchar_t ext[256];  // with its leading dot
};

// Changes the working folder to the folder part of path and puts the previous one back
// when it ends. A null or empty path changes and restores nothing; a failed change
// leaves the working folder as it was and is still undone harmlessly.
class CurrentDirGuard {
public:
    explicit CurrentDirGuard(const wchar_t* path);
    ~CurrentDirGuard();

    // 0 when the working folder was changed; otherwise what SetCurrentDirFromPath
    // returned, or ERROR_INVALID_PARAMETER for a null or empty path.
    DWORD ChangeResult() const { return changeResult_; }

    CurrentDirGuard(const CurrentDirGuard&) = delete;
    CurrentDirGuard& operator=(const CurrentDirGuard&) = delete;

private:
    std::wstring savedFolder_;  // empty when the guard changed nothing
    DWORD changeResult_;
};

}  // namespace velmoralib
