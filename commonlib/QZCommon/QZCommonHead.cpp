#include "commonlib/QZCommon/QZCommonHead.h"

#include <shlobj.h>
#include <strsafe.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>

#include "commonlib/AgentConfiguration.h"
#include "commonlib/VelmoraLog.h"
#include "commonlib/Win32/ProtectedFolder.h"
#include "commonlib/Win32/UniqueHandle.h"

namespace {

constexpr const wchar_t* kAgentKey = L"Software\\Dorvane\\Velmora";
constexpr const wchar_t* kArchiverName = L"7z.exe";
constexpr size_t kDriveCapacity = 3;
constexpr size_t kPartCapacity = 256;
// The longest path the system can name (a \\?\ path's limit).
constexpr DWORD kLongestPath = 32768;
// CreateDirectoryW's limit; under Wine the shell cuts a longer name instead of refusing it.
constexpr size_t kCreatableFolderLimit = MAX_PATH - 12;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Anything else (relative, drive-relative, unexpanded references, UNC or device names)
// would be resolved against the working folder or lead off the machine.
bool IsFullyQualifiedLocalPath(const std::wstring& path) {
    return path.size() >= 3 && IsAsciiLetter(path[0]) && path[1] == L':' && IsSeparator(path[2]);
}

// Backslashes throughout and one at the end, so that "7z.exe" appended names a file in the
// folder ("C:\Agent" would give C:\Agent7z.exe) and logged command lines read as usual.
std::wstring AsFolder(std::wstring path) {
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    if (path.back() != L'\\') path += L'\\';
    return path;
}

// The runtime's splitter ends the process through the invalid-parameter handler on
// Windows when a part does not fit, so the lengths are measured first with its rules:
// a drive is "X:", the directory runs to the last separator, the extension from the
// last dot after it.
bool PartsFit(const std::wstring& path) {
    size_t start = (path.size() >= 2 && path[1] == L':') ? 2 : 0;
    size_t nameStart = start;
    for (size_t i = start; i < path.size(); ++i) {
        if (IsSeparator(path[i])) nameStart = i + 1;
    }
    size_t extStart = path.size();
    for (size_t i = nameStart; i < path.size(); ++i) {
        if (path[i] == L'.') extStart = i;
    }
    return start < kDriveCapacity && nameStart - start < kPartCapacity && extStart - nameStart < kPartCapacity &&
           path.size() - extStart < kPartCapacity;
}

}  // namespace

namespace QZHijack {
namespace UtilSub {

std::wstring GetModuleDirectory() {
    wchar_t path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A cut name fills the buffer and may lack its terminator.
    if (length == 0 || length >= MAX_PATH) return std::wstring();

    velmoralib::PathParts parts(path);
    wchar_t folder[MAX_PATH] = {};
    HRESULT result = StringCchCopyW(folder, MAX_PATH, parts.drive);
    if (FAILED(result)) {
        // Both records name the header as their source file, as they always have: kept on purpose.
        g_log.Print(velmoralib::LogLevel::kError, L"QZCommon/QZCommonHead.h", L"QZHijack::UtilSub::GetModuleDirectory",
                    __LINE__, L"StringCchCopyW fail,err=%X", result);
        return std::wstring();
    }
    result = StringCchCatW(folder, MAX_PATH, parts.dir);
    if (FAILED(result)) {
        g_log.Print(velmoralib::LogLevel::kError, L"QZCommon/QZCommonHead.h", L"QZHijack::UtilSub::GetModuleDirectory",
                    __LINE__, L"StringCchCatW fail,err=%X", result);
        return std::wstring();
    }
    return folder;
}

}  // namespace UtilSub
}  // namespace QZHijack

namespace velmoralib {

bool IsNullOrEmpty(const wchar_t* text) { return text == nullptr || *text == L'\0'; }

std::wstring RunningProgramPath() {
    // A cut name fills the buffer and may lack its terminator, so only a shorter one counts.
    for (DWORD capacity = MAX_PATH;; capacity = capacity * 8 < kLongestPath ? capacity * 8 : kLongestPath) {
        std::wstring path(capacity, L'\0');
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], capacity);
        if (length == 0) return std::wstring();
        if (length < capacity) {
            path.resize(length);
            return path;
        }
        if (capacity == kLongestPath) return std::wstring();
    }
}

std::wstring RunningProgramFolder() {
    const std::wstring path = RunningProgramPath();
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

std::wstring FileNameOf(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring MultiToWide(const std::string& text, UINT codePage) {
    int needed = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
    if (needed <= 0) return std::wstring();
    std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[needed]);
    if (!buffer) return std::wstring();
    if (MultiByteToWideChar(codePage, 0, text.c_str(), -1, buffer.get(), needed) == 0) {
        return std::wstring();
    }
    return std::wstring(buffer.get());
}

std::wstring AnsiToWide(const std::string& text) {
    if (text.empty()) return std::wstring();
    return MultiToWide(text, CP_ACP);
}

std::wstring QueryAgentRegString(const std::wstring& valueName) {
    UniqueRegKey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAgentKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key.Receive(),
                        nullptr) != ERROR_SUCCESS &&
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAgentKey, 0, KEY_READ | KEY_WOW64_32KEY, key.Receive()) != ERROR_SUCCESS) {
        return std::wstring();
    }

    wchar_t value[MAX_PATH] = {};
    DWORD type = 0;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
        ERROR_SUCCESS) {
        return std::wstring();
    }
    // The registry hands back whatever bytes were stored: the type, an even size and a
    // final NUL must be checked here.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::wstring();
    if (size == 0) return std::wstring();
    if (size % sizeof(wchar_t) != 0 || value[size / sizeof(wchar_t) - 1] != L'\0') {
        return std::wstring();
    }
    return std::wstring(value);
}

std::wstring GetAppHome() {
    std::wstring home = QueryAgentRegString(L"AppHome");
    // The archiver runs while the working folder is the extraction folder, so a value
    // that is not fully qualified would find a 7z.exe that anyone may have put there.
    if (!IsFullyQualifiedLocalPath(home)) return QZHijack::UtilSub::GetModuleDirectory();
    return AsFolder(home);
}

bool Get7zPath(std::wstring& path) {
    path.clear();
    path = GetAppHome();
    if (path.empty()) return false;
    path += kArchiverName;
    return true;
}

DWORD GetAppDataDir(std::wstring& folder) {
    std::wstring located;
    const DWORD error = LocateAppDataDir(located);
    if (error != 0) return error;
    int created = SHCreateDirectoryExW(nullptr, located.c_str(), nullptr);
    if (created != ERROR_SUCCESS && created != ERROR_FILE_EXISTS && created != ERROR_ALREADY_EXISTS) {
        SetLastError(static_cast<DWORD>(created));
    }
    folder.swap(located);
    return 0;
}

DWORD LocateAppDataDir(std::wstring& folder) {
    wchar_t buffer[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_SYSTEM, TRUE)) return GetLastError();
    HRESULT result = StringCchCatW(buffer, MAX_PATH, velmoralib::kConfigArchiveFolderBelowSystem);
    if (result != S_OK) return static_cast<DWORD>(result);
    folder = buffer;
    return 0;
}

std::wstring GetCurrentDir() {
    DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return std::wstring();
    std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[needed]);
    if (!buffer) return std::wstring();
    DWORD length = GetCurrentDirectoryW(needed, buffer.get());
    // A folder changed by another thread in between may no longer fit.
    if (length == 0 || length >= needed) return std::wstring();
    return std::wstring(buffer.get(), length);
}

DWORD SetCurrentDirFromPath(const std::wstring& path) {
    if (path.empty()) return ERROR_INVALID_PARAMETER;
    PathParts parts(path);
    if (!SetCurrentDirectoryW(parts.DriveAndDir().c_str())) return GetLastError();
    return 0;
}

DWORD CreateDirFromPath(const std::wstring& path) {
    if (path.empty()) return ERROR_INVALID_PARAMETER;
    const std::wstring folder = PathParts(path).DriveAndDir();
    if (folder.empty()) return ERROR_INVALID_PARAMETER;
    if (!IsFullyQualifiedLocalPath(folder)) return ERROR_BAD_PATHNAME;
    if (folder.size() >= kCreatableFolderLimit) return ERROR_FILENAME_EXCED_RANGE;

    // One backslash between names and none at the end, as the level-by-level creation needs.
    std::wstring target;
    for (wchar_t c : folder) {
        const bool separator = IsSeparator(c);
        if (separator && !target.empty() && target.back() == L'\\') continue;
        target += separator ? L'\\' : c;
    }
    if (target.size() > 3 && target.back() == L'\\') target.pop_back();

    // The nearest folder that exists already is where the protected levels start.
    std::wstring existing = target;
    for (;;) {
        const DWORD attributes = GetFileAttributesW(existing.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) break;
            return existing == target ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return error;
        const size_t cut = existing.find_last_of(L'\\');
        if (cut == std::wstring::npos || cut < 3) return ERROR_PATH_NOT_FOUND;  // not even the drive
        existing.resize(cut);
    }
    if (existing == target) return 0;
    return velmoralib::CreateProtectedFolders(existing, target, velmoralib::FolderReaders::kUsersMayRead);
}

PathParts::PathParts(const std::wstring& path) : drive{}, dir{}, fname{}, ext{} {
    if (!PartsFit(path)) {
        errno = ERANGE;
        return;
    }
    errno = _wsplitpath_s(path.c_str(), drive, kDriveCapacity, dir, kPartCapacity, fname, kPartCapacity, ext,
                          kPartCapacity);
}

std::wstring PathParts::DriveAndDir() const { return std::wstring(drive) + dir; }

CurrentDirGuard::CurrentDirGuard(const wchar_t* path) : changeResult_(ERROR_INVALID_PARAMETER) {
    if (IsNullOrEmpty(path)) return;
    savedFolder_ = GetCurrentDir();
    changeResult_ = SetCurrentDirFromPath(path);
}

CurrentDirGuard::~CurrentDirGuard() {
    if (!savedFolder_.empty()) SetCurrentDirectoryW(savedFolder_.c_str());
}

}  // namespace velmoralib
