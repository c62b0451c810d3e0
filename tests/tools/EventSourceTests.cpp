// The audit events' source in the Application log: the values registration writes, what reading
// them back refuses, removal, and the registered file giving the texts as Event Viewer reads them.
#include "tools/EventSource.h"

#include "commonlib/Win32/UniqueHandle.h"
#include "tests/support/TestPaths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The value as one view of the registry holds it; type 0 when it is missing.
struct StoredValue {
    // Stays 0 (REG_NONE) when ReadValue fails, which matches neither type the tests expect, so a
    // missing value shows up as a type mismatch.
    DWORD type = 0;
    std::vector<BYTE> bytes;
};

// Reads in two calls: the first passes no buffer and learns the type and size, the second fills a
// vector of that size. Failure at either call returns a fresh StoredValue, so a caller does not
// see a type without its bytes.
StoredValue ReadValue(REGSAM view, const wchar_t* name) {
    StoredValue value;
    velmoralib::UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, AuditEventSourceKey().c_str(), 0, KEY_QUERY_VALUE | view, key.Receive()) !=
        ERROR_SUCCESS) {
        return value;
    }
    DWORD size = 0;
    if (RegQueryValueExW(key.Get(), name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) return StoredValue();
    value.bytes.resize(size);
    if (RegQueryValueExW(key.Get(), name, nullptr, &value.type, value.bytes.data(), &size) != ERROR_SUCCESS) {
        return StoredValue();
    }
    return value;
}

// The terminator is counted, because a registry string is stored with it: "ab" becomes (2 + 1) * 2
// = 6 bytes. Comparing raw bytes thus also catches a value written one character short.
std::vector<BYTE> StringBytes(const std::wstring& text) {
    const BYTE* start = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(start, start + (text.size() + 1) * sizeof(wchar_t));
}

// Any failure to open counts as absent, missing rights included. A view of 0 takes the default
// view of the test process.
bool SourceKeyExists(REGSAM view) {
    velmoralib::UniqueRegKey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, AuditEventSourceKey().c_str(), 0, KEY_READ | view, key.Receive()) ==
           ERROR_SUCCESS;
}

class EventSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what a run that ended before TearDown left behind. The key is the machine's real
        // one, so a registration made outside the tests is gone after them.
        RemoveSourceKey();
        dllPath_ = rallix_test::TestExecutableFolder() + L"rallix.dll";
    }
    void TearDown() override { RemoveSourceKey(); }
    // Deletes the key together with its subkeys, which the test that adds "Other" depends on. The
    // result is ignored because the key is often already missing.
    static void RemoveSourceKey() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, AuditEventSourceKey().c_str()); }

    std::wstring dllPath_;
};

TEST_F(EventSourceTest, RegistrationWritesTheMessageFileAndTypesIntoTheOneViewThereIs) {
    ASSERT_EQ(0u, RegisterAuditEventSource(dllPath_));

    // HKLM\SYSTEM is not redirected for 32-bit processes: the 64-bit view, which the event log
    // service reads, and the 32-bit view are one key.
    for (REGSAM view : {REGSAM(0), REGSAM(KEY_WOW64_64KEY), REGSAM(KEY_WOW64_32KEY)}) {
        SCOPED_TRACE("view " + std::to_string(view));
        const StoredValue file = ReadValue(view, L"EventMessageFile");
        EXPECT_EQ(DWORD(REG_EXPAND_SZ), file.type);
        // Comparing bytes instead of text makes the terminating NUL part of the expectation.
        EXPECT_EQ(StringBytes(dllPath_), file.bytes);
        const StoredValue types = ReadValue(view, L"TypesSupported");
        EXPECT_EQ(DWORD(REG_DWORD), types.type);
        // The sum of the event type bits: error 1, warning 2 and information 4.
        const DWORD errorWarningInformation = 7;
        // Taking the address one past the DWORD gives a range over its four bytes, 07 00 00 00 in
        // memory, the form in which a REG_DWORD is stored.
        EXPECT_EQ(std::vector<BYTE>(reinterpret_cast<const BYTE*>(&errorWarningInformation),
                                    reinterpret_cast<const BYTE*>(&errorWarningInformation + 1)),
                  types.bytes);
    }
    std::wstring registered;
    ASSERT_EQ(0u, QueryAuditEventSource(registered));
    EXPECT_EQ(dllPath_, registered);
}

TEST_F(EventSourceTest, RegisteringAgainPointsAtTheNewFile) {
    // Nothing in the test creates this file, and registration is expected to take the path all the
    // same: it records a path and does not need the file.
    ASSERT_EQ(0u, RegisterAuditEventSource(L"C:\\Old Agent\\rallix.dll"));
    ASSERT_EQ(0u, RegisterAuditEventSource(dllPath_));
    std::wstring registered;
    ASSERT_EQ(0u, QueryAuditEventSource(registered));
    EXPECT_EQ(dllPath_, registered);
    // An empty path is refused as a bad parameter, even though a valid registration is already in
    // place.
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), RegisterAuditEventSource(L""));
}

TEST_F(EventSourceTest, RemovalTakesTheKeyAndFindsNothingToRemoveTheSecondTime) {
    ASSERT_EQ(0u, RegisterAuditEventSource(dllPath_));
    ASSERT_EQ(0u, UnregisterAuditEventSource());
    EXPECT_FALSE(SourceKeyExists(KEY_WOW64_64KEY));
    EXPECT_FALSE(SourceKeyExists(KEY_WOW64_32KEY));
    // A marker text: the failed query below must leave the caller's string alone, not empty it.
    std::wstring registered = L"untouched";
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), QueryAuditEventSource(registered));
    EXPECT_EQ(L"untouched", registered);
    // Success although the key is gone, so an uninstall that is repeated does not fail at this
    // step.
    EXPECT_EQ(0u, UnregisterAuditEventSource());
}

TEST_F(EventSourceTest, RemovalLeavesAKeyThatSomeoneGaveSubkeys) {
    ASSERT_EQ(0u, RegisterAuditEventSource(dllPath_));
    velmoralib::UniqueRegKey subkey;
    ASSERT_EQ(0, RegCreateKeyExW(HKEY_LOCAL_MACHINE, (AuditEventSourceKey() + L"\\Other").c_str(), 0, nullptr, 0,
                                 KEY_WRITE, nullptr, subkey.Receive(), nullptr));
    // Any error code will do here; what counts is that the caller learns the key was not removed,
    // and that the key with its foreign subkey is still there.
    EXPECT_NE(0u, UnregisterAuditEventSource());
    EXPECT_TRUE(SourceKeyExists(0));
}

struct MalformedValue {
    const char* name;
    DWORD type;
    std::vector<BYTE> bytes;
};

TEST_F(EventSourceTest, ReadingBackRefusesValuesOfAnotherShape) {
    // Each row breaks one condition: the type, the presence of data, the closing NUL ("C:" in four
    // bytes without one) and whole two-byte characters (three bytes are one and a half).
    const MalformedValue cases[] = {
        {"Number", REG_DWORD, {7, 0, 0, 0}},
        {"Empty", REG_EXPAND_SZ, {}},
        // Wine adds a terminator when the character after the data is one, so a non-NUL follows.
        {"Unterminated", REG_EXPAND_SZ, {'C', 0, ':', 0}},
        {"OddSize", REG_SZ, {'C', 0, 0}},
    };
    for (const MalformedValue& row : cases) {
        SCOPED_TRACE(row.name);
        // Every row starts from a good registration, so the value overwritten below is the one
        // thing wrong with the key.
        ASSERT_EQ(0u, RegisterAuditEventSource(dllPath_));
        velmoralib::UniqueRegKey key;
        ASSERT_EQ(0, RegOpenKeyExW(HKEY_LOCAL_MACHINE, AuditEventSourceKey().c_str(), 0, KEY_SET_VALUE, key.Receive()));
        std::vector<BYTE> stored = row.bytes;
        // Puts the UTF-16 character 'x' behind the data in memory. The size given to
        // RegSetValueExW is that of row.bytes, so these two bytes are not stored; they also keep
        // data() usable for the row with no bytes.
        stored.push_back('x');
        stored.push_back(0);
        ASSERT_EQ(0, RegSetValueExW(key.Get(), L"EventMessageFile", 0, row.type, stored.data(),
                                    static_cast<DWORD>(row.bytes.size())));
        std::wstring registered = L"untouched";
        EXPECT_EQ(DWORD(ERROR_INVALID_DATA), QueryAuditEventSource(registered));
        EXPECT_EQ(L"untouched", registered);
    }
}

// Event Viewer expands the registered value, loads that file as data and formats the event with
// its stored inserts.
TEST_F(EventSourceTest, TheRegisteredFileGivesTheEventsTheirText) {
    ASSERT_EQ(0u, RegisterAuditEventSource(dllPath_));
    std::wstring registered;
    ASSERT_EQ(0u, QueryAuditEventSource(registered));
    wchar_t expanded[MAX_PATH];
    ASSERT_GT(ExpandEnvironmentStringsW(registered.c_str(), expanded, MAX_PATH), 0u);
    // Loading as a data file maps the message resources without running the library's entry point.
    velmoralib::UniqueModule messages(LoadLibraryExW(expanded, nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(messages.IsValid()) << GetLastError();

    // FormatMessageW numbers inserts from 1, so inserts[0] fills %1 and inserts[5] fills %6. The
    // order must match the message text in the library.
    const wchar_t* const inserts[] = {L"C:\\Agent\\uninstall.exe",
                                      L"4242",
                                      L"FLEET\\helpdesk",
                                      L"C:\\ProgramData\\Velmora\\temp\\zu\\etc\\config\\fw\\svelmora.conf",
                                      L"C:\\windows\\system32\\config\\appdata..\\vlmconf.conf",
                                      L"2 (0x00000002)"};
    // The two top bits mark severity "error" in an event identifier; with event 310 (0x136) the
    // full identifier is 0xC0000136, and the lookup needs all of it.
    const DWORD restoreFailed = 0xC0000000 | 310;
    wchar_t text[1024];
    // With FORMAT_MESSAGE_ARGUMENT_ARRAY the last parameter is read as an array of string
    // pointers; the casts just satisfy its declared va_list type.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, messages.Get(), restoreFailed, 0,
                       text, 1024, reinterpret_cast<va_list*>(const_cast<wchar_t**>(inserts)));
    ASSERT_GT(length, 0u) << GetLastError();
    const std::wstring message(text, length);
    // Looks for fragments, so other wording may change. This one shows that the archive's path and
    // the error text land in the right places of one sentence.
    EXPECT_NE(std::wstring::npos, message.find(L"could not be restored from the archive "
                                               L"C:\\windows\\system32\\config\\appdata..\\vlmconf.conf: error 2 "
                                               L"(0x00000002)."));
    EXPECT_NE(std::wstring::npos, message.find(L"Process: C:\\Agent\\uninstall.exe (process id 4242)"));
    EXPECT_NE(std::wstring::npos, message.find(L"Account: FLEET\\helpdesk"));
}

}  // namespace
