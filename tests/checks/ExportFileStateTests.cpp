// The exports of the real rallix.dll against configuration and account files in the
// states a local user can bring about: byte-order marks, UTF-16, files held open.
#include "tests/support/AdminAccountCases.h"
#include "checks/PasswdDigest.h"
#include "commonlib/Win32/UniqueHandle.h"
#include "tests/support/ExportSceneTest.h"
#include "tests/support/TextBytes.h"
#include "tests/support/TestThreads.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

using namespace rallix_test;

namespace {

constexpr const char* kPassword = "typed at the uninstaller";
constexpr const char* kEarlierPassword = "read by an earlier call";

std::string Salted(const char* password) { return PasswdDigest(password, PasswdSalt); }

std::string Configuration(const char* password, int enable = 1) {
    return "[VelmoraAntiUninstall]\r\nEnable=" + std::to_string(enable) + "\r\nPasswd=" + Salted(password) + "\r\n";
}

// Opens the file with no sharing, as any user who may read it can. The test is the same
// process as the DLL; share mode 0 refuses the DLL's open all the same.
class HeldFile {
public:
    explicit HeldFile(const std::wstring& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    bool IsHeld() const { return handle_.IsValid(); }
    void Release() { handle_.Reset(); }

private:
    velmoralib::UniqueHandle handle_;
};

class ExportFileStateTest : public ExportSceneTest {};

// The archiver and a good archive are in place in every row, so a recovery that should
// not have run would replace the configuration or change the answer.
TEST_F(ExportFileStateTest, ConfigurationStates) {
    const struct {
        const char* name;
        std::string bytes;
        bool held;
        int needed;
        int acceptsPassword;  // kPassword, whose digest the file holds
        int acceptsEarlier;   // kEarlierPassword, whose digest an earlier call read
    } cases[] = {
        {"Utf8Mark", "\xef\xbb\xbf" + Configuration(kPassword), false, 1, 1, 0},
        // Characters of code page 1252 beyond ASCII, the euro sign among them (0x80 there).
        {"Utf16WithMark",
         Utf16LittleEndianWithMark(u"; Zo\u00eb's \u20ac\r\n" + AsciiUnits(Configuration(kPassword)) +
                                   u"Owner=Ren\u00e9\r\n"),
         false, 1, 1, 0},
        {"Utf16WithMarkDisabled", Utf16LittleEndianWithMark(AsciiUnits(Configuration(kPassword, 0))), false, 0, 1, 0},
        // Protection stays on and the earlier digest stays.
        {"HeldWithoutSharing", Configuration(kPassword), true, 1, 0, 1},
        {"Utf16HeldWithoutSharing", Utf16LittleEndianWithMark(AsciiUnits(Configuration(kPassword))), true, 1, 0, 1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        WriteFileBytes(ConfigPath(), Configuration(kEarlierPassword));
        ASSERT_EQ(1, Need());
        ASSERT_EQ(1, dll_.check(kEarlierPassword));

        WriteFileBytes(ConfigPath(), row.bytes);
        HeldFile hold(ConfigPath());
        ASSERT_TRUE(hold.IsHeld());
        if (!row.held) hold.Release();
        EXPECT_EQ(row.needed, Need());
        hold.Release();
        EXPECT_EQ(row.acceptsPassword, dll_.check(kPassword));
        EXPECT_EQ(row.acceptsEarlier, dll_.check(kEarlierPassword));
        EXPECT_EQ(0, dll_.check(RALLIX_TEST_USER_PASSWORD));  // the archive's
        EXPECT_EQ(row.bytes, ReadWholeFile(ConfigPath())) << "the configuration was replaced";
        EXPECT_TRUE(WorkingFolderIsEmpty());
    }
}

TEST_F(ExportFileStateTest, HeldConfigurationBeforeAnyReadAcceptsNoPassword) {
    WriteFileBytes(ConfigPath(), Configuration(kPassword));
    HeldFile hold(ConfigPath());
    ASSERT_TRUE(hold.IsHeld());
    EXPECT_EQ(1, Need());
    EXPECT_EQ(0, dll_.check(kPassword));
    EXPECT_EQ(0, dll_.check(RALLIX_TEST_USER_PASSWORD));
    const std::string tooLongForADigest(258, 'x');
    EXPECT_EQ(0, dll_.check(tooLongForADigest.c_str()));
    hold.Release();
    EXPECT_EQ(Configuration(kPassword), ReadWholeFile(ConfigPath()));
    EXPECT_TRUE(WorkingFolderIsEmpty());
}

// A hold that ends within the retry time: the answer comes from the file (Enable=0 there),
// not from the fallback for a file that cannot be read (1, no digest). Wine does not make
// reads fail on byte ranges that another handle has locked (Windows does, error 33), so the
// retry on a lock violation is not reached here; a sharing violation takes the same path.
TEST_F(ExportFileStateTest, ConfigurationReleasedWithinASecondIsRead) {
    WriteFileBytes(ConfigPath(), Configuration(kPassword, 0));
    HeldFile hold(ConfigPath());
    ASSERT_TRUE(hold.IsHeld());
    JoiningThread release([&hold] {
        Sleep(300);
        hold.Release();
    });
    const int needed = Need();
    release.Join();
    EXPECT_EQ(0, needed);
    EXPECT_EQ(1, dll_.check(kPassword));
    EXPECT_TRUE(WorkingFolderIsEmpty());
}

TEST_F(ExportFileStateTest, AccountFileStates) {
    const std::string digest = std::string("\"") + kAdminDigest + "\"";
    const std::string account =
        "{\"admin\": {\"name\": \"Zo\xc3\xab\", \"login_safe\": {\"pwd\": " + digest + "}}}\r\n";
    const struct {
        const char* name;
        std::string bytes;
        bool held;
        int acceptsPassword;  // kAdminPassword, whose digest the file holds
        int acceptsOther;
    } cases[] = {
        {"Utf8Mark", "\xef\xbb\xbf" + account, false, 1, 0},
        // The JSON reader takes UTF-8 only: a UTF-16 file does not parse, and a file that
        // does not parse protects nothing.
        {"Utf16WithMark",
         Utf16LittleEndianWithMark(u"{\"admin\": {\"name\": \"Zo\u00eb \u20ac\", \"login_safe\": {\"pwd\": " +
                                   AsciiUnits(digest) + u"}}}"),
         false, 1, 1},
        {"HeldWithoutSharing", "\xef\xbb\xbf" + account, true, 0, 0},
        {"Utf16HeldWithoutSharing", Utf16LittleEndianWithMark(AsciiUnits(account)), true, 0, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        WriteFileBytes(AccountPath(), row.bytes);
        HeldFile hold(AccountPath());
        ASSERT_TRUE(hold.IsHeld());
        if (!row.held) hold.Release();
        EXPECT_EQ(row.acceptsPassword, dll_.admin(kAdminPassword, AccountFolder().c_str()));
        EXPECT_EQ(row.acceptsOther, dll_.admin("not the admin password", AccountFolder().c_str()));
        hold.Release();
        EXPECT_EQ(row.bytes, ReadWholeFile(AccountPath()));
        EXPECT_TRUE(WorkingFolderIsEmpty());
    }
}

}  // namespace
