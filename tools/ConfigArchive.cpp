// Packing, testing and replacing the agent's configuration archive with the agent's own 7z.exe,
// for the provisioning tool.
#include "tools/ConfigArchive.h"

#include "commonlib/AgentConfiguration.h"
#include "commonlib/QZCommon/QZCommonHead.h"
#include "commonlib/VelmoraLogTask.h"
#include "commonlib/Win32/UniqueHandle.h"

#include <shlwapi.h>

#include <cwchar>

namespace {

using velmoralib::FileNameOf;
using velmoralib::FolderOf;
using velmoralib::FolderReaders;
using velmoralib::IsFolder;
using velmoralib::UniqueFindHandle;
using velmoralib::UniqueHandle;

// Prepare names its private folder with this prefix and FindLeftoverPrivateFolders searches by it,
// so both must use the same one.
constexpr const wchar_t* kPrivatePrefix = L"rallix-provision";
// Everything the archiver says goes to its log file, nothing to the tool's console.
constexpr const wchar_t* kQuietSwitches = L" -bd -bso1 -bse1 -bsp0";

// The prefix makes Windows take the path literally, without resolving ".." or turning slashes
// round, so the path passed in must already be absolute. One that has the prefix is returned
// unchanged.
std::wstring LongPath(const std::wstring& path) {
    return path.compare(0, 4, L"\\\\?\\") == 0 ? path : L"\\\\?\\" + path;
}

// Both name one existing folder.
bool SameFolder(const std::wstring& a, const std::wstring& b) {
    // Names can differ for one folder, so the volume's serial number and the file index are
    // compared instead. Opening a folder needs FILE_FLAG_BACKUP_SEMANTICS; no access rights are
    // needed to query it. A folder that cannot be opened makes the answer false, which therefore
    // does not prove that two folders exist.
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

// A folder of the system's (the archive's), made as recovery's lookup would make it.
DWORD CreateFolder(const std::wstring& path) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return 0;
    // Read before IsFolder, whose own calls could change it. ERROR_ALREADY_EXISTS is also what a
    // plain file of that name gives, hence the second test.
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS && IsFolder(path) ? 0 : error;
}

// Hands the error back so that a caller can record and return it in one statement. Without a path
// it empties the one recorded before; archiverExitCode and putBackError stay as they are.
DWORD Fail(ArchiveFailure& failure, const char* step, DWORD error, const std::wstring& path = std::wstring()) {
    failure.step = step;
    failure.path = path;
    return error;
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// Runs "<archiver> <command> -p<password> -- <operands>" in the current working folder.
DWORD RunArchiver(const std::wstring& archiver, const std::wstring& command, const std::wstring& operands,
                  const std::wstring& logFile, DWORD& exitCode) {
    // After "--" 7-Zip reads no more switches, so an operand that begins with a dash is still
    // taken as a name.
    const velmoralib::ArchiverCommandLine line(archiver, command + kQuietSwitches, L"-- " + operands);
    DWORD code = 1;
    const BOOL ran = velmoralib::RunApplication(line.WithPassword().c_str(), &code, kArchiverTimeLimitMs, 1,
                                                logFile.empty() ? nullptr : logFile.c_str());
    const DWORD error = ran ? 0 : GetLastError();
    // A failed run must not come back as 0, which would look like success, so a missing error code
    // becomes ERROR_GEN_FAILURE.
    if (!ran) return error != 0 ? error : ERROR_GEN_FAILURE;
    exitCode = code;
    return 0;
}

// 0 when the archiver ran and ended with exit code 0.
DWORD RunArchiverStep(const std::wstring& archiver, const std::wstring& command, const std::wstring& operands,
                      const std::wstring& logFile, const char* step, ArchiveFailure& failure) {
    DWORD exitCode = 0;
    const DWORD error = RunArchiver(archiver, command, operands, logFile, exitCode);
    if (error != 0) return Fail(failure, step, error, archiver);
    // Even 7-Zip's exit code 1, a mere warning, counts as failure. ERROR_EXTENDED_ERROR tells the
    // caller that the archiver did run and that its own code is in archiverExitCode.
    if (exitCode != 0) {
        failure.archiverExitCode = exitCode;
        return Fail(failure, step, ERROR_EXTENDED_ERROR);
    }
    return 0;
}

// The configuration's path in the archive's tree (ASCII, so widened as it is).
std::wstring ConfigurationInTree() { return velmoralib::AnsiToWide(velmoralib::kConfigurationInTree); }

}  // namespace

// One place of the archive: the file, what it held before, and the new bytes staged beside it.
struct ArchiveUpdate::Copy {
    std::wstring path;
    // Decides how PutOldCopiesBack undoes this place: the old bytes and time are written again, or
    // the new file is deleted.
    bool existed = false;
    std::string oldBytes;
    FILETIME oldTime = {};
    StagedFile staged;
};

// Gives one archive under three spellings: name as configured, resolved after Windows has
// normalised the folder, and literal with normalisation switched off. For a folder C:\a\..\b,
// resolved lies in \\?\C:\b while literal keeps the "..", so the two can lead to different places.
DWORD LocateConfigArchive(ArchiveFolder folderUse, ArchiveFiles& files) {
    std::wstring folder;
    DWORD error = folderUse == ArchiveFolder::kCreateWhenMissing ? velmoralib::GetAppDataDir(folder)
                                                                 : velmoralib::LocateAppDataDir(folder);
    if (error != 0) return error;
    wchar_t resolved[MAX_PATH] = {};
    const DWORD length = GetFullPathNameW(folder.c_str(), MAX_PATH, resolved, nullptr);
    if (length == 0) return GetLastError();
    // When the buffer is too small, GetFullPathNameW returns the size it needs instead of failing,
    // so a length of MAX_PATH or more means resolved was not filled.
    if (length >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    // Collected here first, so files is untouched on failure.
    ArchiveFiles located;
    located.name = folder + velmoralib::kConfigArchiveName;
    located.resolved = LongPath(resolved) + velmoralib::kConfigArchiveName;
    located.literal = LongPath(located.name);
    files = located;
    return 0;
}

// Writes archiver only when 7z.exe is really there; the failure tells an unknown installation
// folder from a missing program.
DWORD FindArchiver(std::wstring& archiver, ArchiveFailure& failure) {
    std::wstring found;
    if (!velmoralib::Get7zPath(found)) {
        return Fail(failure, "finding the agent's installation folder (AppHome)", ERROR_PATH_NOT_FOUND);
    }
    if (!velmoralib::IsFile(found)) {
        return Fail(failure, "finding 7z.exe", ERROR_FILE_NOT_FOUND, found);
    }
    archiver.swap(found);
    return 0;
}

// Works by changing the process's working folder until the archiver has ended, so archiver and
// archive should be full paths: a relative one would be looked up from the new folder.
DWORD PackConfiguration(const std::wstring& archiver, const std::wstring& from, const std::wstring& archive,
                        ArchiveFailure& failure) {
    // The guard takes the folder part of its path: from with a trailing separator is from itself.
    std::wstring folder = from;
    if (folder.empty() || folder.back() != L'\\') folder += L'\\';
    // The archive holds the path relative to the folder that recovery extracts into.
    velmoralib::CurrentDirGuard inFrom(folder.c_str());
    const DWORD changed = inFrom.ChangeResult();
    if (changed != 0) return Fail(failure, "changing into the folder to pack from", changed, from);
    // -spd turns off wildcards in names, and -sse makes 7-Zip stop when it cannot open the input
    // instead of finishing an archive without it.
    return RunArchiverStep(archiver, L"a -t7z -spd -sse -y", Quoted(archive) + L" " + Quoted(ConfigurationInTree()),
                           FolderOf(archive) + L"7z.log", "packing the configuration", failure);
}

DWORD TestArchive(const std::wstring& archiver, const std::wstring& name, const std::wstring& logFile,
                  ArchiveFailure& failure) {
    const DWORD error =
        RunArchiverStep(archiver, L"t", Quoted(name), logFile, "testing the archive where recovery looks", failure);
    // RunArchiverStep records the archiver's path when it could not be run and none when it ended
    // with an error; in the second case the archive is what to name.
    if (error != 0 && failure.path.empty()) failure.path = name;
    return error;
}

std::vector<std::wstring> FindLeftoverPrivateFolders(const std::wstring& parent) {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW entry;
    UniqueFindHandle search(FindFirstFileW((parent + L"\\*").c_str(), &entry));
    // A parent that is missing or cannot be listed gives an empty result, not an error.
    if (!search.IsValid()) return found;
    do {
        const std::wstring name = entry.cFileName;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            velmoralib::IsScratchFolderName(name, kPrivatePrefix)) {
            found.push_back(parent + L"\\" + name);
        }
    } while (FindNextFileW(search.Get(), &entry));
    return found;
}

// Defined here, as is the destructor, because copies_ owns Copy objects and Copy is a complete
// type only in this file.
ArchiveUpdate::ArchiveUpdate() = default;

ArchiveUpdate::~ArchiveUpdate() = default;

// Does all that can fail early while the archive in use stays untouched: packs the configuration
// in a private folder, unpacks and compares it, stages the result beside each place and tests a
// staged copy. It may create the archive's folders. Commit may follow only when this returned 0,
// since copies_ can be filled even when the last test failed.
DWORD ArchiveUpdate::Prepare(const std::wstring& privateParent, const std::string& configuration, const FILETIME& stamp,
                             ArchiveFailure& failure) {
    DWORD error = FindArchiver(archiver_, failure);
    if (error != 0) return error;
    error = LocateConfigArchive(ArchiveFolder::kCreateWhenMissing, files_);
    if (error != 0) return Fail(failure, "finding the archive's folder", error);

    // Only administrators can reach into this folder, from its creation on.
    error = private_.Create(privateParent, kPrivatePrefix, FolderReaders::kAdministratorsOnly);
    if (error != 0) return Fail(failure, "creating a private folder", error, privateParent);
    const std::wstring& folder = private_.Path();
    const std::wstring inTree = ConfigurationInTree();
    // The tree's folders, each below the one before: zu, zu\etc, and so on.
    for (size_t end = inTree.find(L'\\'); end != std::wstring::npos; end = inTree.find(L'\\', end + 1)) {
        // CreateDirectoryW makes one level at a time, so the loop stops at each backslash. The
        // private folder is new, so a level that already exists is an error too.
        const std::wstring below = folder + inTree.substr(0, end);
        if (!CreateDirectoryW(below.c_str(), nullptr)) {
            return Fail(failure, "creating a private folder", GetLastError(), below);
        }
    }
    error = ReplaceFileContents(folder + inTree, configuration, &stamp);
    if (error != 0) return Fail(failure, "writing the configuration to pack", error, folder + inTree);
    const std::wstring packed = folder + L"vlmconf.7z";
    error = PackConfiguration(archiver_, folder, packed, failure);
    if (error != 0) return error;
    // Unpacked again, the new archive must give back exactly the new configuration.
    error = RunArchiverStep(archiver_, L"x -y \"-o" + folder + L"check\"", Quoted(packed), folder + L"7z.log",
                            "extracting the new archive", failure);
    if (error != 0) return error;
    std::string bytes;
    // The x command restores the paths stored in the archive, so the file lies under check at the
    // same place as in the tree. A failed read and a difference are reported as the same step, the
    // difference as ERROR_INVALID_DATA.
    error = ReadWholeFile(folder + L"check\\" + inTree, bytes);
    if (error == 0 && bytes != configuration) error = ERROR_INVALID_DATA;
    if (error != 0) return Fail(failure, "comparing the new archive with the new configuration", error, packed);
    // From here on bytes holds the packed archive, which is what gets staged, and no longer the
    // configuration.
    error = ReadWholeFile(packed, bytes);
    if (error != 0) return Fail(failure, "reading the new archive", error, packed);

    // Every place where recovery's existence test or its archiver may find the archive.
    const std::wstring resolvedFolder = FolderOf(files_.resolved);
    const std::wstring literalFolder = FolderOf(files_.literal);
    std::vector<std::wstring> places = {files_.resolved};
    // Must come before SameFolder, which can only compare folders that exist.
    error = CreateFolder(resolvedFolder);
    if (error != 0) return Fail(failure, "creating the archive's folder", error, resolvedFolder);
    // A second copy is needed only when the literal spelling leads elsewhere. SameFolder is also
    // false when the literal folder is missing, so that folder must exist already, or the resolved
    // name must end in a dot, before it gets a copy.
    if (!SameFolder(literalFolder, resolvedFolder) && (IsFolder(literalFolder) || EndsInDot(resolvedFolder))) {
        error = CreateFolder(literalFolder);
        if (error != 0) return Fail(failure, "creating the archive's folder", error, literalFolder);
        places.push_back(files_.literal);
    }
    for (const std::wstring& place : places) {
        // Held by pointer because StagedFile cannot be copied, and so Copy cannot be moved about
        // inside the vector.
        std::unique_ptr<Copy> copy(new Copy);
        copy->path = place;
        error = ReadWholeFile(place, copy->oldBytes, &copy->oldTime);
        // A missing archive is no error: existed stays false, and undoing then means deleting. Any
        // other read error stops here, because the old contents could not be put back later.
        copy->existed = error == 0;
        if (error != 0 && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            return Fail(failure, "reading the archive in place", error, place);
        }
        // One name for every staged copy, so whichever folder the archiver reaches holds it.
        error = copy->staged.Stage(place, bytes, &stamp, copies_.empty() ? nullptr : &copies_.front()->staged);
        // Copies staged before this failure need no cleaning up here; their StagedFile destructors
        // remove the temporaries when the update is destroyed.
        if (error != 0) return Fail(failure, "writing beside the archive", error, place);
        copies_.push_back(std::move(copy));
    }
    // The staged copy, reached through the folder name recovery uses, as the archive will be.
    return TestArchive(archiver_, FolderOf(files_.name) + FileNameOf(copies_.front()->staged.TemporaryPath()),
                       folder + L"7z.log", failure);
}

// Renames the staged copies into place one after another, then tests the archive under the name
// recovery uses. If a rename or the test fails, the places already replaced get their old state
// back, and putBackError tells whether that worked.
DWORD ArchiveUpdate::Commit(ArchiveFailure& failure) {
    if (copies_.empty()) return Fail(failure, "replacing the archive", ERROR_INVALID_FUNCTION);
    for (size_t i = 0; i < copies_.size(); ++i) {
        const DWORD error = copies_[i]->staged.Commit();
        if (error != 0) {
            // Place i itself was not replaced, so only those before it are undone: a failure at i
            // = 1 restores place 0, one at i = 0 restores nothing.
            failure.putBackError = PutOldCopiesBack(i);
            return Fail(failure, "replacing the archive", error, copies_[i]->path);
        }
    }
    const DWORD error = TestArchive(archiver_, files_.name, private_.Path() + L"7z.log", failure);
    // By now each place holds the new archive, so all of them are undone. The test's error is
    // still the one returned.
    if (error != 0) failure.putBackError = PutOldCopiesBack(copies_.size());
    return error;
}

// Undoes the first count places and goes on after a failure, so one place that cannot be restored
// does not keep the others from it.
DWORD ArchiveUpdate::PutOldCopiesBack(size_t count) {
    DWORD firstError = 0;
    for (size_t i = 0; i < count; ++i) {
        const Copy& copy = *copies_[i];
        DWORD error = 0;
        if (copy.existed) {
            // The old bytes also go through a temporary and a rename, so a crash during the
            // undoing leaves a whole archive, old or new.
            error = ReplaceFileContents(copy.path, copy.oldBytes, &copy.oldTime);
        } else if (!DeleteFileW(copy.path.c_str())) {
            error = GetLastError();
        }
        // Keeps the first error; later ones are dropped, and a later success does not clear it.
        if (firstError == 0) firstError = error;
    }
    return firstError;
}
