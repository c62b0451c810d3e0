// Folder and install-directory lookup: text widening, the installation folder from the
// registry value AppHome with its fall-back, the configuration-archive folder, and the
// working-folder change with its scoped guard.
#include "commonlib/QZCommon/QZCommonHead.h"
#include "tests/support/AgentRegistry.h"
#include "tests/support/FolderSecurity.h"
#include "tests/support/RecoveryScene.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

using rallix_test::AgentKey;
using rallix_test::IsFolder;
using rallix_test::TestExecutableFolder;

namespace {

bool SamePath(const std::wstring& a, const std::wstring& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

// ---------------------------------------------------------------------------------
// Text conversion

TEST(TextConversion, AnsiToWideWidensWithTheAnsiCodePage) {
    EXPECT_EQ(velmoralib::AnsiToWide(""), L"");
    EXPECT_EQ(velmoralib::AnsiToWide("C:\\Temp"), L"C:\\Temp");
    // The ANSI code page is 1252 here: 0xE9 is e with acute accent, 0x80 the euro sign.
    ASSERT_EQ(GetACP(), 1252u);
    EXPECT_EQ(velmoralib::AnsiToWide("caf\xE9 \x80"), L"caf\u00e9 \u20ac");
    // Only the text up to an embedded NUL is converted.
    EXPECT_EQ(velmoralib::AnsiToWide(std::string("ab\0cd", 5)), L"ab");
}

TEST(TextConversion, MultiToWideGivesEmptyTextOnFailure) {
    EXPECT_EQ(velmoralib::MultiToWide("C:\\Temp", CP_UTF8), L"C:\\Temp");
    EXPECT_EQ(velmoralib::MultiToWide("\xC3\xA9", CP_UTF8), L"\u00e9");
    EXPECT_EQ(velmoralib::MultiToWide("text", 12345), L"");  // no such code page
}

TEST(TextConversion, IsNullOrEmpty) {
    EXPECT_TRUE(velmoralib::IsNullOrEmpty(nullptr));
    EXPECT_TRUE(velmoralib::IsNullOrEmpty(L""));
    EXPECT_FALSE(velmoralib::IsNullOrEmpty(L" "));
}

// ---------------------------------------------------------------------------------
// Installation folder

class AppHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(key_.IsOpen());
        key_.DeleteValue(L"AppHome");
    }
    void TearDown() override { key_.DeleteValue(L"AppHome"); }

    AgentKey key_;
};

struct AppHomeCase {
    const char* name;
    DWORD type;
    std::vector<BYTE> bytes;
    std::wstring archiver;  // expected Get7zPath result; empty: the executable's folder
};

std::vector<BYTE> Bytes(const std::wstring& text, bool withTerminator) {
    return AgentKey::StringBytes(text, withTerminator);
}

TEST_F(AppHomeTest, ArchiverPathFollowsAppHomeOrFallsBackToTheExecutablesFolder) {
    const std::wstring long259 = L"C:\\" + std::wstring(255, L'a') + L"\\";  // 259 characters, fits with its NUL
    const std::wstring long260 = L"C:\\" + std::wstring(256, L'a') + L"\\";  // 260 characters
    std::vector<BYTE> oddSize = Bytes(L"D:\\Agent\\", true);
    oddSize.pop_back();
    const DWORD dword = 7;
    const AppHomeCase cases[] = {
        {"WithTrailingBackslash", REG_SZ, Bytes(L"D:\\Agent\\", true), L"D:\\Agent\\7z.exe"},
        // The archiver is looked for in the folder, never beside it (D:\\Agent7z.exe).
        {"WithoutTrailingBackslash", REG_SZ, Bytes(L"D:\\Agent", true), L"D:\\Agent\\7z.exe"},
        {"LowerCaseDrive", REG_SZ, Bytes(L"d:\\Agent\\", true), L"d:\\Agent\\7z.exe"},
        {"ExpandStringWithoutReferences", REG_EXPAND_SZ, Bytes(L"D:\\Agent\\", true), L"D:\\Agent\\7z.exe"},
        // Not expanded, and so relative: it would resolve against the working folder.
        {"ExpandStringWithReferences", REG_EXPAND_SZ, Bytes(L"%ProgramFiles%\\Agent\\", true), L""},
        // Only a drive letter, a colon and a backslash make a fully qualified local path.
        {"Relative", REG_SZ, Bytes(L"Agent\\", true), L""},
        {"DriveOnly", REG_SZ, Bytes(L"C:", true), L""},
        {"DriveRelative", REG_SZ, Bytes(L"C:Agent\\", true), L""},
        // A forward slash is a separator too; the path is handed on with backslashes.
        {"ForwardSlashes", REG_SZ, Bytes(L"C:/Agent/", true), L"C:\\Agent\\7z.exe"},
        {"ForwardSlashesWithoutTrailingOne", REG_SZ, Bytes(L"C:/Agent", true), L"C:\\Agent\\7z.exe"},
        {"DriveRoot", REG_SZ, Bytes(L"D:\\", true), L"D:\\7z.exe"},
        {"RootedWithoutDrive", REG_SZ, Bytes(L"\\Agent\\", true), L""},
        {"Unc", REG_SZ, Bytes(L"\\\\server\\share\\Agent\\", true), L""},
        {"LongPathPrefix", REG_SZ, Bytes(L"\\\\?\\D:\\Agent\\", true), L""},
        {"DevicePrefix", REG_SZ, Bytes(L"\\\\.\\D:\\Agent\\", true), L""},
        {"NoLetterBeforeTheColon", REG_SZ, Bytes(L"1:\\Agent\\", true), L""},
        {"LongestThatFits", REG_SZ, Bytes(long259, true), long259 + L"7z.exe"},
        {"Dword", REG_DWORD,
         std::vector<BYTE>(reinterpret_cast<const BYTE*>(&dword),
                           reinterpret_cast<const BYTE*>(&dword) + sizeof(dword)),
         L""},
        {"OddSize", REG_SZ, oddSize, L""},
        {"NoTerminatingNul", REG_SZ, Bytes(L"D:\\Agent\\", false), L""},
        {"TooLongWithNul", REG_SZ, Bytes(long260, true), L""},
        {"TooLongWithoutNul", REG_SZ, Bytes(long260, false), L""},
        {"EmptyValue", REG_SZ, std::vector<BYTE>(), L""},
        {"MultiString", REG_MULTI_SZ, Bytes(std::wstring(L"D:\\Agent\\\0", 10), true), L""},
    };
    const std::wstring fallback = TestExecutableFolder() + L"7z.exe";
    ASSERT_NE(TestExecutableFolder(), L"");
    for (const AppHomeCase& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(key_.WriteBytes(L"AppHome", row.type, row.bytes), ERROR_SUCCESS);
        std::wstring archiver = L"left over";
        EXPECT_TRUE(velmoralib::Get7zPath(archiver));
        EXPECT_EQ(archiver, row.archiver.empty() ? fallback : row.archiver);
        EXPECT_EQ(velmoralib::GetAppHome() + L"7z.exe", archiver);
    }
}

TEST_F(AppHomeTest, MissingValueFallsBackToTheExecutablesFolder) {
    EXPECT_EQ(velmoralib::QueryAgentRegString(L"AppHome"), L"");
    EXPECT_EQ(velmoralib::GetAppHome(), TestExecutableFolder());
    std::wstring archiver;
    EXPECT_TRUE(velmoralib::Get7zPath(archiver));
    EXPECT_EQ(archiver, TestExecutableFolder() + L"7z.exe");
}

TEST_F(AppHomeTest, ReadingCreatesTheMissingKey) {
    rallix_test::DeleteAgentKey();
    ASSERT_FALSE(rallix_test::AgentKeyExists());
    EXPECT_EQ(velmoralib::QueryAgentRegString(L"AppHome"), L"");
    EXPECT_TRUE(rallix_test::AgentKeyExists());
}

TEST(ModuleDirectory, IsTheHostExecutablesFolderWithItsBackslash) {
    const std::wstring folder = QZHijack::UtilSub::GetModuleDirectory();
    EXPECT_EQ(folder, TestExecutableFolder());
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), L'\\');
}

// ---------------------------------------------------------------------------------
// Configuration-archive folder

TEST(AppDataDir, IsBelowTheSystemFolderAndIsCreated) {
    const std::wstring system = rallix_test::SystemFolder();
    ASSERT_FALSE(system.empty());
    rallix_test::RemoveConfigArchiveFolders();
    // In a fresh Wine prefix "config" is missing, and then Wine's shell names the new
    // folder "appdata" while file calls look for "appdata."; on Windows both are
    // "appdata". With "config" present Wine agrees with itself, as Windows does.
    CreateDirectoryW((system + L"\\config").c_str(), nullptr);

    std::wstring folder = L"left over";
    ASSERT_EQ(velmoralib::GetAppDataDir(folder), 0u);
    EXPECT_TRUE(SamePath(folder, system + L"\\config\\appdata..\\")) << folder;
    DWORD attributes = GetFileAttributesW(folder.c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

    std::wstring again;
    EXPECT_EQ(velmoralib::GetAppDataDir(again), 0u);
    EXPECT_EQ(again, folder);
    rallix_test::RemoveConfigArchiveFolders();
}

// ---------------------------------------------------------------------------------
// Working folder

class WorkingFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        root_ = std::wstring(temp) + L"rallix-folders-" + std::to_wstring(GetCurrentProcessId());
        rallix_test::RemoveTree(root_);
        ASSERT_EQ(SHCreateDirectoryExW(nullptr, (root_ + L"\\work\\sub").c_str(), nullptr), ERROR_SUCCESS);
        ASSERT_EQ(SHCreateDirectoryExW(nullptr, (root_ + L"\\other").c_str(), nullptr), ERROR_SUCCESS);
        ASSERT_TRUE(rallix_test::WriteFileBytes(root_ + L"\\plain.txt", ""));
        ASSERT_TRUE(SetCurrentDirectoryW(Folder(L"\\work\\sub").c_str()));
        start_ = velmoralib::GetCurrentDir();
    }
    void TearDown() override {
        SetCurrentDirectoryW(TestExecutableFolder().c_str());
        rallix_test::RemoveTree(root_);
    }
    std::wstring Folder(const wchar_t* below) const { return root_ + below; }

    std::wstring root_;
    std::wstring start_;
};

TEST_F(WorkingFolderTest, GetCurrentDirReadsTheWorkingFolder) {
    EXPECT_TRUE(SamePath(start_, Folder(L"\\work\\sub"))) << start_;
}

constexpr DWORD kAnyFailure = ~0u;

struct ChangeCase {
    const char* name;
    std::wstring path;
    DWORD result;              // kAnyFailure: some non-zero error
    std::wstring folderAfter;  // empty: unchanged
};

TEST_F(WorkingFolderTest, SetCurrentDirFromPathUsesTheFolderPart) {
    const std::wstring longName(300, L'n');
    const ChangeCase cases[] = {
        // The doubled separator reads as one, and the last component is dropped.
        {"DropsLastComponent", root_ + L"\\\\work\\zu", 0, Folder(L"\\work")},
        {"TrailingSeparatorKeepsAll", root_ + L"\\work\\sub\\", 0, Folder(L"\\work\\sub")},
        {"ForwardSlashes", root_ + L"/other/x", 0, Folder(L"\\other")},
        {"Empty", L"", ERROR_INVALID_PARAMETER, L""},
        {"NameOnlyGivesEmptyFolder", L"name", ERROR_INVALID_NAME, L""},
        // The folder part ends in a separator after a file name: Wine gives 123, where a
        // file named without the separator gives 267.
        {"FileAsFolder", root_ + L"\\plain.txt\\x", kAnyFailure, L""},
        // PathParts cannot hold these parts: the split gives nothing, the change fails.
        {"DirectoryPartTooLong", root_ + L"\\" + longName + L"\\x", ERROR_INVALID_NAME, L""},
        {"FileNameTooLong", root_ + L"\\work\\" + longName, ERROR_INVALID_NAME, L""},
        {"ExtensionTooLong", root_ + L"\\work\\x." + longName, ERROR_INVALID_NAME, L""},
    };
    for (const ChangeCase& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(SetCurrentDirectoryW(start_.c_str()));
        const DWORD result = velmoralib::SetCurrentDirFromPath(row.path);
        if (row.result == kAnyFailure) {
            EXPECT_NE(result, 0u);
        } else {
            EXPECT_EQ(result, row.result);
        }
        const std::wstring expected = row.folderAfter.empty() ? start_ : row.folderAfter;
        EXPECT_TRUE(SamePath(velmoralib::GetCurrentDir(), expected)) << velmoralib::GetCurrentDir();
    }
}

TEST_F(WorkingFolderTest, MissingFolderFails) {
    // Wine gives 2 or 3 here, Windows 2 (file) or 3 (path).
    DWORD result = velmoralib::SetCurrentDirFromPath(root_ + L"\\missing\\deeper\\x");
    EXPECT_TRUE(result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND) << result;
    EXPECT_TRUE(SamePath(velmoralib::GetCurrentDir(), start_));
}

struct CreateCase {
    const char* name;
    std::wstring path;
    DWORD result;          // kAnyFailure: some non-zero error
    std::wstring created;  // a folder that exists afterwards; empty: none to check
    bool isNew;            // it was made by the call, and so carries the protected DACL
};

TEST_F(WorkingFolderTest, CreateDirFromPathMakesTheFolderPartWithItsParents) {
    // 250 characters in short parts: PathParts holds it, the file system would not create it.
    std::wstring longFolder = root_ + L"\\long";
    while (longFolder.size() < 190) longFolder += L"\\" + std::wstring(50, L'd');
    longFolder += L"\\" + std::wstring(249 - longFolder.size(), L'e');
    const CreateCase cases[] = {
        {"MissingWithParents", root_ + L"\\new\\deeper\\zu", 0, Folder(L"\\new\\deeper"), true},
        {"DoubledSeparator", root_ + L"\\doubled\\\\temp\\zu", 0, Folder(L"\\doubled\\temp"), true},
        {"TrailingSeparator", root_ + L"\\ends\\", 0, Folder(L"\\ends"), true},
        {"ForwardSlashes", root_ + L"/slashes/below/zu", 0, Folder(L"\\slashes\\below"), true},
        {"Existing", root_ + L"\\work\\sub\\zu", 0, Folder(L"\\work\\sub"), false},
        {"FileHoldsTheName", root_ + L"\\plain.txt\\zu", ERROR_DIRECTORY, L"", false},
        {"FileOnTheWay", root_ + L"\\plain.txt\\below\\zu", kAnyFailure, L"", false},
        {"Empty", L"", ERROR_INVALID_PARAMETER, L"", false},
        {"NameOnly", L"name", ERROR_INVALID_PARAMETER, L"", false},
        // Never below the working folder.
        {"Relative", L"made\\zu", ERROR_BAD_PATHNAME, L"", false},
        {"TooLong", longFolder + L"\\zu", ERROR_FILENAME_EXCED_RANGE, L"", false},
    };
    for (const CreateCase& row : cases) {
        SCOPED_TRACE(row.name);
        const DWORD result = velmoralib::CreateDirFromPath(row.path);
        if (row.result == kAnyFailure) {
            EXPECT_NE(result, 0u);
        } else {
            EXPECT_EQ(result, row.result);
        }
        if (!row.created.empty()) {
            EXPECT_TRUE(IsFolder(row.created));
        }
        // Wine difference: Wine keeps no DACL of a file; it maps the one it is given onto the
        // Unix permission bits, so the check reads back only that Everyone lost its access.
        if (row.isNew) {
            EXPECT_TRUE(rallix_test::HasProtectedDacl(row.created, velmoralib::FolderReaders::kUsersMayRead));
        }
        EXPECT_TRUE(SamePath(velmoralib::GetCurrentDir(), start_));
    }
    EXPECT_FALSE(IsFolder(start_ + L"\\made"));
    EXPECT_FALSE(IsFolder(Folder(L"\\long")));
    EXPECT_TRUE(rallix_test::FileExists(Folder(L"\\plain.txt")));
}

TEST(PathPartsTest, SplitsIntoFourParts) {
    velmoralib::PathParts parts(L"C:\\A\\B\\c.txt");
    EXPECT_EQ(errno, 0);
    EXPECT_STREQ(parts.drive, L"C:");
    EXPECT_STREQ(parts.dir, L"\\A\\B\\");
    EXPECT_STREQ(parts.fname, L"c");
    EXPECT_STREQ(parts.ext, L".txt");
    EXPECT_EQ(parts.DriveAndDir(), L"C:\\A\\B\\");
}

TEST(PathPartsTest, PartsThatDoNotFitLeaveAllEmpty) {
    const std::wstring part255(255, L'p');
    const std::wstring part256(256, L'p');
    const std::wstring paths[] = {
        L"C:\\" + part256 + L"\\x.txt",  // directory of 258 characters
        L"C:\\d\\" + part256,            // file name
        L"C:\\d\\x." + part255,          // extension of 256 with its dot
    };
    for (const std::wstring& path : paths) {
        SCOPED_TRACE(path.size());
        errno = 0;
        velmoralib::PathParts parts(path);
        EXPECT_EQ(errno, ERANGE);
        EXPECT_STREQ(parts.drive, L"");
        EXPECT_STREQ(parts.dir, L"");
        EXPECT_STREQ(parts.fname, L"");
        EXPECT_STREQ(parts.ext, L"");
        EXPECT_EQ(parts.DriveAndDir(), L"");
    }
    // The largest parts that fit.
    velmoralib::PathParts largest(L"C:\\" + std::wstring(253, L'd') + L"\\" + part255 + L"." + std::wstring(254, L'e'));
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(std::wstring(largest.dir).size(), 255u);
    EXPECT_EQ(std::wstring(largest.fname).size(), 255u);
    EXPECT_EQ(std::wstring(largest.ext).size(), 255u);
}

TEST_F(WorkingFolderTest, GuardChangesForItsScopeAndRestores) {
    {
        velmoralib::CurrentDirGuard guard((root_ + L"\\\\other\\zu").c_str());
        EXPECT_EQ(guard.ChangeResult(), 0u);
        EXPECT_TRUE(SamePath(velmoralib::GetCurrentDir(), Folder(L"\\other")));
    }
    EXPECT_EQ(velmoralib::GetCurrentDir(), start_);
}

TEST_F(WorkingFolderTest, GuardWithNullOrEmptyPathChangesAndRestoresNothing) {
    const wchar_t* paths[] = {nullptr, L""};
    for (const wchar_t* path : paths) {
        SCOPED_TRACE(path == nullptr ? "null" : "empty");
        ASSERT_TRUE(SetCurrentDirectoryW(start_.c_str()));
        {
            velmoralib::CurrentDirGuard guard(path);
            EXPECT_EQ(guard.ChangeResult(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
            EXPECT_EQ(velmoralib::GetCurrentDir(), start_);
            // Nothing was saved, so this change outlives the guard.
            ASSERT_TRUE(SetCurrentDirectoryW(Folder(L"\\other").c_str()));
        }
        EXPECT_TRUE(SamePath(velmoralib::GetCurrentDir(), Folder(L"\\other")));
    }
}

TEST_F(WorkingFolderTest, GuardRestoresAlsoWhenItsChangeFailed) {
    {
        velmoralib::CurrentDirGuard guard((root_ + L"\\missing\\zu").c_str());
        const DWORD result = guard.ChangeResult();
        EXPECT_TRUE(result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND) << result;
        EXPECT_EQ(velmoralib::GetCurrentDir(), start_);
        ASSERT_TRUE(SetCurrentDirectoryW(Folder(L"\\other").c_str()));
    }
    EXPECT_EQ(velmoralib::GetCurrentDir(), start_);
}

}  // namespace
