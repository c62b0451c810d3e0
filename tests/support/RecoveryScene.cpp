// Setting up and removing what configuration recovery reads: the installation folder with its
// archiver, the archive in both of the places its dotted folder name can mean.
#include "tests/support/RecoveryScene.h"

#include <windows.h>
#include <shlobj.h>

#include "commonlib/Win32/UniqueHandle.h"
#include "tests/support/AgentRegistry.h"
#include "tests/support/TestFiles.h"

namespace rallix_test {

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_SYSTEM, TRUE)) return std::wstring();
    return folder;
}

std::wstring ConfigArchivePath() { return SystemFolder() + L"\\config\\appdata..\\vlmconf.conf"; }

std::wstring ResolvedConfigArchiveFolder() {
    wchar_t full[MAX_PATH] = {};
    // The path is worked out from the text alone, so the folder need not exist yet. The trailing
    // backslash survives, which lets PlaceConfigArchive append the file name directly.
    const DWORD length = GetFullPathNameW((SystemFolder() + L"\\config\\appdata..\\").c_str(), MAX_PATH, full, nullptr);
    // When the buffer is too small the call returns the size it needs, so a length of MAX_PATH or
    // more means that full holds no usable path.
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    return full;
}

void RemoveConfigArchiveFolders() {
    const std::wstring config = SystemFolder() + L"\\config\\";
    RemoveTree(config + L"appdata..");
    RemoveTree(config + L"appdata.");
    RemoveTree(config + L"appdata");
}

bool PlaceConfigArchive(const std::wstring& source) {
    const std::wstring config = SystemFolder() + L"\\config";
    // The results of the folder calls are not checked, since a folder that already exists also
    // makes them fail; a folder that is really missing shows up as a failed copy below.
    CreateDirectoryW(config.c_str(), nullptr);
    const std::wstring resolved = ResolvedConfigArchiveFolder();
    CreateDirectoryW(LongPath(resolved).c_str(), nullptr);
    const std::wstring literal = LongPath(config + L"\\appdata..");
    CreateDirectoryW(literal.c_str(), nullptr);
    // FALSE lets each copy replace an archive left by an earlier test.
    return CopyFileW(source.c_str(), LongPath(resolved + L"vlmconf.conf").c_str(), FALSE) &&
           CopyFileW(source.c_str(), (literal + L"\\vlmconf.conf").c_str(), FALSE);
}

bool ConfigArchiveSeenByBoth() { return FileExists(ConfigArchivePath()) && FileExists(LongPath(ConfigArchivePath())); }

// folder must end with a backslash, as kInstallFolder does, because the program name is appended
// as it is. Missing parent folders are created too.
bool InstallAs7z(const std::wstring& folder, const std::wstring& program) {
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    return CopyFileW(program.c_str(), (folder + L"7z.exe").c_str(), FALSE) != FALSE;
}

void RemoveScene() {
    RemoveTree(kSceneRoot);
    RemoveConfigArchiveFolders();
    AgentKey key;
    key.DeleteValue(L"AppHome");
}

namespace {

// relative is empty or ends with a backslash: "sub\" searches folder\sub\* and gives keys such as
// "sub\a.txt".
void AddTree(const std::wstring& folder, const std::wstring& relative, std::map<std::wstring, std::string>& tree) {
    WIN32_FIND_DATAW found;
    velmoralib::UniqueFindHandle search(FindFirstFileW((folder + L"\\" + relative + L"*").c_str(), &found));
    if (!search.IsValid()) return;
    do {
        const std::wstring name = found.cFileName;
        // Following these two entries would recurse without end.
        if (name == L"." || name == L"..") continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // An entry of its own makes an empty folder visible, and the backslash tells it from
            // an empty file.
            tree[relative + name + L"\\"] = std::string();
            AddTree(folder, relative + name + L"\\", tree);
        } else {
            tree[relative + name] = ReadWholeFile(folder + L"\\" + relative + name);
        }
    } while (FindNextFileW(search.Get(), &found));
}

}  // namespace

std::map<std::wstring, std::string> TreeContents(const std::wstring& folder) {
    std::map<std::wstring, std::string> tree;
    AddTree(folder, L"", tree);
    return tree;
}

}  // namespace rallix_test
