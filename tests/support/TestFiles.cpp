// File and folder helpers of the tests, written against the plain Win32 calls so that they
// take and see names exactly as the library does.
#include "tests/support/TestFiles.h"

#include <windows.h>
#include <shlobj.h>

#include "commonlib/Win32/UniqueHandle.h"

namespace rallix_test {

using velmoralib::UniqueFindHandle;
using velmoralib::UniqueHandle;

// Arranges and inspects files for the tests with direct Win32 calls, so results come from the
// system's own view of a path. Every handle and search is held by an owner that closes it on
// return. RemoveTree calls itself for each entry of a folder and uses LongPath to keep names
// literal, while the other helpers use the path as given. In Widen, the step through unsigned char
// keeps byte E9 as 00E9 where a signed char would extend to FFE9.
std::wstring Widen(const char* text) {
    std::wstring wide;
    for (; *text != '\0'; ++text) wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return wide;
}

std::wstring LongPath(const std::wstring& path) { return L"\\\\?\\" + path; }

void RemoveTree(const std::wstring& path) {
    // Without the prefix Win32 strips trailing dots, so "name." would remove "name" instead. A
    // path that already has it, as in each recursive call, is not prefixed twice.
    const std::wstring literal = path.compare(0, 4, L"\\\\?\\") == 0 ? path : LongPath(path);
    const DWORD attributes = GetFileAttributesW(literal.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // DeleteFileW refuses a read-only file, so the attribute is cleared first.
        SetFileAttributesW(literal.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(literal.c_str());
        return;
    }
    WIN32_FIND_DATAW found;
    UniqueFindHandle search(FindFirstFileW((literal + L"\\*").c_str(), &found));
    if (search.IsValid()) {
        do {
            const std::wstring name = found.cFileName;
            // These two entries stand for the folder itself and its parent, and following them
            // would leave the tree or never end.
            if (name != L"." && name != L"..") RemoveTree(literal + L"\\" + name);
        } while (FindNextFileW(search.Get(), &found));
        search.Reset();  // an open search would keep the folder from being removed
    }
    // Only an empty folder can be removed, so this comes after its entries are gone.
    RemoveDirectoryW(literal.c_str());
}

bool FileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsEmptyFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    UniqueFindHandle search(FindFirstFileW((folder + L"\\*").c_str(), &found));
    // A missing folder and a path that names a file both end here, so false does not prove that
    // something is inside.
    if (!search.IsValid()) return false;
    bool empty = true;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") empty = false;
    } while (empty && FindNextFileW(search.Get(), &found));
    return empty;
}

std::string ReadWholeFile(const std::wstring& path) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return std::string();
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) bytes.append(buffer, read);
    return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    // The result is not checked because an existing folder is reported as an error too; a folder
    // that is really missing shows when the file cannot be created.
    SHCreateDirectoryExW(nullptr, path.substr(0, path.find_last_of(L'\\')).c_str(), nullptr);
    UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return false;
    DWORD written = 0;
    // A short write counts as failure even when the call itself succeeds.
    return WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

std::wstring CurrentFolder() {
    wchar_t folder[MAX_PATH] = {};
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
    // On success the length leaves out the terminating null; when the buffer is too small it is
    // the size needed, so MAX_PATH or more means the buffer holds no usable path.
    return (length == 0 || length >= MAX_PATH) ? std::wstring() : std::wstring(folder, length);
}

}  // namespace rallix_test
