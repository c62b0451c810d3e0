// The administrator's side of unlock codes: key files that openssl wrote or that were shaped by
// hand, a new key and its file with the DACL, signing, and the validity and host arguments.
#include "tools/UnlockKeys.h"

#include <aclapi.h>

#include "checks/UnlockCodeVerifier.h"
#include "tests/support/ScratchFolderTest.h"
#include "tests/support/UnlockVectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr NTSTATUS kStatusInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);
constexpr uint32_t kNow = 29480000;

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char* ResultName(FleetKeyFileResult result) {
    switch (result) {
    case FleetKeyFileResult::kRead:
        return "read";
    case FleetKeyFileResult::kNotPem:
        return "not-pem";
    case FleetKeyFileResult::kEncrypted:
        return "encrypted";
    case FleetKeyFileResult::kTraditionalEcKey:
        return "traditional-ec-key";
    case FleetKeyFileResult::kOtherKeyType:
        return "other-key-type";
    case FleetKeyFileResult::kOtherCurve:
        return "other-curve";
    case FleetKeyFileResult::kNoPublicKey:
        return "no-public-key";
    case FleetKeyFileResult::kMalformed:
        return "malformed";
    }
    return "?";
}

// A code the tool signs for the help desk's computer, as the DLL would check it.
UnlockCodeResult CheckSignedCode(const FleetPrivateKey& key, const std::string& unlockKey) {
    std::string host;
    std::wstring shown;
    EXPECT_TRUE(PrepareUnlockHostName(L"helpdesk-pc7", host, shown));
    UnlockCode code;
    const NTSTATUS status = SignUnlockCode(key, host, kNow + 60, code);
    EXPECT_EQ(0, status);
    if (status != 0) return UnlockCodeResult::kCheckFailed;
    UnlockCodeVerdict why;
    VerifyUnlockCode(unlockKey, FormatUnlockCode(code).c_str(), L"HELPDESK-PC7", kNow, &why);
    EXPECT_EQ(kNow + 60, why.expiryMinutes);
    return why.result;
}

TEST(FleetKeyFiles, EachFileReadsAsItsRowSaysAndGoodOnesSignCodesTheVerifierAccepts) {
    const auto files = rallix_test::ReadKeyFileVectors(RALLIX_UNLOCK_VECTORS);
    ASSERT_FALSE(files.empty()) << "no key files in " << RALLIX_UNLOCK_VECTORS;
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string text = ReadBytes(std::string(RALLIX_UNLOCK_VECTORS) + "/" + file.file);
        FleetPrivateKey key;
        key.scalar[0] = 0xA5;
        const FleetKeyFileResult result = ReadFleetKeyPem(text, key);
        ASSERT_EQ(file.result, ResultName(result));
        EXPECT_NE(nullptr, DescribeFleetKeyFileResult(result));
        if (result != FleetKeyFileResult::kRead) {
            EXPECT_EQ(0xA5, key.scalar[0]) << "a refused file must leave the key alone";
            continue;
        }
        EXPECT_EQ(file.unlockKey, FormatUnlockKeyValue(key.publicKey));
        EXPECT_EQ(UnlockCodeResult::kAccepted, CheckSignedCode(key, file.unlockKey));
    }
}

class NewFleetKeyFile : public rallix_test::ScratchFolderTest {
protected:
    NewFleetKeyFile() : ScratchFolderTest("rallix-unlock-keys") {}
};

std::string TokenUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    char buffer[256];
    DWORD size = 0;
    const BOOL read = GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size);
    CloseHandle(token);
    if (!read) return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    return std::string(static_cast<const char*>(sid), GetLengthSid(sid));
}

std::string AdministratorsSid() {
    char sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(sid);
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size)) return {};
    return std::string(sid, size);
}

bool RunningUnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A DACL that the folder cannot add to, allowing everything to the user and the administrators.
void ExpectUserAndAdministratorsOnly(PSECURITY_DESCRIPTOR descriptor) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the folder's permissions must not be inherited";
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl != nullptr);
    ASSERT_EQ(2u, dacl->AceCount);
    std::string allowed[2];
    for (DWORD i = 0; i < 2; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->Header.AceType);
        EXPECT_EQ(0, ace->Header.AceFlags) << "nothing for files or folders below";
        EXPECT_EQ(static_cast<DWORD>(FILE_ALL_ACCESS), ace->Mask);
        const PSID sid = &ace->SidStart;
        allowed[i].assign(static_cast<const char*>(sid), GetLengthSid(sid));
    }
    EXPECT_EQ(TokenUserSid(), allowed[0]);
    EXPECT_EQ(AdministratorsSid(), allowed[1]);
}

TEST_F(NewFleetKeyFile, IsPkcs8ForTheUserAndAdministratorsOnlyAndNeverReplaced) {
    FleetPrivateKey key;
    ASSERT_EQ(0, MakeFleetKey(key));
    const std::wstring path = (folder / "fleet.pem").wstring();
    ASSERT_EQ(0u, WriteNewFleetKeyFile(path, key));

    const std::string text = ReadBytes((folder / "fleet.pem").string());
    FleetPrivateKey read;
    ASSERT_EQ(FleetKeyFileResult::kRead, ReadFleetKeyPem(text, read));
    EXPECT_EQ(0, std::memcmp(&key, &read, sizeof(key)));
    EXPECT_EQ(FleetKeyPem(key), text);
    EXPECT_EQ(0u, text.find("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_EQ(UnlockCodeResult::kAccepted, CheckSignedCode(read, FormatUnlockKeyValue(key.publicKey)));

    FleetPrivateKey other;
    ASSERT_EQ(0, MakeFleetKey(other));
    EXPECT_NE(0, std::memcmp(key.scalar, other.scalar, sizeof(key.scalar)));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), WriteNewFleetKeyFile(path, other));
    EXPECT_EQ(text, ReadBytes((folder / "fleet.pem").string())) << "an existing key file must stay as it was";

    UniqueLocalMemory made;
    ASSERT_EQ(0u, MakeKeyFileSecurityDescriptor(made));
    ExpectUserAndAdministratorsOnly(made.Get());
    PSECURITY_DESCRIPTOR stored = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                    nullptr, &stored));
    const UniqueLocalMemory storedOwner(stored);
    if (!RunningUnderWine()) {
        ExpectUserAndAdministratorsOnly(stored);
        return;
    }
    // Wine difference: Wine 8 keeps no descriptor; it maps the DACL onto the Unix mode and reports
    // one made from it (the owner, SYSTEM, and Everyone when others may read), so only the missing
    // Everyone entry shows that the file was made with the descriptor.
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(stored, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl != nullptr);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        EXPECT_FALSE(IsWellKnownSid(&ace->SidStart, WinWorldSid)) << "Everyone may read the key file";
    }
}

TEST_F(NewFleetKeyFile, InAMissingFolderIsNotMade) {
    FleetPrivateKey key;
    ASSERT_EQ(0, MakeFleetKey(key));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND),
              WriteNewFleetKeyFile((folder / "missing" / "fleet.pem").wstring(), key));
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

TEST(SigningUnlockCodes, RefusesAKeyWhosePublicHalfIsAnotherKeys) {
    FleetPrivateKey key, other;
    ASSERT_EQ(0, MakeFleetKey(key));
    ASSERT_EQ(0, MakeFleetKey(other));
    std::memcpy(key.publicKey.point, other.publicKey.point, sizeof(key.publicKey.point));
    UnlockCode code;
    code.expiryMinutes = 7;
    EXPECT_EQ(kStatusInvalidSignature, SignUnlockCode(key, "HELPDESK-PC7", kNow + 60, code));
    EXPECT_EQ(7u, code.expiryMinutes) << "untouched on failure";
}

TEST(UnlockCodeArguments, ValidityIsMinutesHoursOrDaysUpToThirtyOneDays) {
    struct Case {
        const wchar_t* text;
        uint32_t minutes;  // 0: refused
    };
    const Case cases[] = {
        {L"90m", 90}, {L"8h", 480}, {L"7d", 10080},  {L"31d", 44640}, {L"744h", 44640}, {L"44640m", 44640},
        {L"1m", 1},   {L"8H", 480}, {L"07d", 10080}, {L"32d", 0},     {L"745h", 0},     {L"44641m", 0},
        {L"0m", 0},   {L"8", 0},    {L"h", 0},       {L"", 0},        {L"-8h", 0},      {L"+8h", 0},
        {L" 8h", 0},  {L"8h ", 0},  {L"8w", 0},      {L"1.5h", 0},    {L"9999999m", 0}, {L"8hm", 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << std::string(row.text, row.text + wcslen(row.text)) << "\"");
        uint32_t minutes = 12345;
        EXPECT_EQ(row.minutes != 0, ParseUnlockValidity(row.text, minutes));
        EXPECT_EQ(row.minutes != 0 ? row.minutes : 12345u, minutes);
    }
}

TEST(UnlockCodeArguments, HostNameIsTheNameRuleOnANetBiosName) {
    struct Case {
        const wchar_t* host;
        const char* signedName;  // nullptr: refused
        const wchar_t* shown;
    };
    const Case cases[] = {
        {L"helpdesk-pc7", "HELPDESK-PC7", L"HELPDESK-PC7"},
        {L"b\u00fcr\u00f6-7", "B\xc3\xbcR\xc3\xb6-7", L"B\u00fcR\u00f6-7"},
        {L"FIFTEEN-LETTERS", "FIFTEEN-LETTERS", L"FIFTEEN-LETTERS"},
        {L"sixteen-letters1", nullptr, nullptr},  // longer than GetComputerNameW ever answers
        {L"pc7.corp.example", nullptr, nullptr},  // a DNS name
        {L"", nullptr, nullptr},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.signedName == nullptr ? "(refused)" : row.signedName);
        std::string signedName = "untouched";
        std::wstring shown = L"untouched";
        ASSERT_EQ(row.signedName != nullptr, PrepareUnlockHostName(row.host, signedName, shown));
        EXPECT_EQ(row.signedName != nullptr ? row.signedName : "untouched", signedName);
        EXPECT_EQ(row.shown != nullptr ? row.shown : L"untouched", shown);
    }
}

}  // namespace
