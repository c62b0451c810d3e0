// Packing, testing, placing and extracting the agent's configuration archive with the agent's
// own 7z.exe, for the provisioning tool.
#include "tools/ConfigArchive.h"

#include "commonlib/QZCommon/QZCommonHead.h"
#include "commonlib/VelmoraLogTask.h"
#include "commonlib/Win32/UniqueHandle.h"
#include "tools/AtomicFile.h"

#include <bcrypt.h>
#include <shlwapi.h>

#include <cwchar>

namespace {

using velmoralib::UniqueFindHandle;
using velmoralib::UniqueHandle;

constexpr const wchar_t* kArchiveName = L"vlmconf.conf";
constexpr const wchar_t* kStagingName = L"rallix-provision";
constexpr const wchar_t* kInUseMarker = L"in-use";
constexpr const wchar_t* kConfigurationInTree = L"zu\\etc\\config\\fw\\svelmora.conf";
// Everything the archiver says goes to its log file, nothing to the tool's console.
constexpr const wchar_t* kQuietSwitches = L" -bd -bso1 -bse1 -bsp0";

std::wstring LongPath(const std::wstring& path) {
    return path.compare(0, 4, L"\\\\?\\") == 0 ? path : L"\\\\?\\" + path;
}

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Both name one existing folder.
bool SameFolder(const std::wstring& a, const std::wstring& b) {
    BY_HANDLE_FILE_INFORMATION info[2] = {};
    const std::wstring* paths[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        UniqueHandle folder(CreateFileW(paths[i]->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!folder.IsValid() || !GetFileInformationByHandle(folder.Get(), &info[i])) return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

// The folder's own name ends in a dot.
bool EndsInDot(std::wstring folder) {
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return !folder.empty() && folder.back() == L'.';
}

DWORD CreateFolder(const std::wstring& path) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return 0;
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS && IsFolder(path) ? 0 : error;
}

// Removes a folder and everything below it; names are taken literally.
void RemoveTree(std::wstring folder) {
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    const std::wstring literal = LongPath(folder);
    WIN32_FIND_DATAW found;
    UniqueFindHandle search(FindFirstFileW((literal + L"\\*").c_str(), &found));
    if (search.IsValid()) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = literal + L"\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveTree(path);
            } else {
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search.Get(), &found));
        search.Reset();  // an open search would keep the folder from being removed
    }
    RemoveDirectoryW(literal.c_str());
}

std::wstring UserTemporaryFolder() {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return std::wstring();
    return std::wstring(folder, length);
}

// A private folder below the user's temporary folder for the archiver's files; removed with
// everything in it when the object ends. Its name marks it as the tools' temporary, and a file
// held open inside it tells other runs that it is in use.
class StagingFolder {
public:
    StagingFolder() = default;
    ~StagingFolder() {
        marker_.Reset();  // an open file cannot be deleted
        if (!path_.empty()) RemoveTree(path_);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    DWORD Create() {
        const std::wstring temporary = UserTemporaryFolder();
        if (temporary.empty()) return ERROR_PATH_NOT_FOUND;
        for (int attempt = 0; attempt < 8; ++attempt) {
            unsigned char random[4] = {};
            if (BCryptGenRandom(nullptr, random, sizeof(random), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
                return ERROR_GEN_FAILURE;
            }
            wchar_t hex[9];
            swprintf(hex, 9, L"%02x%02x%02x%02x", random[0], random[1], random[2], random[3]);
            const std::wstring path = temporary + L"~" + kStagingName + L"." + hex + kTemporarySuffix + L"\\";
            if (CreateDirectoryW(path.c_str(), nullptr)) {
                path_ = path;
                marker_.Reset(CreateFileW((path_ + kInUseMarker).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
                return marker_.IsValid() ? 0 : GetLastError();
            }
            const DWORD error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS) return error;
        }
        return ERROR_ALREADY_EXISTS;
    }
    const std::wstring& Path() const { return path_; }  // ends in a backslash

private:
    std::wstring path_;
    UniqueHandle marker_;  // held open for as long as the folder is in use
};

DWORD Fail(ArchiveFailure& failure, const char* step, DWORD error, const std::wstring& path = std::wstring()) {
    failure.step = step;
    failure.path = path;
    return error;
}

DWORD FindArchiver(std::wstring& archiver, ArchiveFailure& failure) {
    if (!velmoralib::Get7zPath(archiver)) {
        return Fail(failure, "finding the agent's installation folder (AppHome)", ERROR_PATH_NOT_FOUND);
    }
    const DWORD attributes = GetFileAttributesW(archiver.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Fail(failure, "finding 7z.exe", ERROR_FILE_NOT_FOUND, archiver);
    }
    return 0;
}

// Runs "<archiver> <command> -p<password> -- <operands>" in the current working folder.
DWORD RunArchiver(const std::wstring& archiver, const std::wstring& command, const std::wstring& operands,
                  const std::wstring& logFile, DWORD& exitCode) {
    const velmoralib::ArchiverCommandLine line(archiver, command + kQuietSwitches, L"-- " + operands);
    DWORD code = 1;
    const BOOL ran =
        velmoralib::RunApplication(line.WithPassword().c_str(), &code, kArchiverTimeLimitMs, 1, logFile.c_str());
    const DWORD error = ran ? 0 : GetLastError();
    if (!ran) return error != 0 ? error : ERROR_GEN_FAILURE;
    exitCode = code;
    return 0;
}

// 0 when the archiver ran and ended with exit code 0.
DWORD RunArchiverStep(const std::wstring& archiver, const std::wstring& command, const std::wstring& operands,
                      const StagingFolder& staging, const char* step, ArchiveFailure& failure) {
    DWORD exitCode = 0;
    const DWORD error = RunArchiver(archiver, command, operands, staging.Path() + L"7z.log", exitCode);
    if (error != 0) return Fail(failure, step, error, archiver);
    if (exitCode != 0) {
        failure.archiverExitCode = exitCode;
        return Fail(failure, step, ERROR_EXTENDED_ERROR);
    }
    return 0;
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

}  // namespace

DWORD LocateConfigArchive(ArchiveFiles& files) {
    std::wstring folder;
    DWORD error = velmoralib::GetAppDataDir(folder);
    if (error != 0) return error;
    wchar_t resolved[MAX_PATH] = {};
    const DWORD length = GetFullPathNameW(folder.c_str(), MAX_PATH, resolved, nullptr);
    if (length == 0) return GetLastError();
    if (length >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    ArchiveFiles located;
    located.name = folder + kArchiveName;
    located.resolved = LongPath(resolved) + kArchiveName;
    located.literal = LongPath(located.name);
    files = located;
    return 0;
}

DWORD RefreshConfigArchive(const std::wstring& recoveryFolder, ArchiveFailure& failure) {
    std::wstring archiver;
    DWORD error = FindArchiver(archiver, failure);
    if (error != 0) return error;
    ArchiveFiles files;
    error = LocateConfigArchive(files);
    if (error != 0) return Fail(failure, "finding the archive's folder", error);
    StagingFolder staging;
    error = staging.Create();
    if (error != 0) return Fail(failure, "creating a private temporary folder", error);

    const std::wstring packed = staging.Path() + L"vlmconf.7z";
    {
        // The archive holds the path relative to the folder that recovery extracts into.
        velmoralib::CurrentDirGuard inAgentTemporaryFolder(recoveryFolder.c_str());
        error = RunArchiverStep(archiver, L"a -t7z -spd -sse -y", Quoted(packed) + L" " + Quoted(kConfigurationInTree),
                                staging, "packing the configuration", failure);
    }
    if (error != 0) return error;
    error = RunArchiverStep(archiver, L"t", Quoted(packed), staging, "testing the new archive", failure);
    if (error != 0) return error;
    std::string bytes;
    error = ReadWholeFile(packed, bytes);
    if (error != 0) return Fail(failure, "reading the new archive", error, packed);

    const std::wstring resolvedFolder = FolderOf(files.resolved);
    const std::wstring literalFolder = FolderOf(files.literal);
    error = CreateFolder(resolvedFolder);
    if (error == 0) error = ReplaceFileContents(files.resolved, bytes);
    if (error != 0) return Fail(failure, "putting the archive in place", error, files.resolved);
    // A second folder under the literal name would keep an old archive for the archiver to find.
    const bool literalIsApart = !SameFolder(literalFolder, resolvedFolder);
    if (literalIsApart && IsFolder(literalFolder)) {
        error = ReplaceFileContents(files.literal, bytes);
        if (error != 0) return Fail(failure, "putting the archive in place", error, files.literal);
    }

    // The archiver, handed the name that recovery hands it, must open this archive.
    DWORD exitCode = 0;
    error = RunArchiver(archiver, L"t", Quoted(files.name), staging.Path() + L"7z.log", exitCode);
    if (error != 0) return Fail(failure, "testing the archive where recovery looks", error, archiver);
    // Only a system that keeps trailing dots (Wine) lets the archiver's literal retry reach another
    // folder; on Windows a failure here has another cause, and no dotted folder is made.
    if (exitCode != 0 && literalIsApart && !IsFolder(literalFolder) && EndsInDot(resolvedFolder)) {
        error = CreateFolder(literalFolder);
        if (error == 0) error = ReplaceFileContents(files.literal, bytes);
        if (error != 0) return Fail(failure, "putting the archive in place", error, files.literal);
        error = RunArchiverStep(archiver, L"t", Quoted(files.name), staging, "testing the archive where recovery looks",
                                failure);
        return error;
    }
    if (exitCode != 0) {
        failure.archiverExitCode = exitCode;
        return Fail(failure, "testing the archive where recovery looks", ERROR_EXTENDED_ERROR, files.name);
    }
    return 0;
}

DWORD ReadArchivedConfiguration(std::string& configuration, ArchiveFailure& failure) {
    std::wstring archiver;
    ArchiveFiles files;
    DWORD error = LocateConfigArchive(files);
    if (error != 0) return Fail(failure, "finding the archive's folder", error);
    if (!PathFileExistsW(files.name.c_str()))
        return Fail(failure, "finding the archive", ERROR_FILE_NOT_FOUND, files.name);
    error = FindArchiver(archiver, failure);
    if (error != 0) return error;
    StagingFolder staging;
    error = staging.Create();
    if (error != 0) return Fail(failure, "creating a private temporary folder", error);
    // No trailing backslash inside the quotes, where it would escape the closing quote.
    const std::wstring into = staging.Path().substr(0, staging.Path().size() - 1);
    error = RunArchiverStep(archiver, L"x -y -aoa \"-o" + into + L"\"", Quoted(files.name), staging,
                            "extracting the archive", failure);
    if (error != 0) return error;
    std::string bytes;
    error = ReadWholeFile(staging.Path() + kConfigurationInTree, bytes);
    if (error != 0) return Fail(failure, "reading the archived configuration", error);
    configuration.swap(bytes);
    return 0;
}

const char* ArchiverExitCodeMeaning(DWORD exitCode) {
    switch (exitCode) {
    case 0:
        return "no error";
    case 1:
        return "warning: some files could not be processed";
    case 2:
        return "fatal error: a wrong archive password, a damaged archive or a file that cannot be read";
    case 7:
        return "command line error";
    case 8:
        return "not enough memory";
    case 255:
        return "stopped by the user";
    default:
        return "unknown error";
    }
}

DWORD RemoveLeftoverStagingFolders(unsigned& removed) {
    const std::wstring temporary = UserTemporaryFolder();
    if (temporary.empty()) return ERROR_PATH_NOT_FOUND;
    WIN32_FIND_DATAW found;
    UniqueFindHandle search(FindFirstFileW((temporary + L"*").c_str(), &found));
    if (!search.IsValid()) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    unsigned count = 0;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
        if (!IsTemporaryOf(found.cFileName, kStagingName)) continue;
        const std::wstring folder = temporary + found.cFileName;
        // A run still going holds its marker open, and the marker cannot be deleted.
        if (!DeleteFileW((folder + L"\\" + kInUseMarker).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) continue;
        RemoveTree(folder);
        ++count;
    } while (FindNextFileW(search.Get(), &found));
    removed = count;
    return 0;
}
