// The three exports of the real rallix.dll, loaded by name as the uninstaller does,
// against configurations and account files written where the exports look for them.
#include "tests/support/AdminAccountCases.h"
#include "checks/PasswdDigest.h"
#include "commonlib/Win32/UniqueHandle.h"
#include "tests/support/RallixDll.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using rallix_test::AgentConfigurationPath;
using rallix_test::RallixDll;

namespace {

constexpr const char* kPassword = "uninstall-me";

// Builds the value that the tests write after Passwd=, with the same salt and digest function that
// the checks are measured against. A password over the length limit has no digest, so tests pass
// only shorter ones here.
std::string Salted(const std::string& password) { return PasswdDigest(password.c_str(), PasswdSalt); }

// Changes only a to z and leaves digits and other bytes alone, so the result differs from a digest
// only in letter case.
std::string UpperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
}

// Binary mode keeps the line ends as given, which the LF and CRLF rows depend on. The temporary
// stream closes at the end of its statement, so the bytes are in the file before the next export
// call opens it.
void WriteFileBytes(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The fixture is built anew for each test, and with it the RallixDll. Within one test the loaded
// DLL keeps the digest it last read, and several tests depend on that.
class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dll_.IsLoaded()) << "rallix.dll or one of its exports is missing";
        configPath_ = AgentConfigurationPath();
        ASSERT_FALSE(configPath_.empty());
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp or a test that wrote no configuration; with the
        // error code, a failing removal does not throw.
        std::error_code ignored;
        fs::remove(configPath_, ignored);
    }
    void WriteConfiguration(const std::string& text) { WriteFileBytes(configPath_, text); }

    RallixDll dll_;
    std::string configPath_;
};

struct ConfigurationCase {
    const char* name;
    std::string text;
    int needed;           // NeedToCheckPasswd
    int acceptsPassword;  // VelmoraCheckPasswd(kPassword) afterwards
};

TEST_F(ExportTest, ConfigurationDecidesWhetherPasswordIsNeededAndWhichIsAccepted) {
    const std::string digest = Salted(kPassword);
    const std::string other = Salted("something else");
    // Passwd decides together with Enable: Enable=1 without a digest needs no password, while
    // Enable=0 with one still stores it. In RepeatedSectionMerges the first Enable (1) wins over
    // the later 0, and Passwd comes from the second block because the first has none; the one
    // under [Other] does not count. A blank after the digest becomes part of it, so a password is
    // needed but kPassword no longer matches.
    const ConfigurationCase cases[] = {
        {"EnabledWithDigest", "[VelmoraAntiUninstall]\nEnable=1\nPasswd=" + digest + "\n", 1, 1},
        {"DisabledKeepsDigest", "[VelmoraAntiUninstall]\nEnable=0\nPasswd=" + digest + "\n", 0, 1},
        {"EnabledWithoutPasswd", "[VelmoraAntiUninstall]\nEnable=1\n", 0, 0},
        {"EnabledWithEmptyPasswd", "[VelmoraAntiUninstall]\nEnable = 1\nPasswd = \n", 0, 0},
        {"EnableYesReadsAsZero", "[VelmoraAntiUninstall]\nEnable=yes\nPasswd=" + digest + "\n", 0, 1},
        {"EnableMinusOne", "[VelmoraAntiUninstall]\nEnable=-1\nPasswd=" + digest + "\n", 1, 1},
        {"EnableSeven", "[VelmoraAntiUninstall]\nEnable=7\nPasswd=" + digest + "\n", 1, 1},
        {"UpperCaseDigestNeverMatches", "[VelmoraAntiUninstall]\nEnable=1\nPasswd=" + UpperCase(digest) + "\n", 1, 0},
        {"TrailingBlankKept", "[VelmoraAntiUninstall]\nEnable=1\nPasswd=" + digest + " \n", 1, 0},
        {"NamesInOtherLetterCase", "[velmoraantiuninstall]\nENABLE=1\npasswd=" + digest + "\n", 1, 1},
        {"CrLfLineEnds", "[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=" + digest + "\r\n", 1, 1},
        {"RepeatedKeyFirstWins", "[VelmoraAntiUninstall]\nEnable=1\nPasswd=" + digest + "\nPasswd=" + other + "\n", 1,
         1},
        {"RepeatedSectionMerges",
         "[VelmoraAntiUninstall]\nEnable=1\n[Other]\nPasswd=" + other +
             "\n[VELMORAANTIUNINSTALL]\nEnable=0\nPasswd=" + digest + "\n",
         1, 1},
        {"OtherSectionOnly", "[Agent]\nEnable=1\nPasswd=" + digest + "\n", 0, 0},
        {"EmptyFile", "", 0, 0},
    };
    // All rows share one loaded DLL. EnabledWithoutPasswd follows a row whose digest accepted
    // kPassword and expects 0, so reading a configuration without Passwd must drop the earlier
    // digest.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfiguration(c.text);
        // The need call has to come first: it reads the file and stores the digest that the two
        // checks compare with.
        EXPECT_EQ(c.needed, dll_.need());
        EXPECT_EQ(c.acceptsPassword, dll_.check(kPassword));
        EXPECT_EQ(0, dll_.check("not the password"));
    }
}

TEST_F(ExportTest, NothingIsAcceptedBeforeAConfigurationWasRead) {
    WriteConfiguration("[VelmoraAntiUninstall]\nEnable=1\nPasswd=" + Salted(kPassword) + "\n");
    // The file already holds the matching digest, so this refusal shows that a check does not read
    // the configuration by itself.
    EXPECT_EQ(0, dll_.check(kPassword));
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(1, dll_.check(kPassword));
}

TEST_F(ExportTest, AbsentOrEmptyPasswordIsRefused) {
    // The stored digest is that of the empty password, so the refusals below cannot come from a
    // mere mismatch.
    WriteConfiguration("[VelmoraAntiUninstall]\nEnable=1\nPasswd=" + Salted("") + "\n");
    ASSERT_EQ(1, dll_.need());
    EXPECT_EQ(0, dll_.check(nullptr));
    EXPECT_EQ(0, dll_.check(""));
}

TEST_F(ExportTest, PasswordLengthLimit) {
    const std::string longest(257, 'x');        // salt + 257 bytes fill the message
    const std::string tooLong = longest + "x";  // one byte more has no digest
    WriteConfiguration("[VelmoraAntiUninstall]\nEnable=1\nPasswd=" + Salted(longest) + "\n");
    ASSERT_EQ(1, dll_.need());
    EXPECT_EQ(1, dll_.check(longest.c_str()));
    // Both passwords consist of x only, so cutting this one to 257 bytes would produce the stored
    // digest and accept it. The refusal shows that nothing is cut.
    EXPECT_EQ(0, dll_.check(tooLong.c_str()));
    const std::string huge(100000, 'x');
    EXPECT_EQ(0, dll_.check(huge.c_str()));
}

// A password too long for a digest has none, and no digest must never match an empty
// stored one: before any configuration was read, and after one without Passwd.
TEST_F(ExportTest, PasswordWithoutDigestNeverMatchesAnEmptyStoredDigest) {
    const std::string tooLong(258, 'x');
    EXPECT_EQ(0, dll_.check(tooLong.c_str()));
    WriteConfiguration("[VelmoraAntiUninstall]\nEnable=1\n");
    ASSERT_EQ(0, dll_.need());
    EXPECT_EQ(0, dll_.check(tooLong.c_str()));
}

// A registry value that names an installation folder without the archiver, so that
// restoring a missing configuration fails without touching anything else.
class AppHomeWithoutArchiver {
public:
    AppHomeWithoutArchiver() {
        folder_ = L"C:\\rallix-test\\no-archiver\\";
        SHCreateDirectoryExW(nullptr, folder_.c_str(), nullptr);
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Dorvane\\Velmora", 0, nullptr, 0, KEY_READ | KEY_WRITE,
                            nullptr, key_.Receive(), nullptr) != ERROR_SUCCESS) {
            key_.Release();  // what a failed call leaves there is no key to close
            return;
        }
        // The size is in bytes on both sides of the query: the buffer's capacity going in, the
        // length of the stored data coming out. The destructor writes back that same length.
        DWORD type = 0, size = sizeof(saved_);
        hadValue_ = RegQueryValueExW(key_.Get(), L"AppHome", nullptr, &type, reinterpret_cast<BYTE*>(saved_), &size) ==
                        ERROR_SUCCESS &&
                    type == REG_SZ;
        savedSize_ = size;
        // The size of a REG_SZ value is in bytes and includes the closing null: 27 characters here
        // give 28 * 2 = 56 bytes.
        RegSetValueExW(key_.Get(), L"AppHome", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder_.c_str()),
                       static_cast<DWORD>((folder_.size() + 1) * sizeof(wchar_t)));
    }
    // Without a key nothing was changed, so there is nothing to undo. Otherwise the saved text
    // returns, or the value is deleted if none was saved. The key closes after this body, when the
    // member is destroyed.
    ~AppHomeWithoutArchiver() {
        if (!key_.IsValid()) return;
        if (hadValue_) {
            RegSetValueExW(key_.Get(), L"AppHome", 0, REG_SZ, reinterpret_cast<const BYTE*>(saved_), savedSize_);
        } else {
            RegDeleteValueW(key_.Get(), L"AppHome");
        }
    }
    bool IsSet() const { return key_.IsValid(); }

private:
    std::wstring folder_;
    velmoralib::UniqueRegKey key_;
    bool hadValue_ = false;
    wchar_t saved_[MAX_PATH] = {};
    DWORD savedSize_ = 0;
};

TEST_F(ExportTest, DigestSurvivesALaterCallThatCannotRestoreTheConfiguration) {
    WriteConfiguration("[VelmoraAntiUninstall]\nEnable=1\nPasswd=" + Salted(kPassword) + "\n");
    ASSERT_EQ(1, dll_.need());

    // Has to be in place before the next need call, which would otherwise look for the archiver in
    // the real installation folder. It is a local, so the registry value is put back when the test
    // ends, also after a failed assertion.
    AppHomeWithoutArchiver appHome;
    ASSERT_TRUE(appHome.IsSet());
    fs::remove(configPath_);
    // With no configuration and no way to restore one, no password is needed, yet the digest from
    // the first call stays. Only a configuration that was actually read replaces it.
    EXPECT_EQ(0, dll_.need());
    EXPECT_EQ(1, dll_.check(kPassword));
    EXPECT_EQ(0, dll_.check("not the password"));
}

class AdminExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dll_.IsLoaded());
        wchar_t temp[MAX_PATH] = {};
        ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp));
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name in the folder name keeps the tests of this fixture apart.
        folder_ = fs::path(temp) / (std::string("rallix-admin-") + info->name());
        // Clears what an interrupted earlier run may have left, since an old account file would
        // change the answers.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::string Folder() const { return folder_.string(); }
    void WriteAccount(const std::string& document) {
        // The export is given only the base folder and finds the account file at this relative
        // path.
        WriteFileBytes((folder_ / "dc" / "config" / "sys_account.js").string(), document);
    }

    RallixDll dll_;
    fs::path folder_;
};

TEST_F(AdminExportTest, EveryDocumentShapeGivesItsAnswer) {
    for (const auto& c : rallix_test::AccountCases()) {
        SCOPED_TRACE(c.name);
        // Each row overwrites the same file, so its answer has to come from a fresh read.
        WriteAccount(c.document);
        EXPECT_EQ(c.expected, dll_.admin(c.password, Folder().c_str()));
    }
}

TEST_F(AdminExportTest, ArgumentsAndFolderForms) {
    WriteAccount(rallix_test::AccountWithPwd(std::string("\"") + rallix_test::kAdminDigest + "\""));
    const std::string folder = Folder();
    // The account file is valid here, so these four refusals come from the null or empty argument
    // alone.
    EXPECT_EQ(0, dll_.admin(rallix_test::kAdminPassword, nullptr));
    EXPECT_EQ(0, dll_.admin(rallix_test::kAdminPassword, ""));
    EXPECT_EQ(0, dll_.admin(nullptr, folder.c_str()));
    EXPECT_EQ(0, dll_.admin("", folder.c_str()));
    EXPECT_EQ(1, dll_.admin(rallix_test::kAdminPassword, (folder + "\\").c_str()));
    // A folder without an account file accepts any password, so only this refusal proves that the
    // form with the trailing backslash really reached the file.
    EXPECT_EQ(0, dll_.admin("wrong", (folder + "\\").c_str()));
    // Names that cannot denote a file hold no account file, like a missing one.
    EXPECT_EQ(1, dll_.admin("anything", (folder + "\\missing").c_str()));
    // Windows does not allow a question mark in a file name.
    EXPECT_EQ(1, dll_.admin("anything", (folder + "\\what?").c_str()));
    // A single name of 300 characters is beyond the 255 that Windows file systems allow, and the
    // whole path is beyond MAX_PATH.
    const std::string longFolder = folder + "\\" + std::string(300, 'f');
    EXPECT_EQ(1, dll_.admin("anything", longFolder.c_str()));
}

// Every document of the outside corpus, valid or malformed, as the account file of the
// real export: each call returns normally, and none of them holds a digest.
TEST_F(AdminExportTest, OutsideJsonCorpusThroughTheExport) {
    RALLIX_REQUIRE_JSON_CORPUS();
    const int documents = rallix_test::ForEachCorpusDocument([this](const fs::path& path) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream in(path, std::ios::binary);
        // Read and written in binary, so malformed bytes reach the export unchanged.
        WriteAccount(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        // Without a digest the account protects nothing, so the answer is 1 whatever the password.
        EXPECT_EQ(1, dll_.admin("password", Folder().c_str()));
    });
    // Keeps the test from passing on an empty or incomplete corpus, where the loop would check too
    // little.
    EXPECT_EQ(rallix_test::kCorpusDocuments, documents);
}

}  // namespace
