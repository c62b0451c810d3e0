// The machine state that configuration recovery reads, set up and torn down by tests:
// the agent's installation folder (named by AppHome) with an archiver in it, and the
// configuration archive below the system folder.
//
// Folder names with trailing dots: on Windows "<system>\config\appdata..\" is the same
// folder as "<system>\config\appdata\". Wine resolves it to "appdata." for ordinary file
// calls, while 7-Zip, when the normal path fails, opens the literal "appdata.." through
// a \\?\ path. The archive is therefore placed at both, so that the library's existence
// test and the archiver find the same file; on Windows the two copies are one.
#pragma once

#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <string>

#include <gtest/gtest.h>

#include "support/AgentRegistry.h"
#include "support/TestPaths.h"

namespace rallix_test {

// Below drive C, as a real installation would be.
constexpr const wchar_t* kSceneRoot = L"C:\\rallix-test";
constexpr const wchar_t* kInstallFolder = L"C:\\rallix-test\\agent\\";
constexpr const wchar_t* kEmptyInstallFolder = L"C:\\rallix-test\\no-archiver\\";

inline std::wstring Widen(const char* text) {
    std::wstring wide;
    for (; *text != '\0'; ++text) wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return wide;
}

inline std::wstring TestChildPath() {
    return TestExecutableFolder() + L"rallix-test-child.exe";
}

inline std::wstring LongPath(const std::wstring& path) {
    return L"\\\\?\\" + path;
}

// Removes a file or a folder tree; takes names literally, trailing dots included.
inline void RemoveTree(const std::wstring& path) {
    const std::wstring literal = path.compare(0, 4, L"\\\\?\\") == 0 ? path : LongPath(path);
    DWORD attributes = GetFileAttributesW(literal.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetFileAttributesW(literal.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(literal.c_str());
        return;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((literal + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") RemoveTree(literal + L"\\" + name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(literal.c_str());
}

inline bool FileExists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

inline std::string ReadWholeFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

inline std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_SYSTEM, TRUE)) return std::wstring();
    return folder;
}

// The name as the library builds it.
inline std::wstring ConfigArchivePath() {
    return SystemFolder() + L"\\config\\appdata..\\vlmconf.conf";
}

// The folder that ordinary file calls resolve the archive's folder name to.
inline std::wstring ResolvedConfigArchiveFolder() {
    wchar_t full[MAX_PATH] = {};
    DWORD length = GetFullPathNameW((SystemFolder() + L"\\config\\appdata..\\").c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    return full;
}

// Every folder that Windows or Wine may use for "appdata..".
inline void RemoveConfigArchiveFolders() {
    const std::wstring config = SystemFolder() + L"\\config\\";
    RemoveTree(config + L"appdata..");
    RemoveTree(config + L"appdata.");
    RemoveTree(config + L"appdata");
}

// Copies source to both places where "appdata..\vlmconf.conf" may be looked for.
inline bool PlaceConfigArchive(const std::wstring& source) {
    const std::wstring config = SystemFolder() + L"\\config";
    CreateDirectoryW(config.c_str(), nullptr);
    const std::wstring resolved = ResolvedConfigArchiveFolder();
    CreateDirectoryW(LongPath(resolved).c_str(), nullptr);
    const std::wstring literal = LongPath(config + L"\\appdata..");
    CreateDirectoryW(literal.c_str(), nullptr);
    return CopyFileW(source.c_str(), LongPath(resolved + L"vlmconf.conf").c_str(), FALSE) &&
           CopyFileW(source.c_str(), (literal + L"\\vlmconf.conf").c_str(), FALSE);
}

// Both the library's view and the archiver's literal view see the archive.
inline bool ConfigArchiveSeenByBoth() {
    return FileExists(ConfigArchivePath()) && FileExists(LongPath(ConfigArchivePath()));
}

// An installation folder holding the given program as 7z.exe.
inline bool InstallAs7z(const std::wstring& folder, const std::wstring& program) {
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    return CopyFileW(program.c_str(), (folder + L"7z.exe").c_str(), FALSE) != FALSE;
}

inline void RemoveScene() {
    RemoveTree(kSceneRoot);
    RemoveConfigArchiveFolders();
    AgentKey key;
    key.DeleteValue(L"AppHome");
}

// How many running processes started by this one have the given executable name.
inline int CountChildrenNamed(const wchar_t* exeName) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    int count = 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() && lstrcmpiW(entry.szExeFile, exeName) == 0) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// Ends the children that a test left running on purpose.
inline void TerminateChildrenNamed(const wchar_t* exeName) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID != GetCurrentProcessId() || lstrcmpiW(entry.szExeFile, exeName) != 0) continue;
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (process == nullptr) continue;
        TerminateProcess(process, 0);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
    CloseHandle(snapshot);
}

// Waits, within a generous bound, for the named children to be gone.
inline bool ChildrenGone(const wchar_t* exeName) {
    for (int i = 0; i < 200; ++i) {
        if (CountChildrenNamed(exeName) == 0) return true;
        Sleep(50);
    }
    return false;
}

inline bool ProcessExists(DWORD processId) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return true;  // cannot tell: not gone
    bool found = false;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
        found = entry.th32ProcessID == processId;
    }
    CloseHandle(snapshot);
    return found;
}

inline void EndProcess(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
    if (process == nullptr) return;
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
}

// Waits, within a generous bound, for a process to be gone from the snapshot; ends it
// when it is still there, so that a failed test leaves nothing running.
inline bool ProcessGone(DWORD processId) {
    for (int i = 0; i < 200; ++i) {
        if (!ProcessExists(processId)) return true;
        Sleep(50);
    }
    EndProcess(processId);
    return false;
}

#if defined(RALLIX_TEST_ARCHIVER) && defined(RALLIX_TEST_ARCHIVES)
// The steps that put an installation folder and an archive in place, for fixtures of
// recovery; each test leaves the scene with its TearDown.
class RecoverySceneTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetEnvironmentVariableW(L"RALLIX_TEST_CHILD_STEPS", nullptr);
        TerminateChildrenNamed(L"7z.exe");
        RemoveScene();
    }

    void UseInstallFolder(const wchar_t* folder) {
        AgentKey key;
        ASSERT_EQ(key.WriteString(L"AppHome", folder), ERROR_SUCCESS);
    }
    void InstallRealArchiver() {
        ASSERT_TRUE(InstallAs7z(kInstallFolder, Widen(RALLIX_TEST_ARCHIVER)));
        UseInstallFolder(kInstallFolder);
    }
    // The test child as 7z.exe, doing the given steps whatever its arguments.
    void InstallPlayedArchiver(const wchar_t* steps) {
        ASSERT_TRUE(InstallAs7z(kInstallFolder, TestChildPath()));
        ASSERT_TRUE(SetEnvironmentVariableW(L"RALLIX_TEST_CHILD_STEPS", steps));
        UseInstallFolder(kInstallFolder);
    }
    // Wine difference: the archive's folder "appdata.." is "appdata." for the library's
    // file calls and the literal "appdata.." for 7-Zip, so both get a copy and both
    // views are checked; on Windows it is one folder.
    void PlaceArchive(const char* name) {
        ASSERT_TRUE(PlaceConfigArchive(Widen(RALLIX_TEST_ARCHIVES) + Widen(name)));
        ASSERT_TRUE(ConfigArchiveSeenByBoth());
    }
};
#endif

}  // namespace rallix_test
