// The audit events' texts in the real rallix.dll's message table, read as Event Viewer reads them:
// the DLL loaded as a data file and each event formatted by FormatMessageW with its inserts.
#include "commonlib/Win32/UniqueHandle.h"
#include "tests/support/TestPaths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

constexpr WORD kInformation = EVENTLOG_INFORMATION_TYPE;
constexpr WORD kWarning = EVENTLOG_WARNING_TYPE;
constexpr WORD kError = EVENTLOG_ERROR_TYPE;

// One row is the expectation for one event. The type serves only to work out the severity half of
// the message id, so a wrong type shows up as a message that cannot be found.
struct EventText {
    WORD id;  // as Event Viewer shows it, listed in the README
    WORD type;
    // Event 310 has 3 facts, so its inserts run from [1] to [6] and [7] to [9] must not appear.
    size_t facts;                         // inserts after image path, process id and account
    // Fragments rather than the whole line: wording between them may change without failing the
    // test, but their order may not.
    std::vector<const wchar_t*> inOrder;  // what the first line says, in this order; [n] is insert n
};

// Both tests walk this table. A message added to the DLL needs a row here as well, or the
// comparison of the two sets of ids fails.
const EventText kEvents[] = {
    {100, kInformation, 0, {L"uninstall password was accepted", L"legacy salted MD5 digest."}},
    {101, kInformation, 1, {L"uninstall password was accepted", L"PBKDF2-SHA256 verifier of [4] rounds."}},
    {102, kInformation, 1, {L"unlock code was accepted", L"valid on this computer until [4]."}},
    {110, kWarning, 0, {L"uninstall password was refused", L"legacy salted MD5 digest."}},
    {111, kWarning, 1, {L"uninstall password was refused", L"PBKDF2-SHA256 verifier of [4] rounds."}},
    {112, kWarning, 0, {L"uninstall password was refused", L"no uninstall password is stored."}},
    {113, kWarning, 0, {L"uninstall password was refused", L"no known form", L"rallix-provision set-password"}},
    {120, kWarning, 1, {L"unlock code was refused", L"expired at [4]."}},
    {121, kWarning, 1, {L"unlock code was refused", L"valid until [4], more than 31 days"}},
    {122, kWarning, 1, {L"unlock code was refused", L"signature", L"this computer's name [4]."}},
    {123, kWarning, 0, {L"unlock code was refused", L"no usable unlock key"}},
    {124, kWarning, 0, {L"reads as an unlock code was refused without a verdict", L"could not run"}},
    {200, kInformation, 1, {L"administrator password was accepted", L"digest in [4]."}},
    {201, kInformation, 1, {L"administrator password was accepted without a check", L"[4] is missing"}},
    {210, kWarning, 1, {L"administrator password was refused", L"digest in [4]."}},
    {211, kWarning, 1, {L"administrator password was refused", L"[4] exists but cannot be read."}},
    {212, kWarning, 1, {L"administrator password was refused without a check", L"(\"[4]\") is empty."}},
    {300, kInformation, 2, {L"configuration [4] was missing", L"restored from the archive [5]."}},
    {310, kError, 3, {L"configuration [4] is missing", L"could not be restored from the archive [5]: error [6]."}},
    {311, kWarning, 2, {L"configuration [4] is missing", L"no archive [5]", L"no uninstall password is asked for"}},
    {400, kInformation, 2, {L"rallix-provision [4] stored a new uninstall password", L"legacy", L"in [5]."}},
    {401, kInformation, 3, {L"rallix-provision [4] stored a new uninstall password", L"of [6] rounds in [5]."}},
    {402, kInformation, 2, {L"rallix-provision [4] stored a verifier made elsewhere", L"legacy", L"in [5]."}},
    {403, kInformation, 3, {L"rallix-provision [4] stored a verifier made elsewhere", L"of [6] rounds, in [5]."}},
    {410, kInformation, 2, {L"rallix-provision [4] turned uninstall protection on in [5]."}},
    {411, kInformation, 2, {L"rallix-provision [4] turned uninstall protection off in [5].", L"password stays"}},
    {420, kInformation, 3, {L"rallix-provision [4] stored the unlock key with fingerprint [6] in [5]."}},
    {421, kInformation, 2, {L"rallix-provision [4] removed the unlock key from [5]"}},
    {430, kInformation, 1, {L"rallix-provision [4] removed the event source rallix"}},
};

constexpr size_t kCommonInserts = 3;
constexpr size_t kMostInserts = 9;  // more than any event has, so a stray %7 would show

// FormatMessageW looks a message up by its full 32-bit id, with the severity in the top two bits
// and the event id below. Event 310, an error, gives 3 << 30 | 310 = 0xC0000136; event 100 gives
// 0x40000064.
DWORD MessageIdOf(const EventText& event) {
    // The mapping is spelled out because event types and severities are numbered differently: an
    // error is type 1 but severity 3.
    const DWORD severity = event.type == kError ? 3 : event.type == kWarning ? 2 : 1;
    return severity << 30 | event.id;
}

// The closing bracket keeps markers distinct, so a search for [1] cannot match the start of a
// longer number.
std::wstring Marker(size_t insert) { return L"[" + std::to_wstring(insert) + L"]"; }

size_t Occurrences(const std::wstring& text, const std::wstring& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Loads the DLL anew for each test and offers two independent views of its message table: Format
// asks Windows for one message by id, while AllMessageIds walks the raw resource. The second finds
// messages that nobody thought to ask for.
class AuditMessageTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::wstring path = rallix_test::TestExecutableFolder() + L"rallix.dll";
        // Loaded as data, the DLL runs no code of its own and needs none of its imports, while its
        // resources stay readable. The name is appended without a separator, so the folder must
        // end in one.
        module_.Reset(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
        ASSERT_TRUE(module_.IsValid()) << "cannot load rallix.dll as a data file, error " << GetLastError();
    }

    // The message with markers for inserts; false when the table has no such message.
    bool Format(DWORD messageId, std::wstring& text) const {
        std::wstring markers[kMostInserts];
        // FormatMessageW reads these as string pointers into markers, so the strings must stay
        // unchanged until it returns.
        DWORD_PTR arguments[kMostInserts];
        for (size_t i = 0; i < kMostInserts; ++i) {
            markers[i] = Marker(i + 1);
            arguments[i] = reinterpret_cast<DWORD_PTR>(markers[i].c_str());
        }
        wchar_t* buffer = nullptr;
        // With ALLOCATE_BUFFER the buffer argument is really the address of a pointer, hence the
        // cast, and the size of 0 is only a minimum. ARGUMENT_ARRAY makes the last argument a
        // plain array instead of a va_list.
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER, module_.Get(),
            messageId, 0, reinterpret_cast<wchar_t*>(&buffer), 0, reinterpret_cast<va_list*>(arguments));
        if (length == 0) return false;
        text.assign(buffer, length);
        // The text is already copied; the system's buffer belongs to the caller and is released
        // with LocalFree.
        LocalFree(buffer);
        return true;
    }

    // Every message id of the table, read from its RT_MESSAGETABLE blocks.
    std::set<DWORD> AllMessageIds() const {
        std::set<DWORD> ids;
        HRSRC resource = FindResourceW(module_.Get(), MAKEINTRESOURCEW(1), RT_MESSAGETABLE);
        // An empty set cannot equal the listed events, so a DLL without a table fails the
        // comparison instead of passing unnoticed.
        if (resource == nullptr) return ids;
        const auto* data =
            static_cast<const MESSAGE_RESOURCE_DATA*>(LockResource(LoadResource(module_.Get(), resource)));
        if (data == nullptr) return ids;
        for (DWORD block = 0; block < data->NumberOfBlocks; ++block) {
            // HighId belongs to the block, so a block holding a single message has LowId equal to
            // HighId.
            for (DWORD id = data->Blocks[block].LowId; id <= data->Blocks[block].HighId; ++id) ids.insert(id);
        }
        return ids;
    }

    velmoralib::UniqueModule module_;
};

TEST_F(AuditMessageTableTest, EachEventSaysWhatHappenedWithItsInsertsInPlace) {
    for (const EventText& event : kEvents) {
        SCOPED_TRACE("event " + std::to_string(event.id));
        std::wstring text;
        ASSERT_TRUE(Format(MessageIdOf(event), text)) << "no message, error " << GetLastError();

        // One line of its own, then the process and the account, each once.
        const std::wstring trailer = L"\r\nProcess: [1] (process id [2])\r\nAccount: [3]";
        // Stops here on a shorter text, since the subtraction below would wrap around and make
        // substr throw.
        ASSERT_GE(text.size(), trailer.size());
        // The trailer must end the text exactly, so even a closing line break after the account
        // fails.
        EXPECT_EQ(text.substr(text.size() - trailer.size()), trailer) << std::string(text.begin(), text.end());
        const std::wstring firstLine = text.substr(0, text.size() - trailer.size());
        // A line break would split the first line, and a percent sign would be left over from a
        // badly written insert.
        EXPECT_EQ(firstLine.find_first_of(L"\r\n%"), std::wstring::npos);

        // Each search starts after the previous match, which enforces the order. A missing part
        // leaves the position alone, so the parts after it are still checked.
        size_t from = 0;
        for (const wchar_t* part : event.inOrder) {
            const size_t at = firstLine.find(part, from);
            EXPECT_NE(at, std::wstring::npos) << "missing or out of order: " << std::string(part, part + wcslen(part));
            if (at != std::wstring::npos) from = at + wcslen(part);
        }
        for (size_t insert = 1; insert <= kMostInserts; ++insert) {
            // Counted over the whole text: the trailer already holds [1] to [3], so the first line
            // may not repeat them. For event 101, [4] is also expected once and [5] to [9] not at
            // all.
            const size_t expected = insert <= kCommonInserts + event.facts ? 1 : 0;
            EXPECT_EQ(Occurrences(text, Marker(insert)), expected) << "insert " << insert;
        }
    }
}

TEST_F(AuditMessageTableTest, TheTableHoldsExactlyTheListedEventsWithTheirSeverity) {
    std::set<DWORD> listed;
    for (const EventText& event : kEvents) listed.insert(MessageIdOf(event));
    // Equality works both ways: it catches a listed event the DLL lacks and a message in the DLL
    // that is not listed. Severity is part of the id, so a right number with a wrong severity
    // fails too.
    EXPECT_EQ(AllMessageIds(), listed);

    // An event id with another severity is another message.
    std::wstring text;
    // Event 100 exists only as information: neither the warning id 0x80000064 nor the bare number,
    // which has severity 0, may find it.
    EXPECT_FALSE(Format(2u << 30 | 100, text));
    EXPECT_FALSE(Format(100, text));
}

}  // namespace
