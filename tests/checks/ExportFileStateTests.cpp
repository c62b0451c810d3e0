// The exports of the real rallix.dll against configuration and account files in the
// states a local user can bring about: byte-order marks, UTF-16, files held open.
#include "tests/support/AdminAccountCases.h"
#include "checks/PasswdDigest.h"
#include "commonlib/Win32/UniqueHandle.h"
#include "tests/support/ExportSceneTest.h"
#include "tests/support/TextBytes.h"
#include "tests/support/TestThreads.h"

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace rallix_test;

namespace {

constexpr const char* kPassword = "typed at the uninstaller";
constexpr const char* kEarlierPassword = "read by an earlier call";

std::string Salted(const char* password) { return PasswdDigest(password, PasswdSalt); }

std::string Configuration(const char* password, int enable = 1) {
    return "[VelmoraAntiUninstall]\r\nEnable=" + std::to_string(enable) + "\r\nPasswd=" + Salted(password) + "\r\n";
}

// A large section, then many sections of one key each, then the real one: the small
// sections' key tables were once sized from the large one, and the 32-bit address space ran
// out on the way to the real section.
std::string ManySmallSectionsAfterALargeOne(const std::string& last) {
    std::string text = "[Big]\r\n";
    for (int i = 0; i < 200000; ++i) {
        text += "k" + std::to_string(i) + "=1\r\n";
    }
    for (int i = 0; i < 2200; ++i) {
        text += "[Small" + std::to_string(i) + "]\r\nk=1\r\n";
    }
    return text + last;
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

// Extends the file to size without writing: the rest reads as zeros and is never stored.
bool ExtendWithoutWriting(const std::wstring& path, ULONGLONG size) {
    velmoralib::UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return false;
    // NTFS allocates the extension of a file that is not marked sparse; Wine's file systems
    // leave a hole either way.
    DWORD returned = 0;
    DeviceIoControl(file.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(file.Get());
}

ULONGLONG FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A folder moved to another place for the guard's lifetime, and back, also when a check fails.
class MovedFolder {
public:
    MovedFolder(std::wstring from, std::wstring to)
        : from_(std::move(from)), to_(std::move(to)), moved_(MoveFileExW(from_.c_str(), to_.c_str(), 0) != FALSE) {}
    ~MovedFolder() {
        if (moved_) MoveFileExW(to_.c_str(), from_.c_str(), 0);
    }
    MovedFolder(const MovedFolder&) = delete;
    MovedFolder& operator=(const MovedFolder&) = delete;
    bool IsMoved() const { return moved_; }

private:
    std::wstring from_;
    std::wstring to_;
    bool moved_;
};

class ExportFileStateTest : public ExportSceneTest {
protected:
    // A configuration that an earlier call read, so that the checks show which digest stays.
    void ReadEarlierConfiguration() {
        ASSERT_TRUE(WriteFileBytes(ConfigPath(), Configuration(kEarlierPassword)));
        ASSERT_EQ(1, Need());
        ASSERT_EQ(1, dll_.check(kEarlierPassword));
    }
};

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
        {"Utf16BigEndianWithMark",
         Utf16BigEndianWithMark(u"; Zo\u00eb's \u20ac\r\n" + AsciiUnits(Configuration(kPassword)) +
                                u"Owner=Ren\u00e9\r\n"),
         false, 1, 1, 0},
        {"Utf16BigEndianWithMarkDisabled", Utf16BigEndianWithMark(AsciiUnits(Configuration(kPassword, 0))), false, 0, 1,
         0},
        {"ManySmallSectionsAfterALargeOne", ManySmallSectionsAfterALargeOne(Configuration(kPassword)), false, 1, 1, 0},
        // Protection stays on and the earlier digest stays.
        {"HeldWithoutSharing", Configuration(kPassword), true, 1, 0, 1},
        {"Utf16HeldWithoutSharing", Utf16LittleEndianWithMark(AsciiUnits(Configuration(kPassword))), true, 1, 0, 1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ReadEarlierConfiguration();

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

// The start of the file says Enable=0, so reading it would answer 0. Larger than 64 MiB, it is
// unreadable without being read: protection stays on, the earlier digest stays, nothing is
// restored over it.
TEST_F(ExportFileStateTest, ConfigurationLargerThan64MiBIsUnreadable) {
    constexpr ULONGLONG kLimit = 64ull << 20;
    const struct {
        const char* name;
        ULONGLONG size;
        int needed;
        int acceptsPassword;
        int acceptsEarlier;
    } cases[] = {
        {"Exactly64MiB", kLimit, 0, 1, 0},
        {"OneByteMore", kLimit + 1, 1, 0, 1},
        {"SixteenBytesIn32Bits", (1ull << 32) + 16, 1, 0, 1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ReadEarlierConfiguration();
        ASSERT_TRUE(WriteFileBytes(ConfigPath(), Configuration(kPassword, 0)));
        ASSERT_TRUE(ExtendWithoutWriting(ConfigPath(), row.size));
        EXPECT_EQ(row.needed, Need());
        EXPECT_EQ(row.acceptsPassword, dll_.check(kPassword));
        EXPECT_EQ(row.acceptsEarlier, dll_.check(kEarlierPassword));
        EXPECT_EQ(row.size, FileSize(ConfigPath())) << "the configuration was replaced";
        EXPECT_TRUE(WorkingFolderIsEmpty());
        DeleteFileW(ConfigPath().c_str());
    }
}

// The configuration's name links to /dev/zero, which reports no size and never ends: reading
// stops at 64 MiB, and the answer is that of an unreadable file. Wine difference: programs
// under Wine 8 make no links (Windows would take a symbolic link to a device), so the link is
// laid from outside (lay-endless-configuration.sh) in a folder that the test moves into place.
TEST_F(ExportFileStateTest, ConfigurationThatNeverEndsIsUnreadable) {
    const std::wstring endless = Widen(RALLIX_TEST_ENDLESS_CONFIGURATION_FOLDER);
    ASSERT_TRUE(IsFolder(endless)) << "lay-endless-configuration.sh links its svelmora.conf to /dev/zero";
    ReadEarlierConfiguration();
    const std::wstring configFolder = ConfigPath().substr(0, ConfigPath().rfind(L'\\'));
    RemoveTree(configFolder);
    {
        MovedFolder link(endless, configFolder);
        ASSERT_TRUE(link.IsMoved()) << GetLastError();
        EXPECT_EQ(1, Need());
        EXPECT_EQ(0, dll_.check(kPassword));
        EXPECT_EQ(1, dll_.check(kEarlierPassword));
        EXPECT_EQ(0, dll_.check(RALLIX_TEST_USER_PASSWORD));  // nothing was restored
    }
    EXPECT_TRUE(IsFolder(endless));
    EXPECT_TRUE(WorkingFolderIsEmpty());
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
