// Crash-safe file replacement through a flushed temporary and one rename, whole-file reads,
// and the removal of temporaries that an interrupted run left behind.
#include "tools/AtomicFile.h"

#include "commonlib/Win32/UniqueHandle.h"

#include <bcrypt.h>

#include <cwchar>

namespace {

using velmoralib::UniqueFindHandle;
using velmoralib::UniqueHandle;

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

std::wstring NameOf(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

bool IsHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

std::wstring TemporaryNameFor(const std::wstring& target) {
    unsigned char random[4] = {};
    if (BCryptGenRandom(nullptr, random, sizeof(random), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        const DWORD fallback = GetTickCount() ^ (GetCurrentProcessId() << 16);
        memcpy(random, &fallback, sizeof(random));
    }
    wchar_t hex[9];
    swprintf(hex, 9, L"%02x%02x%02x%02x", random[0], random[1], random[2], random[3]);
    return FolderOf(target) + L"~" + NameOf(target) + L"." + hex + kTemporarySuffix;
}

DWORD WriteAll(HANDLE file, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(bytes.size() - done > 1u << 20 ? 1u << 20 : bytes.size() - done);
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return GetLastError();
        if (written == 0) return ERROR_WRITE_FAULT;
        done += written;
    }
    return 0;
}

}  // namespace

StagedFile::~StagedFile() {
    if (!temporary_.empty()) DeleteFileW(temporary_.c_str());
}

DWORD StagedFile::Stage(const std::wstring& target, const std::string& bytes) {
    if (!temporary_.empty()) return ERROR_INVALID_FUNCTION;
    std::wstring temporary;
    UniqueHandle file;
    // A name already taken can only be another run's temporary; draw again.
    for (int attempt = 0; attempt < 8 && !file.IsValid(); ++attempt) {
        temporary = TemporaryNameFor(target);
        file.Reset(
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsValid()) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_EXISTS) return error;
        }
    }
    if (!file.IsValid()) return ERROR_FILE_EXISTS;
    DWORD error = WriteAll(file.Get(), bytes);
    if (error == 0 && !FlushFileBuffers(file.Get())) error = GetLastError();
    // Closed by hand: a failed close can be the first report of a failed write.
    const DWORD closeError = CloseHandle(file.Release()) ? 0 : GetLastError();
    if (error == 0) error = closeError;
    if (error != 0) {
        DeleteFileW(temporary.c_str());
        return error;
    }
    target_ = target;
    temporary_ = temporary;
    return 0;
}

DWORD StagedFile::Commit() {
    if (temporary_.empty()) return ERROR_INVALID_FUNCTION;
    if (!MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return GetLastError();
    }
    temporary_.clear();
    return 0;
}

DWORD ReplaceFileContents(const std::wstring& path, const std::string& bytes) {
    StagedFile staged;
    const DWORD error = staged.Stage(path, bytes);
    return error != 0 ? error : staged.Commit();
}

DWORD ReadWholeFile(const std::wstring& path, std::string& bytes) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return GetLastError();
    std::string read;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.Get(), buffer, sizeof(buffer), &got, nullptr)) return GetLastError();
        if (got == 0) break;
        read.append(buffer, got);
    }
    bytes.swap(read);
    return 0;
}

bool IsTemporaryOf(const std::wstring& name, const std::wstring& targetName) {
    const std::wstring start = L"~" + targetName + L".";
    const std::wstring end = kTemporarySuffix;
    if (name.size() != start.size() + 8 + end.size()) return false;
    if (_wcsnicmp(name.c_str(), start.c_str(), start.size()) != 0) return false;
    if (_wcsicmp(name.c_str() + start.size() + 8, end.c_str()) != 0) return false;
    for (size_t i = start.size(); i < start.size() + 8; ++i) {
        if (!IsHexDigit(name[i])) return false;
    }
    return true;
}

DWORD RemoveLeftoverTemporaries(const std::wstring& target, unsigned& removed) {
    const std::wstring folder = FolderOf(target);
    const std::wstring targetName = NameOf(target);
    WIN32_FIND_DATAW found;
    // Every name is listed and matched here: a wildcard would also match 8.3 short names.
    UniqueFindHandle search(FindFirstFileW((folder + L"*").c_str(), &found));
    if (!search.IsValid()) {
        const DWORD error = GetLastError();
        removed = 0;
        return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? 0 : error;
    }
    unsigned count = 0;
    DWORD firstError = 0;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        if (!IsTemporaryOf(found.cFileName, targetName)) continue;
        if (DeleteFileW((folder + found.cFileName).c_str())) {
            ++count;
        } else if (firstError == 0) {
            firstError = GetLastError();
        }
    } while (FindNextFileW(search.Get(), &found));
    removed = count;
    return firstError;
}
