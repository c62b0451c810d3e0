// Replaces files so that a crash at any moment leaves the old file or the new one, never a torn
// one; also reads whole files and removes the temporaries that a crash left behind.
//
// The bytes go to a temporary file in the same folder and are flushed to the disk, and then one
// rename gives the temporary the file's name.
//
// Contract: Win32 error codes, 0 for success; out-parameters are untouched on failure. Paths
// are wide and may be \\?\ paths. A temporary is named "~<file name>.<8 hex digits>.rallix-tmp"
// beside its file; nothing reads such a name, so a leftover one is ignored until removed. The new
// file gets the permissions its folder gives new files. One thread per file at a time.
#pragma once

#include <windows.h>

#include <string>

// The recognisable ending of every temporary file and folder of the tools.
constexpr const wchar_t* kTemporarySuffix = L".rallix-tmp";

class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile();  // removes a temporary that was not committed
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Writes bytes to a new temporary beside target and flushes them to the disk.
    DWORD Stage(const std::wstring& target, const std::string& bytes);
    const std::wstring& TemporaryPath() const { return temporary_; }
    // Gives the staged temporary the target's name in one rename (replacing the target,
    // written through to the disk). ERROR_INVALID_FUNCTION when nothing is staged.
    DWORD Commit();

private:
    std::wstring target_;
    std::wstring temporary_;  // empty when nothing is staged
};

// Writes bytes to path through a StagedFile.
DWORD ReplaceFileContents(const std::wstring& path, const std::string& bytes);

// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when the file is missing.
DWORD ReadWholeFile(const std::wstring& path, std::string& bytes);

// True when name is a temporary that StagedFile made for a file named targetName.
bool IsTemporaryOf(const std::wstring& name, const std::wstring& targetName);

// Removes the temporaries left beside target. 0 also when the folder is missing; otherwise the
// first error met, after the other temporaries were still tried. removed counts the ones removed,
// whatever the result.
DWORD RemoveLeftoverTemporaries(const std::wstring& target, unsigned& removed);
