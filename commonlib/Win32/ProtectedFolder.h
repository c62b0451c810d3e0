// Folders that only SYSTEM and the Administrators may change, made fresh for the agent's
// configuration tree and for private scratch work, and removed without following links.
//
// Contract: Win32 error codes, 0 for success; out-parameters are untouched on failure. Paths are
// wide, absolute, and may be \\?\ paths. A protected folder carries an explicit DACL that does
// not inherit from its parent: SYSTEM and Administrators have full control, and with
// FolderReaders::kUsersMayRead the Users group may read and list it; what is created inside
// inherits the same entries. Nothing here changes the DACL of a folder it did not create.
// Removal deletes a reparse point (junction, symbolic link, mount point) itself and never what
// it points to. No function keeps state between calls; a ScratchFolder belongs to one thread.
#pragma once

#include <windows.h>

#include <string>

#include "commonlib/Win32/UniqueHandle.h"

namespace velmoralib {

enum class FolderReaders { kAdministratorsOnly, kUsersMayRead };

// The DACL of a protected folder in the security descriptor string language.
const wchar_t* ProtectedFolderDacl(FolderReaders readers);

// Creates exactly this folder with the protected DACL. ERROR_ALREADY_EXISTS when the name is
// taken (by a folder or anything else): the existing entry is left untouched.
DWORD CreateProtectedFolder(const std::wstring& path, FolderReaders readers);

// Creates the missing folders from root (which must exist and is left as it is) down to folder,
// each with the protected DACL; folders that exist already keep theirs. 0 when folder is a folder
// afterwards; ERROR_BAD_PATHNAME when folder does not lie below root; ERROR_DIRECTORY when a file
// or a reparse point stands where a folder belongs.
DWORD CreateProtectedFolders(const std::wstring& root, const std::wstring& folder, FolderReaders readers);

// Removes folder and everything below it. A reparse point met on the way (or folder itself being
// one) is removed as a link; its target is never entered. Read-only files are removed too.
// 0 when nothing is left; otherwise the first error met, after the rest was still tried.
DWORD RemoveTreeWithoutFollowingLinks(const std::wstring& folder);

// Eight random hexadecimal digits from the system's generator, for names that must not collide
// with those of another run. Empty when the generator fails.
std::wstring RandomHexName();
constexpr size_t kRandomHexNameLength = 8;

// The kRandomHexNameLength characters at text are hexadecimal digits (of either case, as names
// compare on Windows).
bool IsRandomHexName(const wchar_t* text);

// name (a folder's own name, without its path) has the form of a ScratchFolder's name for prefix,
// letter case aside.
bool IsScratchFolderName(const std::wstring& name, const std::wstring& prefix);

// A private folder made fresh below an existing parent, named "<prefix>.<8 hex digits>.tmp",
// with the protected DACL. While the object lives a handle to the folder is held without
// delete sharing, so the folder cannot be renamed, replaced or removed under it. Removed with
// everything in it (without following links) when the object ends, unless Keep() was called.
class ScratchFolder {
public:
    ScratchFolder() = default;
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // ERROR_ALREADY_EXISTS only after several names in a row were taken.
    DWORD Create(const std::wstring& parent, const std::wstring& prefix, FolderReaders readers);
    // Ends in a backslash; empty before a successful Create.
    const std::wstring& Path() const { return path_; }
    // Lets go of the folder and removes it now; the first error of the removal.
    DWORD Remove();
    // Lets go of the folder and leaves it in place.
    void Keep();

private:
    std::wstring path_;
    UniqueHandle held_;
};

}  // namespace velmoralib
