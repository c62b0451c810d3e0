// The agent's configuration archive as the provisioning tool keeps it: packed from the live
// configuration, tested and put where recovery finds it, or extracted to compare it.
//
// The agent's 7z.exe does the packing and testing; extraction goes into a private folder.
//
// Contract: Win32 error codes, 0 for success. An archiver that ran but failed gives
// ERROR_EXTENDED_ERROR with its exit code in the failure record, which also names the step. The
// archive password goes only into the archiver's command line: never into output, a file or a
// failure record. The archiver is found as recovery finds it (AppHome, then this program's
// folder) and runs hidden, at most kArchiverTimeLimitMs per run. While it packs, the process's
// working folder is the agent's temporary folder; it is put back on every way out.
//
// Where the archive goes: recovery tests "<system>\config\appdata..\vlmconf.conf" with the
// ordinary file calls and hands the same name to 7z.exe. On Windows the trailing dots of a path
// component are dropped, so both mean <system>\config\appdata\vlmconf.conf and one write serves.
// Where the file system keeps the dots (Wine), the ordinary calls and the archiver can reach two
// different folders; the archive is then also put into the folder named literally. Which case
// holds is found by asking the archiver itself, and a dotted folder is made only where the
// system's own resolution of the name keeps a trailing dot.
#pragma once

#include <windows.h>

#include <string>

constexpr DWORD kArchiverTimeLimitMs = 60000;

// The archive's names.
struct ArchiveFiles {
    std::wstring name;      // as recovery names it: GetAppDataDir() followed by "vlmconf.conf"
    std::wstring resolved;  // \\?\ path of the file that ordinary file calls open for name
    std::wstring literal;   // \\?\ path of name taken literally, trailing dots kept
};

struct ArchiveFailure {
    const char* step = "";       // what was being done, for the message
    DWORD archiverExitCode = 0;  // with ERROR_EXTENDED_ERROR
    std::wstring path;           // the file concerned, when there is one
};

DWORD LocateConfigArchive(ArchiveFiles& files);

// Packs zu\etc\config\fw\svelmora.conf relative to the folder part of recoveryFolder (as the
// library builds it, ...\Velmora\\temp\zu), tests it, and puts it in place of the archive.
DWORD RefreshConfigArchive(const std::wstring& recoveryFolder, ArchiveFailure& failure);

// The configuration held in the archive that recovery would extract. ERROR_FILE_NOT_FOUND with
// the step "finding the archive" when recovery would find no archive.
DWORD ReadArchivedConfiguration(std::string& configuration, ArchiveFailure& failure);

// Meaning of an archiver exit code, for messages.
const char* ArchiverExitCodeMeaning(DWORD exitCode);

// Removes private folders that earlier runs left below the user's temporary folder.
DWORD RemoveLeftoverStagingFolders(unsigned& removed);
