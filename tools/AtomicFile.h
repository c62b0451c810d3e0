// Replaces files so that a crash at any moment leaves the old file or the new one, never a torn
// one; also reads whole files and names the temporaries that a crash left behind.
//
// The bytes go to a temporary file in the same folder and are flushed to the disk, and then one
// rename gives the temporary the file's name.
//
// Contract: Win32 error codes, 0 for success; out-parameters are untouched on failure. Paths
// are wide and may be \\?\ paths. A temporary is named "~<file name>.<8 hex digits>.rallix-tmp"
// beside its file; nothing reads such a name, so a leftover one is ignored. Nothing here removes
// a file it did not create itself. The new file gets the permissions (the DACL) of the file it
// replaces: its own entries, and its protection from inheritance; a file that did not exist
// gets what its folder gives new files. One thread per file at a time.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The recognisable ending of every temporary file of the tools.
constexpr const wchar_t* kTemporarySuffix = L".rallix-tmp";

// Nothing larger is read: no configuration or archive of the agent comes near it.
constexpr size_t kLargestFileRead = 64u << 20;

class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile();  // removes a temporary that was not committed
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Writes bytes to a new temporary beside target, with the target's DACL when it exists and,
    // when given, lastWrite as its modification time, and flushes them to the disk. The error of
    // reading the target's DACL when it exists but its DACL cannot be read. sameNameAs: a staged
    // file of the same name elsewhere whose temporary's name this one takes (ERROR_FILE_EXISTS
    // when that is taken).
    DWORD Stage(const std::wstring& target, const std::string& bytes, const FILETIME* lastWrite = nullptr,
                const StagedFile* sameNameAs = nullptr);
    const std::wstring& TemporaryPath() const { return temporary_; }
    // Gives the staged temporary the target's name in one rename (replacing the target,
    // written through to the disk). ERROR_INVALID_FUNCTION when nothing is staged.
    DWORD Commit();

private:
    std::wstring target_;
    std::wstring temporary_;  // empty when nothing is staged
    std::wstring random_;     // the random part of the temporary's name
};

// Writes bytes to path through a StagedFile.
DWORD ReplaceFileContents(const std::wstring& path, const std::string& bytes, const FILETIME* lastWrite = nullptr);

// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when the file is missing; ERROR_FILE_TOO_LARGE
// when it holds more than kLargestFileRead bytes (nothing more is read). lastWrite, when given,
// receives the modification time of the file read.
DWORD ReadWholeFile(const std::wstring& path, std::string& bytes, FILETIME* lastWrite = nullptr);

// True when name is a temporary that StagedFile made for a file named targetName.
bool IsTemporaryOf(const std::wstring& name, const std::wstring& targetName);

// The paths of the temporaries beside target, which an interrupted run left; none when the
// folder is missing.
std::vector<std::wstring> FindLeftoverTemporaries(const std::wstring& target);
