// Protected folders: created with the explicit DACL (read back, since Wine stores a folder's
// security but never enforces it), created level by level below a root, held while in use, and
// removed whole. Wine makes no reparse points, so the link rules are read, not run, here.
#include "commonlib/Win32/ProtectedFolder.h"
#include "tests/support/FolderSecurity.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

using rallix_test::IsFolder;
using velmoralib::FolderReaders;

namespace {

// Each test works inside its own root folder below the user's temporary path, so the library calls
// under test touch nothing else. SetUp clears and recreates that root, and TearDown removes it
// with whatever the test left inside. The tests then build paths from root_, call the library, and
// compare both the returned Win32 error code and the state left on disk. The process id in the
// root's name keeps test processes running at the same time apart.
class ProtectedFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temporary[MAX_PATH + 1] = {};
        // The buffer has room for the longest result and its terminator. The returned path ends
        // with a backslash, so the folder name can be appended directly.
        ASSERT_NE(GetTempPathW(MAX_PATH + 1, temporary), 0u);
        root_ = std::wstring(temporary) + L"rallix-protected-" + std::to_wstring(GetCurrentProcessId());
        // Process ids are reused, so an aborted run may have left this name behind, and
        // CreateDirectoryW would then fail.
        rallix_test::RemoveTree(root_);
        ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    }
    void TearDown() override { rallix_test::RemoveTree(root_); }

    std::wstring root_;
};

TEST_F(ProtectedFolderTest, CreatedFolderCarriesTheProtectedDacl) {
    const FolderReaders readers[] = {FolderReaders::kAdministratorsOnly, FolderReaders::kUsersMayRead};
    for (const FolderReaders reader : readers) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(reader));
        // The enum value in the name gives each reader setting a new folder; a shared name would
        // fail the second pass with ERROR_ALREADY_EXISTS.
        const std::wstring path = root_ + L"\\folder" + std::to_wstring(static_cast<int>(reader));
        ASSERT_EQ(velmoralib::CreateProtectedFolder(path, reader), 0u);
        EXPECT_TRUE(rallix_test::HasProtectedDacl(path, reader));
        // An existing name is never taken over.
        EXPECT_EQ(velmoralib::CreateProtectedFolder(path, reader), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
    // The check tells a folder made the ordinary way apart.
    ASSERT_TRUE(CreateDirectoryW((root_ + L"\\plain").c_str(), nullptr));
    EXPECT_FALSE(rallix_test::HasProtectedDacl(root_ + L"\\plain", FolderReaders::kUsersMayRead));
}

TEST_F(ProtectedFolderTest, CreatesEachMissingLevelBelowTheRootAndLeavesExistingOnes) {
    ASSERT_TRUE(CreateDirectoryW((root_ + L"\\existing").c_str(), nullptr));
    const std::wstring deepest = root_ + L"\\existing\\a\\b\\c";
    // The trailing backslash must not count as an empty last level; the repeated call below passes
    // the same path without it.
    ASSERT_EQ(velmoralib::CreateProtectedFolders(root_, deepest + L"\\", FolderReaders::kUsersMayRead), 0u);
    for (const wchar_t* level : {L"\\existing\\a", L"\\existing\\a\\b", L"\\existing\\a\\b\\c"}) {
        SCOPED_TRACE(testing::Message() << level);
        EXPECT_TRUE(rallix_test::HasProtectedDacl(root_ + level, FolderReaders::kUsersMayRead));
    }
    // The level made beforehand with default security keeps it: only folders the call itself
    // creates get the DACL.
    EXPECT_FALSE(rallix_test::HasProtectedDacl(root_ + L"\\existing", FolderReaders::kUsersMayRead));
    // Done twice, nothing changes.
    EXPECT_EQ(velmoralib::CreateProtectedFolders(root_, deepest, FolderReaders::kUsersMayRead), 0u);
}

TEST_F(ProtectedFolderTest, RefusesWhatWouldLeaveTheRootOrMeetsAFile) {
    ASSERT_TRUE(rallix_test::WriteFileBytes(root_ + L"\\file", "x"));
    struct Row {
        std::wstring root;
        std::wstring folder;
        DWORD expected;
    };
    // The sibling row has root_ as a plain string prefix, so a comparison that ignores the
    // separator would accept it. In the dotted row, the first ".." returns from a to the root and
    // the second climbs above it.
    const Row rows[] = {
        {root_, root_ + L"\\file\\below", ERROR_DIRECTORY},
        {root_, root_ + L"\\file", ERROR_DIRECTORY},
        {root_, root_ + L"\\a\\..\\..\\outside", ERROR_BAD_PATHNAME},
        {root_, root_ + L"\\a\\\\b", ERROR_BAD_PATHNAME},
        {root_, root_ + L"-sibling\\a", ERROR_BAD_PATHNAME},
        {root_, root_, ERROR_BAD_PATHNAME},
        {root_ + L"\\missing", root_ + L"\\missing\\a", ERROR_PATH_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.folder.c_str());
        EXPECT_EQ(velmoralib::CreateProtectedFolders(row.root, row.folder, FolderReaders::kUsersMayRead), row.expected);
    }
    // Two refused rows start with a valid level a, so the whole path has to be checked before the
    // first folder is made.
    EXPECT_FALSE(IsFolder(root_ + L"\\a"));
    EXPECT_FALSE(IsFolder(root_ + L"-sibling"));
}

TEST_F(ProtectedFolderTest, RemovesATreeWithReadOnlyFilesAndLiteralNames) {
    const std::wstring tree = root_ + L"\\tree";
    ASSERT_TRUE(rallix_test::WriteFileBytes(tree + L"\\a\\b\\file.txt", "x"));
    ASSERT_TRUE(rallix_test::WriteFileBytes(tree + L"\\read-only", "y"));
    // DeleteFileW refuses a read-only file, so the removal has to deal with the attribute first.
    ASSERT_TRUE(SetFileAttributesW((tree + L"\\read-only").c_str(), FILE_ATTRIBUTE_READONLY));
    // Win32 strips trailing dots from an ordinary path, so this name can be created, and later
    // removed, only through its literal form.
    ASSERT_TRUE(CreateDirectoryW(rallix_test::LongPath(tree + L"\\dotted..").c_str(), nullptr));
    EXPECT_EQ(velmoralib::RemoveTreeWithoutFollowingLinks(tree + L"\\"), 0u);
    EXPECT_EQ(GetFileAttributesW(tree.c_str()), INVALID_FILE_ATTRIBUTES);
    // Nothing there is nothing to do.
    EXPECT_EQ(velmoralib::RemoveTreeWithoutFollowingLinks(tree), 0u);
}

TEST_F(ProtectedFolderTest, ScratchFolderIsFreshProtectedHeldAndRemoved) {
    std::wstring path;
    {
        velmoralib::ScratchFolder scratch;
        ASSERT_EQ(scratch.Create(root_, L"~work", FolderReaders::kAdministratorsOnly), 0u);
        path = scratch.Path();
        ASSERT_EQ(path.back(), L'\\');
        // Cuts the name out from between the separators: with a root of 10 characters and a path
        // of 30, it starts at 11 and is 18 long.
        const std::wstring name = path.substr(root_.size() + 1, path.size() - root_.size() - 2);
        // The middle part differs from folder to folder, so only the total length and the prefix
        // are compared.
        EXPECT_EQ(name.size(), std::wstring(L"~work.12345678.tmp").size()) << name;
        EXPECT_EQ(name.compare(0, 6, L"~work."), 0) << name;
        EXPECT_TRUE(rallix_test::HasProtectedDacl(path, FolderReaders::kAdministratorsOnly));
        ASSERT_TRUE(rallix_test::WriteFileBytes(path + L"inner\\file", "z"));
        // While held, the folder cannot be moved aside for another to take its place.
        EXPECT_FALSE(MoveFileW(path.substr(0, path.size() - 1).c_str(), (root_ + L"\\moved").c_str()));
        // The same prefix below the same parent must give another name while the first folder is
        // still held.
        velmoralib::ScratchFolder second;
        ASSERT_EQ(second.Create(root_, L"~work", FolderReaders::kAdministratorsOnly), 0u);
        EXPECT_NE(second.Path(), path);
    }
    // Leaving the block destroyed both scratch objects, and the first folder went although it
    // still contained inner\file.
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(rallix_test::IsEmptyFolder(root_));

    velmoralib::ScratchFolder kept;
    ASSERT_EQ(kept.Create(root_, L"~kept", FolderReaders::kUsersMayRead), 0u);
    // The path is copied first because Keep empties Path; the kept folder is then left for
    // TearDown.
    path = kept.Path();
    kept.Keep();
    EXPECT_TRUE(kept.Path().empty());
    EXPECT_TRUE(IsFolder(path));
}

TEST_F(ProtectedFolderTest, ScratchFolderCannotBeCreatedBelowAMissingParent) {
    velmoralib::ScratchFolder scratch;
    const DWORD error = scratch.Create(root_ + L"\\missing", L"~work", FolderReaders::kAdministratorsOnly);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // A failed Create leaves no path behind that a caller could mistake for a usable folder.
    EXPECT_TRUE(scratch.Path().empty());
}

}  // namespace
