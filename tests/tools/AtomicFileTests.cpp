// Replacing files through a flushed temporary and one rename, and recognising the temporaries
// that an interrupted run leaves behind (named, never removed).
#include "tools/AtomicFile.h"

#include "commonlib/Win32/UniqueHandle.h"
#include "tests/support/TestFiles.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using rallix_test::FileExists;
using rallix_test::ReadWholeFile;

namespace {

// A scratch folder of the test's own, removed before the test starts and after it ends.
class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temporary[MAX_PATH] = {};
        ASSERT_NE(0u, GetTempPathW(MAX_PATH, temporary));
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's own name keeps the folders of different tests apart.
        folder_ = std::wstring(temporary) + L"rallix-atomic-" + rallix_test::Widen(info->name());
        // An earlier run that was cut short may have left files here, which would upset the checks
        // on the folder's exact contents.
        rallix_test::RemoveTree(folder_);
        ASSERT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, folder_.c_str(), nullptr));
        target_ = folder_ + L"\\svelmora.conf";
    }
    void TearDown() override { rallix_test::RemoveTree(folder_); }

    // Lists every entry of the folder, so that a test can show that no temporary stayed behind.
    // The order is the file system's.
    std::vector<std::wstring> Names() const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        velmoralib::UniqueFindHandle search(FindFirstFileW((folder_ + L"\\*").c_str(), &found));
        if (!search.IsValid()) return names;
        do {
            if (std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..") {
                names.push_back(found.cFileName);
            }
        } while (FindNextFileW(search.Get(), &found));
        return names;
    }

    // Kept without a trailing backslash; tests add one before a name and skip it when cutting a
    // name from a full path.
    std::wstring folder_;
    std::wstring target_;
};

TEST_F(AtomicFileTest, CommitReplacesTheFileWithExactlyTheStagedBytes) {
    ASSERT_EQ(0u, ReplaceFileContents(target_, "old\r\n"));
    // The length is given because the text holds a NUL, at which a plain literal would end: 16
    // bytes come before it and 12 after, 29 in all.
    const std::string bytes("new\r\nwith a NUL \0 and CR LF\r\n", 29);
    StagedFile staged;
    ASSERT_EQ(0u, staged.Stage(target_, bytes));
    EXPECT_EQ("old\r\n", ReadWholeFile(target_)) << "staging must not touch the file";
    EXPECT_EQ(bytes, ReadWholeFile(staged.TemporaryPath()));
    ASSERT_EQ(0u, staged.Commit());
    EXPECT_EQ(bytes, ReadWholeFile(target_));
    // The temporary has become the target, so one name is left.
    EXPECT_EQ(std::vector<std::wstring>{L"svelmora.conf"}, Names());
    // A staged file can be committed once; the second call has nothing to commit and must say so.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FUNCTION), staged.Commit());
}

TEST_F(AtomicFileTest, AStagedFileThatIsNotCommittedLeavesNothing) {
    ASSERT_EQ(0u, ReplaceFileContents(target_, "old"));
    {
        StagedFile staged;
        ASSERT_EQ(0u, staged.Stage(target_, "new"));
        // The check takes a bare file name, so the folder and its backslash are cut off.
        EXPECT_TRUE(IsTemporaryOf(staged.TemporaryPath().substr(folder_.size() + 1), L"svelmora.conf"));
    }
    // Leaving the inner scope destroyed the staged file, which must remove its temporary and keep
    // the old contents.
    EXPECT_EQ("old", ReadWholeFile(target_));
    EXPECT_EQ(std::vector<std::wstring>{L"svelmora.conf"}, Names());
}

TEST_F(AtomicFileTest, MissingFilesAndFolders) {
    std::string bytes = "untouched";
    // These calls with an output string reach the tool's reader, which returns an error code, not
    // the test helper of the same name. A missing file and a missing folder give different codes,
    // and neither may change the string.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ReadWholeFile(target_, bytes));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), ReadWholeFile(folder_ + L"\\no\\file", bytes));
    EXPECT_EQ("untouched", bytes);
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), ReplaceFileContents(folder_ + L"\\no\\file", "x"));
    EXPECT_TRUE(FindLeftoverTemporaries(folder_ + L"\\no\\file").empty());
}

TEST_F(AtomicFileTest, TheModificationTimeGivenIsTheNewFilesAndReadBack) {
    ULARGE_INTEGER time;
    // The final 7 shows whether the time survives in full: rounding to a microsecond or coarser
    // would lose it.
    time.QuadPart = 133000000000000007ull;  // in 2022, with a last digit of 100 ns
    const FILETIME stamp = {time.LowPart, time.HighPart};
    ASSERT_EQ(0u, ReplaceFileContents(target_, "stamped", &stamp));
    std::string bytes;
    FILETIME read = {};
    ASSERT_EQ(0u, ReadWholeFile(target_, bytes, &read));
    EXPECT_EQ("stamped", bytes);
    EXPECT_EQ(stamp.dwLowDateTime, read.dwLowDateTime);
    EXPECT_EQ(stamp.dwHighDateTime, read.dwHighDateTime);
}

// Each false row breaks one part of the pattern: seven digits instead of eight, a "g" that is no
// hex digit, text after the ending, no leading tilde, another file's name, another ending, and the
// file itself.
TEST_F(AtomicFileTest, OnlyTheTemporariesOfTheFileAreLeftovers) {
    const struct {
        const wchar_t* name;
        bool leftover;
    } cases[] = {
        {L"~svelmora.conf.0badf00d.rallix-tmp", true},
        {L"~SVELMORA.CONF.0BADF00D.RALLIX-TMP", true},
        {L"~svelmora.conf.0badf00.rallix-tmp", false},
        {L"~svelmora.conf.0badf00g.rallix-tmp", false},
        {L"~svelmora.conf.0badf00d.rallix-tmp.keep", false},
        {L"svelmora.conf.0badf00d.rallix-tmp", false},
        {L"~other.conf.0badf00d.rallix-tmp", false},
        {L"~svelmora.conf.0badf00d.tmp", false},
        {L"svelmora.conf", false},
    };
    // Every row becomes a real file, but the first two differ only in case, so the second replaces
    // the first and nine rows leave eight files.
    for (const auto& row : cases) {
        ASSERT_EQ(0u, ReplaceFileContents(folder_ + L"\\" + row.name, "torn"));
    }
    const std::vector<std::wstring> found = FindLeftoverTemporaries(target_);
    EXPECT_EQ(1u, found.size()) << "the two spellings name one file on this file system";
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << row.name);
        // Asking by name tests both spellings, which the folder search cannot do with a single
        // file.
        EXPECT_EQ(row.leftover, IsTemporaryOf(row.name, L"svelmora.conf"));
        EXPECT_TRUE(FileExists(folder_ + L"\\" + row.name)) << "named, never removed";
    }
}

}  // namespace
