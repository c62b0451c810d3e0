// The agent's configuration archive as the provisioning tool keeps it: a new one packed from a
// new configuration and tested before anything changes, then put in place of the old (or the
// old one put back); and the test of the archive in place, for status.
//
// The agent's 7z.exe does the packing, extracting and testing, in a private folder of the tool.
//
// Contract: Win32 error codes, 0 for success. An archiver that ran but failed gives
// ERROR_EXTENDED_ERROR with its exit code in the failure record, which also names the step. The
// archive password goes only into the archiver's command line: never into output, a file or a
// failure record. The archiver is found as recovery finds it (AppHome, then this program's
// folder) and runs hidden, at most kArchiverTimeLimitMs per run. While it packs, the process's
// working folder is the private folder; it is put back on every way out. Nothing here removes
// anything it did not create in the same run.
//
// Where the archive goes: recovery tests "<system>\config\appdata..\vlmconf.conf" with the
// ordinary file calls and hands the same name to 7z.exe. On Windows the trailing dots of a path
// component are dropped, so both mean <system>\config\appdata\vlmconf.conf and one write serves.
// Where the file system keeps the dots (Wine), the ordinary calls and the archiver can reach two
// different folders; the archive is then also put into the folder named literally. That folder
// is made only where the system's own resolution of the name keeps a trailing dot, and is kept
// up to date wherever it exists.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "commonlib/Win32/ProtectedFolder.h"
#include "tools/AtomicFile.h"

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
    DWORD putBackError = 0;      // after a failed Commit: the first error of putting the old archive back
};

enum class ArchiveFolder { kLeaveAsItIs, kCreateWhenMissing };

// The archive's names, without creating anything, or with the archive's folder created as
// recovery's own lookup creates it.
DWORD LocateConfigArchive(ArchiveFolder folder, ArchiveFiles& files);

// The agent's 7z.exe as recovery finds it; ERROR_FILE_NOT_FOUND when no file is there.
DWORD FindArchiver(std::wstring& archiver, ArchiveFailure& failure);

// Packs zu\etc\config\fw\svelmora.conf, relative to the folder from, into archive; from is the
// working folder while the archiver runs, and when it cannot become one nothing is packed.
DWORD PackConfiguration(const std::wstring& archiver, const std::wstring& from, const std::wstring& archive,
                        ArchiveFailure& failure);

// Has the archiver test the archive that name leads it to, as recovery hands it the name.
// logFile receives the archiver's report; empty: nowhere.
DWORD TestArchive(const std::wstring& archiver, const std::wstring& name, const std::wstring& logFile,
                  ArchiveFailure& failure);

// The private folders ("rallix-provision.<8 hex digits>.tmp") that interrupted runs left in
// parent.
std::vector<std::wstring> FindLeftoverPrivateFolders(const std::wstring& parent);

// One replacement of the archive, for one new configuration. Prepare does everything that can
// fail before the archive changes; Commit changes it. Ending the object without Commit leaves
// the archive as it was; what it made (its private folder, staged copies) goes with it.
class ArchiveUpdate {
public:
    ArchiveUpdate();
    ~ArchiveUpdate();
    ArchiveUpdate(const ArchiveUpdate&) = delete;
    ArchiveUpdate& operator=(const ArchiveUpdate&) = delete;

    // Finds the archiver; in a private folder made below privateParent (which must exist),
    // packs configuration, extracts it again and compares; creates the archive's folders; stages
    // the new archive beside each copy of the old one, with stamp as its modification time (and
    // that of the configuration inside it); and has the archiver test it there under the folder
    // name recovery uses. The archive itself is untouched.
    DWORD Prepare(const std::wstring& privateParent, const std::string& configuration, const FILETIME& stamp,
                  ArchiveFailure& failure);
    // Puts the staged copies in place of the archive, then has the archiver test the archive
    // under the name recovery uses. On failure every copy replaced so far gets its old bytes back
    // (or is removed, when there was none).
    DWORD Commit(ArchiveFailure& failure);

private:
    struct Copy;
    // The first error met; the other copies are still put back.
    DWORD PutOldCopiesBack(size_t count);

    std::wstring archiver_;
    ArchiveFiles files_;
    velmoralib::ScratchFolder private_;
    std::vector<std::unique_ptr<Copy>> copies_;
};
