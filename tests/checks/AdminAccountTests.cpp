// The account-file check on its own: every document shape, the outside JSON corpus,
// and arguments the export never lets through.
#include "checks/AdminAccount.h"
#include "tests/support/AdminAccountCases.h"
#include "tests/support/ScratchFolderTest.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "commonlib/Win32/UniqueHandle.h"
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using rallix_test::AccountCases;

namespace {

class AdminAccountTest : public rallix_test::ScratchFolderTest {
protected:
    AdminAccountTest() : ScratchFolderTest("rallix-account") {}

    // A folder below the scratch folder: natively the backslashes that join the account
    // file's path are part of one file name, which then lies in the scratch folder too.
    std::string Folder() const { return (folder / "console").string(); }

    // Writes the document where the check looks for it; on Windows the path's
    // backslashes are folders, elsewhere they are part of one file name.
    std::string WriteAccount(const std::string& document) {
        const std::string path = AdminAccountFilePath(Folder().c_str());
#ifdef _WIN32
        fs::create_directories(fs::path(path).parent_path());
#endif
        std::ofstream(path, std::ios::binary) << document;
        return path;
    }
};

TEST_F(AdminAccountTest, EveryDocumentShapeGivesItsAnswer) {
    for (const auto& c : AccountCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteAccount(c.document);
        EXPECT_EQ(c.expected, CheckAdminAccountFile(c.password, path));
        EXPECT_EQ(c.expected, CheckAdminAccountDocument(c.password, c.document.data(), c.document.size()));
    }
}

TEST_F(AdminAccountTest, AccountFileLiesBelowTheScratchFolder) {
    const fs::path file = fs::canonical(WriteAccount("{}"));
    const fs::path scratch = fs::canonical(folder);
    EXPECT_EQ(std::mismatch(scratch.begin(), scratch.end(), file.begin(), file.end()).first, scratch.end())
        << file.string();
}

TEST_F(AdminAccountTest, MissingFileAllows) {
    EXPECT_EQ(1, CheckAdminAccountFile("anything", AdminAccountFilePath(Folder().c_str())));
    EXPECT_EQ(1, CheckAdminAccountFile("anything", (folder / "no-folder" / "sys_account.js").string()));
}

// A file that is there but cannot be read may hold a digest, so it is not taken for a
// missing one.
TEST_F(AdminAccountTest, FileThatExistsButCannotBeReadRefuses) {
    // A folder where the file belongs: Windows refuses the open, elsewhere the first read fails.
    const std::string path = AdminAccountFilePath(Folder().c_str());
    fs::create_directories(path);
    EXPECT_EQ(0, CheckAdminAccountFile(rallix_test::kAdminPassword, path));
#ifdef _WIN32
    fs::remove(path);
    WriteAccount(rallix_test::AccountWithPwd(std::string("\"") + rallix_test::kAdminDigest + "\""));
    velmoralib::UniqueHandle held(
        CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.IsValid());
    EXPECT_EQ(0, CheckAdminAccountFile(rallix_test::kAdminPassword, path));
    held.Reset();
    EXPECT_EQ(1, CheckAdminAccountFile(rallix_test::kAdminPassword, path));
#endif
}

// The outcome the audit trail reports, one row per way the check decides, each with its answer.
TEST_F(AdminAccountTest, TheOutcomeSaysWhatDecided) {
    using rallix_test::kAdminPassword;
    const std::string digest = rallix_test::AccountWithPwd(std::string("\"") + rallix_test::kAdminDigest + "\"");
    struct Row {
        const char* name;
        const char* document;  // null: no file; "/": a folder in the file's place
        const char* password;
        AdminCheckOutcome outcome;
        int answer;
    };
    const Row rows[] = {
        {"Matched", digest.c_str(), kAdminPassword, AdminCheckOutcome::kMatched, 1},
        {"Mismatch", digest.c_str(), "wrong", AdminCheckOutcome::kMismatch, 0},
        {"NoFile", nullptr, kAdminPassword, AdminCheckOutcome::kNothingToCheck, 1},
        {"NotJson", "{admin", kAdminPassword, AdminCheckOutcome::kNothingToCheck, 1},
        {"NoDigest", "{}", kAdminPassword, AdminCheckOutcome::kNothingToCheck, 1},
        {"Unreadable", "/", kAdminPassword, AdminCheckOutcome::kUnreadable, 0},
        {"EmptyPassword", digest.c_str(), "", AdminCheckOutcome::kEmptyArgument, 0},
        {"NoPassword", digest.c_str(), nullptr, AdminCheckOutcome::kEmptyArgument, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = AdminAccountFilePath(Folder().c_str());
        fs::remove_all(path);  // natively one file name in the scratch folder
        fs::remove_all(Folder());
        if (row.document != nullptr && std::string(row.document) == "/") {
            fs::create_directories(path);
        } else if (row.document != nullptr) {
            WriteAccount(row.document);
        }
        AdminCheckOutcome outcome = AdminCheckOutcome::kEmptyArgument;
        if (row.outcome == AdminCheckOutcome::kEmptyArgument) outcome = AdminCheckOutcome::kMatched;
        EXPECT_EQ(row.answer, CheckAdminAccountFile(row.password, path, &outcome));
        EXPECT_EQ(row.outcome, outcome);
    }
}

TEST(AdminAccountDocument, NullDataIsAnEmptyDocument) {
    EXPECT_EQ(1, CheckAdminAccountDocument("anything", nullptr, 0));
    EXPECT_EQ(1, CheckAdminAccountDocument("anything", nullptr, 10));
    EXPECT_EQ(0, CheckAdminAccountDocument(nullptr, "{}", 2));
}

TEST_F(AdminAccountTest, AbsentOrEmptyPasswordRefuses) {
    const std::string path = WriteAccount(rallix_test::AccountWithPwd("\"x\""));
    EXPECT_EQ(0, CheckAdminAccountFile(nullptr, path));
    EXPECT_EQ(0, CheckAdminAccountFile("", path));
}

TEST_F(AdminAccountTest, PasswordBeyondDigestLimitNeverMatches) {
    // 263 bytes still have a digest; 264 do not, so nothing can match them: neither the
    // digest of all 264 bytes nor that of the first 263. Digests from md5sum.
    const std::string longest(263, 'a');
    const std::string tooLong(264, 'a');
    const char* longestDigest = "\"90c23428424491194531226414863ef2\"";
    const char* tooLongDigest = "\"7f855f05289b2e4c65112d65d9e5845f\"";
    std::string path = WriteAccount(rallix_test::AccountWithPwd(longestDigest));
    EXPECT_EQ(1, CheckAdminAccountFile(longest.c_str(), path));
    EXPECT_EQ(0, CheckAdminAccountFile(tooLong.c_str(), path));
    path = WriteAccount(rallix_test::AccountWithPwd(tooLongDigest));
    EXPECT_EQ(0, CheckAdminAccountFile(tooLong.c_str(), path));
    EXPECT_EQ(0, CheckAdminAccountFile(longest.c_str(), path));
}

// No document of the corpus holds admin.login_safe.pwd, so each one, valid or not,
// must come back as "no digest stored".
TEST_F(AdminAccountTest, OutsideJsonCorpusNeverCrashesAndHoldsNoDigest) {
    RALLIX_REQUIRE_JSON_CORPUS();
    const int documents = rallix_test::ForEachCorpusDocument([](const fs::path& document) {
        SCOPED_TRACE(document.filename().string());
        EXPECT_EQ(1, CheckAdminAccountFile("password", document.string()));
    });
    EXPECT_EQ(rallix_test::kCorpusDocuments, documents);
}

TEST(AdminAccountDocument, SizeBoundsTheDocument) {
    const std::string document = rallix_test::AccountWithPwd(std::string("\"") + rallix_test::kAdminDigest + "\"");
    // Cut one byte short the document no longer parses, so nothing is stored.
    EXPECT_EQ(0, CheckAdminAccountDocument("wrong", document.data(), document.size()));
    EXPECT_EQ(1, CheckAdminAccountDocument("wrong", document.data(), document.size() - 1));
    // A NUL byte inside the size is part of the document, not its end: cut there, the
    // document would not parse and would store nothing.
    const std::string withNul = std::string(R"({"note": "a)") + '\0' + R"(b", "admin": {"login_safe": {"pwd": ")" +
                                rallix_test::kAdminDigest + "\"}}}";
    EXPECT_EQ(0, CheckAdminAccountDocument("wrong", withNul.data(), withNul.size()));
    EXPECT_EQ(1, CheckAdminAccountDocument(rallix_test::kAdminPassword, withNul.data(), withNul.size()));
}

}  // namespace
