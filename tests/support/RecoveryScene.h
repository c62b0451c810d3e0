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

#include <map>
#include <string>

namespace rallix_test {

// Below drive C, as a real installation would be.
constexpr const wchar_t* kSceneRoot = L"C:\\rallix-test";
constexpr const wchar_t* kInstallFolder = L"C:\\rallix-test\\agent\\";
constexpr const wchar_t* kEmptyInstallFolder = L"C:\\rallix-test\\no-archiver\\";

std::wstring SystemFolder();

// The name as the library builds it.
std::wstring ConfigArchivePath();

// The folder that ordinary file calls resolve the archive's folder name to.
std::wstring ResolvedConfigArchiveFolder();

// Every folder that Windows or Wine may use for "appdata..".
void RemoveConfigArchiveFolders();

// Copies source to both places where "appdata..\vlmconf.conf" may be looked for.
bool PlaceConfigArchive(const std::wstring& source);

// Both the library's view and the archiver's literal view see the archive.
bool ConfigArchiveSeenByBoth();

// An installation folder holding the given program as 7z.exe.
bool InstallAs7z(const std::wstring& folder, const std::wstring& program);

// Removes the scene's folders, the archive's folders and the value AppHome.
void RemoveScene();

// Everything below folder: each file's path relative to it with its bytes, each folder's with a
// trailing backslash and no bytes. Empty for a missing folder.
std::map<std::wstring, std::string> TreeContents(const std::wstring& folder);

}  // namespace rallix_test
