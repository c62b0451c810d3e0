/*
 * Creates folders with an explicit DACL and deletes folder trees without entering links. Creation
 * turns a descriptor string into a security descriptor for each folder, and the multi-level form
 * checks the whole path before it makes the first folder. Removal works on literal paths, empties
 * a folder depth first and then removes it, carrying on after a failure and keeping the first
 * error. ScratchFolder joins the two: it makes a randomly named folder, holds a handle to it, and
 * must let go of that handle before the tree can be deleted. Its path is non-empty exactly while
 * it is responsible for a folder.
 */
#include "commonlib/Win32/ProtectedFolder.h"

#include <bcrypt.h>
#include <sddl.h>

#include <cwchar>
#include <utility>
#include <vector>

namespace velmoralib {

namespace {

// Users get FILE_GENERIC_READ | FILE_GENERIC_EXECUTE (0x1200a9): read and list, nothing more.
constexpr const wchar_t* kAdministratorsOnlyDacl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr const wchar_t* kUsersMayReadDacl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// Only a name that is already taken uses up an attempt; any other error ends the creation at once.
constexpr int kNameAttempts = 8;
constexpr const wchar_t* kScratchFolderSuffix = L".tmp";

// A security descriptor made from the descriptor language, freed with LocalFree.
struct LocalSecurityDescriptorTraits {
    using Value = PSECURITY_DESCRIPTOR;
    static Value Empty() { return nullptr; }
    static bool IsValid(Value value) { return value != nullptr; }
    static void Close(Value value) { LocalFree(value); }
};
using UniqueLocalSecurityDescriptor = UniqueResource<LocalSecurityDescriptorTraits>;

DWORD DescriptorOf(FolderReaders readers, UniqueLocalSecurityDescriptor& descriptor) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(ProtectedFolderDacl(readers), SDDL_REVISION_1,
                                                              descriptor.Receive(), nullptr)) {
        return GetLastError();
    }
    return 0;
}

std::wstring WithoutTrailingSeparators(std::wstring path) {
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

// Names are taken literally, so trailing dots and blanks reach the file system as written.
std::wstring Literal(const std::wstring& path) {
    return path.compare(0, 4, L"\\\\?\\") == 0 ? path : L"\\\\?\\" + path;
}

bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// A junction carries the directory bit too, so that bit alone is not enough. A failed lookup
// counts as no folder, which lets callers pass the result of GetFileAttributesW straight in.
bool IsPlainFolder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !IsLink(attributes);
}

// A link is removed as what it is; SetFileAttributesW would reach through it to the target.
DWORD RemoveEntry(const std::wstring& path, DWORD attributes) {
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Windows refuses to delete a read-only file, so the attribute goes first. A failure here is
    // not reported by itself; the deletion below then gives the error.
    if (!IsLink(attributes) && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    // The directory bit picks the call for links as well: a junction needs RemoveDirectoryW, a
    // symbolic link to a file DeleteFileW, and both delete the link itself.
    const BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    return removed ? 0 : GetLastError();
}

DWORD RemoveContents(const std::wstring& literalFolder) {
    DWORD firstError = 0;
    WIN32_FIND_DATAW found;
    UniqueFindHandle search(
        FindFirstFileExW((literalFolder + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    if (!search.IsValid()) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    do {
        // In a do-while loop, continue jumps to the condition, so FindNextFileW still advances
        // past these two entries.
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
        const std::wstring path = literalFolder + L"\\" + found.cFileName;
        DWORD error = 0;
        if (IsPlainFolder(found.dwFileAttributes)) {
            error = RemoveContents(path);
            // Tried even when the contents could not all be removed. The error from inside takes
            // precedence, because it names the cause while this one would just say that the folder
            // is not empty.
            const DWORD removed = RemoveEntry(path, found.dwFileAttributes);
            if (error == 0) error = removed;
        } else {
            error = RemoveEntry(path, found.dwFileAttributes);
        }
        if (firstError == 0) firstError = error;
    } while (FindNextFileW(search.Get(), &found));
    return firstError;
}

}  // namespace

const wchar_t* ProtectedFolderDacl(FolderReaders readers) {
    return readers == FolderReaders::kUsersMayRead ? kUsersMayReadDacl : kAdministratorsOnlyDacl;
}

DWORD CreateProtectedFolder(const std::wstring& path, FolderReaders readers) {
    UniqueLocalSecurityDescriptor descriptor;
    const DWORD error = DescriptorOf(readers, descriptor);
    if (error != 0) return error;
    SECURITY_ATTRIBUTES security = {};
    security.nLength = sizeof(security);
    security.lpSecurityDescriptor = descriptor.Get();
    security.bInheritHandle = FALSE;
    return CreateDirectoryW(path.c_str(), &security) ? 0 : GetLastError();
}

DWORD CreateProtectedFolders(const std::wstring& root, const std::wstring& folder, FolderReaders readers) {
    const std::wstring base = WithoutTrailingSeparators(root);
    const std::wstring target = WithoutTrailingSeparators(folder);
    // The length test comes first so that the index is in range and at least one character follows
    // the separator. The separator test keeps a sibling out: with root C:\data, the folder
    // C:\data2\x has a 2 at index 7 and is refused.
    if (base.empty() || target.size() <= base.size() + 1 || target[base.size()] != L'\\' ||
        CompareStringOrdinal(base.c_str(), static_cast<int>(base.size()), target.c_str(), static_cast<int>(base.size()),
                             TRUE) != CSTR_EQUAL) {
        return ERROR_BAD_PATHNAME;
    }
    if (!IsPlainFolder(GetFileAttributesW(base.c_str()))) return ERROR_PATH_NOT_FOUND;

    // Every step must go down: an empty, "." or ".." component could lead out of root. All are
    // checked before anything is created.
    std::vector<size_t> stepEnds;
    // Records where each step ends. For root C:\a and folder C:\a\b\cd, start is 5 and then 7, the
    // ends are 6 and 9, and the steps become C:\a\b and C:\a\b\cd.
    for (size_t start = base.size() + 1; start <= target.size();) {
        size_t end = target.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) end = target.size();
        const std::wstring component = target.substr(start, end - start);
        if (component.empty() || component == L"." || component == L"..") return ERROR_BAD_PATHNAME;
        stepEnds.push_back(end);
        start = end + 1;
    }
    // Outermost first, since CreateDirectoryW makes one level and needs the parent to exist.
    for (const size_t end : stepEnds) {
        const std::wstring step = target.substr(0, end);
        DWORD attributes = GetFileAttributesW(step.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = CreateProtectedFolder(step, readers);
            // Another process may create the same folder after the lookup. That is accepted, and
            // the attributes are read again so the check below judges what really stands there.
            if (error != 0 && error != ERROR_ALREADY_EXISTS) return error;
            attributes = GetFileAttributesW(step.c_str());
        }
        if (!IsPlainFolder(attributes)) return ERROR_DIRECTORY;
    }
    return 0;
}

DWORD RemoveTreeWithoutFollowingLinks(const std::wstring& folder) {
    const std::wstring literal = Literal(WithoutTrailingSeparators(folder));
    const DWORD attributes = GetFileAttributesW(literal.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // A folder that is already gone counts as removed, so repeating a removal succeeds.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
    }
    if (!IsPlainFolder(attributes)) return RemoveEntry(literal, attributes);
    const DWORD error = RemoveContents(literal);
    const DWORD removed = RemoveEntry(literal, attributes);
    return error != 0 ? error : removed;
}

std::wstring RandomHexName() {
    unsigned char random[4] = {};
    if (BCryptGenRandom(nullptr, random, sizeof(random), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return std::wstring();
    // Eight digits and the terminator. The bytes 0a ff 00 3c give 0aff003c; the zero padding keeps
    // the length fixed.
    wchar_t hex[9] = {};
    swprintf(hex, 9, L"%02x%02x%02x%02x", random[0], random[1], random[2], random[3]);
    return hex;
}

// Stops at the first character that is no digit, the terminator included, so a shorter terminated
// string gives false without being read past its end.
bool IsRandomHexName(const wchar_t* text) {
    for (size_t i = 0; i < kRandomHexNameLength; ++i) {
        const wchar_t c = text[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'))) return false;
    }
    return true;
}

bool IsScratchFolderName(const std::wstring& name, const std::wstring& prefix) {
    const std::wstring start = prefix + L".";
    const std::wstring end = kScratchFolderSuffix;
    // The length is compared first, which makes the offsets below valid. For prefix zu,
    // zu.0aff003c.tmp has 3 + 8 + 4 = 15 characters.
    return name.size() == start.size() + kRandomHexNameLength + end.size() &&
           _wcsnicmp(name.c_str(), start.c_str(), start.size()) == 0 && IsRandomHexName(name.c_str() + start.size()) &&
           _wcsicmp(name.c_str() + start.size() + kRandomHexNameLength, end.c_str()) == 0;
}

ScratchFolder::~ScratchFolder() {
    if (!path_.empty()) Remove();
}

DWORD ScratchFolder::Create(const std::wstring& parent, const std::wstring& prefix, FolderReaders readers) {
    // One object looks after one folder at a time; after Remove or Keep it can create another.
    if (!path_.empty()) return ERROR_INVALID_FUNCTION;
    const std::wstring base = WithoutTrailingSeparators(parent) + L"\\" + prefix + L".";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::wstring hex = RandomHexName();
        if (hex.empty()) return ERROR_GEN_FAILURE;
        const std::wstring path = base + hex + kScratchFolderSuffix;
        DWORD error = CreateProtectedFolder(path, readers);
        if (error == ERROR_ALREADY_EXISTS) continue;
        if (error != 0) return error;
        // Held without delete sharing: nobody can move it aside and put something else there.
        UniqueHandle held(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
        BY_HANDLE_FILE_INFORMATION info = {};
        if (!held.IsValid() || !GetFileInformationByHandle(held.Get(), &info)) {
            // Read before RemoveDirectoryW, which could overwrite the last error.
            error = GetLastError();
            RemoveDirectoryW(path.c_str());
            return error != 0 ? error : ERROR_GEN_FAILURE;
        }
        // The attributes come from the open handle, so they describe the very entry being held. A
        // link would have been opened as itself and is refused here.
        if (!IsPlainFolder(info.dwFileAttributes)) return ERROR_DIRECTORY;
        held_ = std::move(held);
        path_ = path + L"\\";
        return 0;
    }
    return ERROR_ALREADY_EXISTS;
}

DWORD ScratchFolder::Remove() {
    // The handle shares no delete access, so the folder could not be removed while it is open.
    held_.Reset();
    if (path_.empty()) return 0;
    const DWORD error = RemoveTreeWithoutFollowingLinks(path_);
    // Cleared even when the removal failed, so the destructor does not try again.
    path_.clear();
    return error;
}

// The empty path makes the destructor leave the folder alone. Callers that still need the path
// must copy it before this call.
void ScratchFolder::Keep() {
    held_.Reset();
    path_.clear();
}

}  // namespace velmoralib
