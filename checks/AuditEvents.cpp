// The audit reports: the event table that ties each id to its message, the strings every event
// starts with, and the one call that registers, reports and deregisters.
#include "checks/AuditEvents.h"

#include <sddl.h>

#include "RallixEvents.h"
#include "commonlib/QZCommon/QZCommonHead.h"
#include "commonlib/Win32/UniqueHandle.h"

#include <cwchar>
#include <vector>

namespace {

struct EventDefinition {
    AuditEvent event;
    DWORD messageId;   // as RallixEvents.mc defines it: severity in the top two bits
    size_t factCount;  // inserts after the three every event has
};

// Each factCount must equal the number of strings the matching Report function below builds.
// Report compares them at run time and, on a mismatch or an event without a row, writes nothing
// and returns ERROR_INVALID_PARAMETER, so a new event needs its row here as well.
constexpr EventDefinition kEvents[] = {
    {AuditEvent::kUninstallPasswordAcceptedLegacy, MSG_UNINSTALL_PASSWORD_ACCEPTED_LEGACY, 0},
    {AuditEvent::kUninstallPasswordAcceptedPbkdf2, MSG_UNINSTALL_PASSWORD_ACCEPTED_PBKDF2, 1},
    {AuditEvent::kUnlockCodeAccepted, MSG_UNLOCK_CODE_ACCEPTED, 1},
    {AuditEvent::kUninstallPasswordRefusedLegacy, MSG_UNINSTALL_PASSWORD_REFUSED_LEGACY, 0},
    {AuditEvent::kUninstallPasswordRefusedPbkdf2, MSG_UNINSTALL_PASSWORD_REFUSED_PBKDF2, 1},
    {AuditEvent::kUninstallPasswordRefusedNoneStored, MSG_UNINSTALL_PASSWORD_REFUSED_NONE_STORED, 0},
    {AuditEvent::kUninstallPasswordRefusedUnusable, MSG_UNINSTALL_PASSWORD_REFUSED_UNUSABLE, 0},
    {AuditEvent::kUnlockCodeExpired, MSG_UNLOCK_CODE_EXPIRED, 1},
    {AuditEvent::kUnlockCodeTooFarAhead, MSG_UNLOCK_CODE_TOO_FAR_AHEAD, 1},
    {AuditEvent::kUnlockCodeSignatureRefused, MSG_UNLOCK_CODE_SIGNATURE_REFUSED, 1},
    {AuditEvent::kUnlockCodeWithoutKey, MSG_UNLOCK_CODE_WITHOUT_KEY, 0},
    {AuditEvent::kUnlockCodeUnchecked, MSG_UNLOCK_CODE_UNCHECKED, 0},
    {AuditEvent::kAdminPasswordAccepted, MSG_ADMIN_PASSWORD_ACCEPTED, 1},
    {AuditEvent::kAdminPasswordNotChecked, MSG_ADMIN_PASSWORD_NOT_CHECKED, 1},
    {AuditEvent::kAdminPasswordRefused, MSG_ADMIN_PASSWORD_REFUSED, 1},
    {AuditEvent::kAdminAccountUnreadable, MSG_ADMIN_ACCOUNT_UNREADABLE, 1},
    {AuditEvent::kAdminPasswordEmpty, MSG_ADMIN_PASSWORD_EMPTY, 1},
    {AuditEvent::kConfigurationRestored, MSG_CONFIGURATION_RESTORED, 2},
    {AuditEvent::kConfigurationRestoreFailed, MSG_CONFIGURATION_RESTORE_FAILED, 3},
    {AuditEvent::kConfigurationMissingWithoutArchive, MSG_CONFIGURATION_MISSING_NO_ARCHIVE, 2},
    {AuditEvent::kProvisionPasswordSetLegacy, MSG_PROVISION_PASSWORD_SET_LEGACY, 2},
    {AuditEvent::kProvisionPasswordSetPbkdf2, MSG_PROVISION_PASSWORD_SET_PBKDF2, 3},
    {AuditEvent::kProvisionVerifierSetLegacy, MSG_PROVISION_VERIFIER_SET_LEGACY, 2},
    {AuditEvent::kProvisionVerifierSetPbkdf2, MSG_PROVISION_VERIFIER_SET_PBKDF2, 3},
    {AuditEvent::kProvisionProtectionOn, MSG_PROVISION_PROTECTION_ON, 2},
    {AuditEvent::kProvisionProtectionOff, MSG_PROVISION_PROTECTION_OFF, 2},
    {AuditEvent::kProvisionUnlockKeySet, MSG_PROVISION_UNLOCK_KEY_SET, 3},
    {AuditEvent::kProvisionUnlockKeyCleared, MSG_PROVISION_UNLOCK_KEY_CLEARED, 2},
    {AuditEvent::kProvisionEventSourceRemoved, MSG_PROVISION_EVENT_SOURCE_REMOVED, 1},
};

// Runs at compile time. The low 16 bits of a message id are its code, so 0xC0000067 must stand
// beside an AuditEvent of 0x67, which is 103. It covers only the rows present: an AuditEvent
// missing from the table passes unnoticed.
constexpr bool EveryIdMatchesItsMessage() {
    for (const EventDefinition& definition : kEvents) {
        if ((definition.messageId & 0xFFFF) != static_cast<DWORD>(definition.event)) return false;
    }
    return true;
}
static_assert(EveryIdMatchesItsMessage(), "an event id differs from the low 16 bits of its message id");

// The image path, the process id and the account name, in that order. They fill %1 to %3 of a
// message, so an event's own facts start at %4.
constexpr size_t kCommonInserts = 3;
// Sizes the arrays in WriteEvent and is tested in Report. An event with a fourth fact needs this
// raised first, or its reports are refused.
constexpr size_t kMostFacts = 3;
// ReportEventW refuses a longer insert on Windows.
constexpr size_t kLongestInsert = 31839;

// Null when the table has no row for the event; Report turns that into ERROR_INVALID_PARAMETER.
const EventDefinition* FindEvent(AuditEvent event) {
    for (const EventDefinition& definition : kEvents) {
        if (definition.event == event) return &definition;
    }
    return nullptr;
}

// The severity of the message is the event's type.
WORD EventTypeOf(DWORD messageId) {
    // The shift leaves the two severity bits: an id starting 0xC gives 3 and one starting 0x8
    // gives 2. The success and informational severities both fall to the default.
    switch (messageId >> 30) {
    case STATUS_SEVERITY_ERROR:
        return EVENTLOG_ERROR_TYPE;
    case STATUS_SEVERITY_WARNING:
        return EVENTLOG_WARNING_TYPE;
    default:
        return EVENTLOG_INFORMATION_TYPE;
    }
}

std::wstring ProcessImagePath() {
    const std::wstring path = velmoralib::RunningProgramPath();
    return path.empty() ? L"(unknown image)" : path;
}

// The two members travel separately: the name becomes an insert in the text, while the SID is
// passed to ReportEventW as the event's user. The name is filled even when the SID is empty.
struct ProcessAccount {
    std::wstring name;
    std::vector<BYTE> sid;  // TOKEN_USER's SID, copied; empty when the token cannot be read
};

std::wstring AccountNameOf(PSID sid) {
    DWORD nameLength = 0;
    DWORD domainLength = 0;
    SID_NAME_USE use;
    // This call is expected to fail: without buffers it only reports the sizes needed, terminators
    // included. nameLength stays 0 when the SID cannot be resolved, which leads to the SID text
    // below.
    LookupAccountSidW(nullptr, sid, nullptr, &nameLength, nullptr, &domainLength, &use);
    if (nameLength != 0) {
        std::vector<wchar_t> name(nameLength);
        // The extra element keeps the buffer non-empty, and domain.data() usable, when the
        // reported domain length is 0.
        std::vector<wchar_t> domain(domainLength + 1);
        if (LookupAccountSidW(nullptr, sid, name.data(), &nameLength, domain.data(), &domainLength, &use)) {
            // After a successful lookup the lengths no longer count the terminator, so 0 really
            // means no domain. The strings are built up to their terminators, not from the buffer
            // sizes.
            return domainLength == 0 ? std::wstring(name.data()) : std::wstring(domain.data()) + L"\\" + name.data();
        }
    }
    // An account the system cannot name (a deleted user, a domain out of reach) is still its SID.
    wchar_t* text = nullptr;
    // The system allocates this text, so it is copied into a string and then released with
    // LocalFree.
    if (!ConvertSidToStringSidW(sid, &text)) return L"(unknown account)";
    std::wstring result(text);
    LocalFree(text);
    return result;
}

ProcessAccount ReadProcessAccount() {
    ProcessAccount account;
    velmoralib::UniqueHandle token;
    DWORD size = 0;
    // The first query only asks for the size. If the token cannot be opened, size stays 0 and the
    // test below stops before querying an invalid token.
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) {
        GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    }
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) {
        account.name = L"(unknown account)";
        return account;
    }
    // This SID points into buffer, which ends with this function; that is why it is copied into
    // account.sid instead of keeping the pointer.
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    account.name = AccountNameOf(sid);
    const DWORD sidLength = GetLengthSid(sid);
    account.sid.resize(sidLength);
    // A failed copy leaves the SID empty, so the event is written without a user but still carries
    // the account name.
    if (!CopySid(sidLength, account.sid.data(), sid)) account.sid.clear();
    return account;
}

// Tells UniqueResource how to hold an event source. Null is the empty value because
// RegisterEventSourceW returns null on failure.
struct EventSourceTraits {
    using Value = HANDLE;
    static Value Empty() { return nullptr; }
    static bool IsValid(Value value) { return value != nullptr; }
    static void Close(Value value) { DeregisterEventSource(value); }
};
using UniqueEventSource = velmoralib::UniqueResource<EventSourceTraits>;

// What every event of this process names: fixed for the process's life (the process token's user
// never changes), so read once rather than on every check, where a name lookup that reaches a
// domain would hold the caller.
struct ProcessIdentity {
    std::wstring imagePath;
    std::wstring processId;
    ProcessAccount account;
};

const ProcessIdentity& ThisProcess() {
    // The language initialises a local static once, even when several threads arrive together, and
    // the first report pays for the lookups. If building it throws, the next report tries again; a
    // placeholder such as "(unknown account)" counts as success, though, and stays for the life of
    // the process.
    static const ProcessIdentity identity = {ProcessImagePath(), std::to_wstring(GetCurrentProcessId()),
                                             ReadProcessAccount()};
    return identity;
}

// facts must hold at least definition.factCount strings and factCount must not exceed kMostFacts.
// Report checks both before calling. Returns a system error code, with ERROR_SUCCESS once the
// event is reported.
DWORD WriteEvent(const EventDefinition& definition, const std::wstring* facts) {
    const ProcessIdentity& process = ThisProcess();
    const ProcessAccount& account = process.account;
    // The position decides the message insert, so the order here must match the message texts.
    // These are copies, so shortening one below leaves the process-wide identity untouched.
    std::wstring inserts[kCommonInserts + kMostFacts] = {process.imagePath, process.processId, account.name};
    for (size_t i = 0; i < definition.factCount; ++i) inserts[kCommonInserts + i] = facts[i];
    const wchar_t* strings[kCommonInserts + kMostFacts] = {};
    const size_t count = kCommonInserts + definition.factCount;
    // Each string is cut before its pointer is taken, and inserts outlives the ReportEventW call,
    // so the pointers stay valid. Entries past count remain null and are not passed on.
    for (size_t i = 0; i < count; ++i) {
        if (inserts[i].size() > kLongestInsert) inserts[i].resize(kLongestInsert);
        strings[i] = inserts[i].c_str();
    }

    // A handle of its own: a handle shared between threads would need a lock, and a report
    // stalled in the event log service would hold every other report behind it.
    UniqueEventSource source(RegisterEventSourceW(nullptr, kAuditEventSource));
    if (!source.IsValid()) return GetLastError();
    // The call takes a non-const PSID, hence the cast. A null user is allowed and records the
    // event without one.
    const PSID user = account.sid.empty() ? nullptr : const_cast<BYTE*>(account.sid.data());
    if (!ReportEventW(source.Get(), EventTypeOf(definition.messageId), 0, definition.messageId, user,
                      static_cast<WORD>(count), 0, strings, nullptr)) {
        // The error is read before source goes out of scope; its DeregisterEventSource call could
        // otherwise replace the value.
        return GetLastError();
    }
    return ERROR_SUCCESS;
}

using Facts = std::vector<std::wstring>;

// makeFacts builds the event's own inserts inside the guard, so that nothing a report allocates
// can throw into the caller or change its last error.
template <typename MakeFacts>
DWORD Report(AuditEvent event, MakeFacts makeFacts) noexcept {
    // Saved before makeFacts runs, since building the facts can call the system too, as
    // FormatUnlockExpiry does. The report's own error therefore reaches the caller only through
    // the return value.
    const DWORD lastError = GetLastError();
    // Stays the answer when the event has no row or its facts do not fit the row.
    DWORD result = ERROR_INVALID_PARAMETER;
    try {
        const Facts facts = makeFacts();
        const EventDefinition* definition = FindEvent(event);
        // WriteEvent reads factCount strings from facts and stores them in arrays sized by
        // kMostFacts. The equality keeps the reading in bounds and the limit keeps the storing in
        // bounds.
        if (definition != nullptr && definition->factCount == facts.size() && facts.size() <= kMostFacts) {
            result = WriteEvent(*definition, facts.data());
        }
    } catch (...) {
        result = ERROR_NOT_ENOUGH_MEMORY;  // the strings are the only thing that can throw
    }
    SetLastError(lastError);
    return result;
}

// Plain digits without separators: 600000 gives "600000".
std::wstring Decimal(uint32_t value) { return std::to_wstring(value); }

// Error 5 reads "5 (0x00000005)". The longest result, "4294967295 (0xFFFFFFFF)", has 23 characters
// and fits the buffer with its terminator.
std::wstring ErrorCodeText(DWORD error) {
    wchar_t text[32];
    swprintf(text, sizeof(text) / sizeof(text[0]), L"%lu (0x%08lX)", static_cast<unsigned long>(error),
             static_cast<unsigned long>(error));
    return text;
}

}  // namespace

// Turns minutes since 1970 in UTC into text: 0 gives "1970-01-01T00:00Z" and 1440 gives
// "1970-01-02T00:00Z". Returns an empty string if the system cannot convert the time.
std::wstring FormatUnlockExpiry(uint32_t expiryMinutes) {
    // FILETIME counts 100 ns steps from 1601; 1970 lies 11,644,473,600 s later.
    constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ULL;
    // 60 seconds of 10,000,000 steps each.
    constexpr ULONGLONG kFileTimeStepsPerMinute = 600000000ULL;
    // The 64-bit constant makes the product 64-bit. Even the largest uint32_t gives about 2.7e18
    // steps, below the 2^63 limit of FileTimeToSystemTime. Its year then has five digits, which
    // the buffer still holds.
    const ULONGLONG steps = kUnixEpochAsFileTime + expiryMinutes * kFileTimeStepsPerMinute;
    FILETIME fileTime;
    fileTime.dwLowDateTime = static_cast<DWORD>(steps);
    fileTime.dwHighDateTime = static_cast<DWORD>(steps >> 32);
    SYSTEMTIME time;
    if (!FileTimeToSystemTime(&fileTime, &time)) return std::wstring();
    wchar_t text[32];
    swprintf(text, sizeof(text) / sizeof(text[0]), L"%04u-%02u-%02uT%02u:%02uZ", time.wYear, time.wMonth, time.wDay,
             time.wHour, time.wMinute);
    return text;
}

// Only a stored digest or a PBKDF2 verifier can accept a password, so the other forms are refused
// with ERROR_INVALID_PARAMETER and nothing is written. rounds is ignored for the legacy digest.
DWORD ReportUninstallPasswordAccepted(StoredPasswordForm form, uint32_t rounds) {
    switch (form) {
    case StoredPasswordForm::kLegacyDigest:
        return Report(AuditEvent::kUninstallPasswordAcceptedLegacy, [&] { return Facts{}; });
    case StoredPasswordForm::kPbkdf2:
        return Report(AuditEvent::kUninstallPasswordAcceptedPbkdf2, [&] { return Facts{Decimal(rounds)}; });
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

// Unlike acceptance, a refusal has an event for all four forms, including no stored password and
// an unusable one. The switch has no default; the return after it answers a value outside the
// enumeration.
DWORD ReportUninstallPasswordRefused(StoredPasswordForm form, uint32_t rounds) {
    switch (form) {
    case StoredPasswordForm::kLegacyDigest:
        return Report(AuditEvent::kUninstallPasswordRefusedLegacy, [&] { return Facts{}; });
    case StoredPasswordForm::kPbkdf2:
        return Report(AuditEvent::kUninstallPasswordRefusedPbkdf2, [&] { return Facts{Decimal(rounds)}; });
    case StoredPasswordForm::kNoneStored:
        return Report(AuditEvent::kUninstallPasswordRefusedNoneStored, [&] { return Facts{}; });
    case StoredPasswordForm::kUnusable:
        return Report(AuditEvent::kUninstallPasswordRefusedUnusable, [&] { return Facts{}; });
    }
    return ERROR_INVALID_PARAMETER;
}

DWORD ReportUnlockCodeAccepted(uint32_t expiryMinutes) {
    // The lambda captures by reference, which is sound because Report runs it before returning. An
    // expiry that cannot be formatted is still one fact, an empty one, so the count matches and
    // the event is written.
    return Report(AuditEvent::kUnlockCodeAccepted, [&] { return Facts{FormatUnlockExpiry(expiryMinutes)}; });
}

DWORD ReportUnlockCodeExpired(uint32_t expiryMinutes) {
    return Report(AuditEvent::kUnlockCodeExpired, [&] { return Facts{FormatUnlockExpiry(expiryMinutes)}; });
}

DWORD ReportUnlockCodeTooFarAhead(uint32_t expiryMinutes) {
    return Report(AuditEvent::kUnlockCodeTooFarAhead, [&] { return Facts{FormatUnlockExpiry(expiryMinutes)}; });
}

// The name is logged as given, cut only if it exceeds kLongestInsert.
DWORD ReportUnlockCodeSignatureRefused(const std::wstring& signedComputerName) {
    return Report(AuditEvent::kUnlockCodeSignatureRefused, [&] { return Facts{signedComputerName}; });
}

DWORD ReportUnlockCodeWithoutKey() {
    return Report(AuditEvent::kUnlockCodeWithoutKey, [&] { return Facts{}; });
}

DWORD ReportUnlockCodeUnchecked() {
    return Report(AuditEvent::kUnlockCodeUnchecked, [&] { return Facts{}; });
}

// Each outcome has its own event, so kNothingToCheck, which lets the caller through without
// comparing a password, can be told from a real match in the log. The path is the only fact; for
// kEmptyArgument it may be just the folder.
DWORD ReportAdminPasswordCheck(AdminCheckOutcome outcome, const std::wstring& accountFileOrFolder) {
    switch (outcome) {
    case AdminCheckOutcome::kMatched:
        return Report(AuditEvent::kAdminPasswordAccepted, [&] { return Facts{accountFileOrFolder}; });
    case AdminCheckOutcome::kNothingToCheck:
        return Report(AuditEvent::kAdminPasswordNotChecked, [&] { return Facts{accountFileOrFolder}; });
    case AdminCheckOutcome::kMismatch:
        return Report(AuditEvent::kAdminPasswordRefused, [&] { return Facts{accountFileOrFolder}; });
    case AdminCheckOutcome::kUnreadable:
        return Report(AuditEvent::kAdminAccountUnreadable, [&] { return Facts{accountFileOrFolder}; });
    case AdminCheckOutcome::kEmptyArgument:
        return Report(AuditEvent::kAdminPasswordEmpty, [&] { return Facts{accountFileOrFolder}; });
    }
    return ERROR_INVALID_PARAMETER;
}

// The facts become inserts 4 and 5 in this order. Both are strings, so swapping them would compile
// and pass the count check, yet log the paths the wrong way round.
DWORD ReportConfigurationRestored(const std::wstring& configurationPath, const std::wstring& archivePath) {
    return Report(AuditEvent::kConfigurationRestored, [&] { return Facts{configurationPath, archivePath}; });
}

// error is the cause of the failed restore and is logged as the sixth insert; the value returned
// tells only whether the report itself was written.
DWORD ReportConfigurationRestoreFailed(const std::wstring& configurationPath, const std::wstring& archivePath,
                                       DWORD error) {
    return Report(AuditEvent::kConfigurationRestoreFailed, [&] {
        return Facts{configurationPath, archivePath, ErrorCodeText(error)};
    });
}

DWORD ReportConfigurationMissingWithoutArchive(const std::wstring& configurationPath, const std::wstring& archivePath) {
    return Report(AuditEvent::kConfigurationMissingWithoutArchive, [&] {
        return Facts{configurationPath, archivePath};
    });
}

// The rounds come last, so the command and the configuration path keep inserts 4 and 5 in both
// forms. Forms that cannot be provisioned return ERROR_INVALID_PARAMETER without an event.
DWORD ReportPasswordProvisioned(const std::wstring& command, StoredPasswordForm form, uint32_t rounds,
                                const std::wstring& configurationPath) {
    switch (form) {
    case StoredPasswordForm::kLegacyDigest:
        return Report(AuditEvent::kProvisionPasswordSetLegacy, [&] { return Facts{command, configurationPath}; });
    case StoredPasswordForm::kPbkdf2:
        return Report(AuditEvent::kProvisionPasswordSetPbkdf2, [&] {
            return Facts{command, configurationPath, Decimal(rounds)};
        });
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

// Takes the same facts as ReportPasswordProvisioned but uses ids of its own, so the log tells a
// password that was set from a ready-made verifier that was stored.
DWORD ReportVerifierProvisioned(const std::wstring& command, StoredPasswordForm form, uint32_t rounds,
                                const std::wstring& configurationPath) {
    switch (form) {
    case StoredPasswordForm::kLegacyDigest:
        return Report(AuditEvent::kProvisionVerifierSetLegacy, [&] { return Facts{command, configurationPath}; });
    case StoredPasswordForm::kPbkdf2:
        return Report(AuditEvent::kProvisionVerifierSetPbkdf2, [&] {
            return Facts{command, configurationPath, Decimal(rounds)};
        });
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

DWORD ReportProtectionProvisioned(const std::wstring& command, bool protectionOn,
                                  const std::wstring& configurationPath) {
    return Report(protectionOn ? AuditEvent::kProvisionProtectionOn : AuditEvent::kProvisionProtectionOff, [&] {
        return Facts{command, configurationPath};
    });
}

// The facts do not follow the parameter order: the fingerprint goes last, as insert 6, so that the
// configuration path stays insert 5 as in the other provisioning events.
DWORD ReportUnlockKeyProvisioned(const std::wstring& command, const std::wstring& fingerprint,
                                 const std::wstring& configurationPath) {
    return Report(AuditEvent::kProvisionUnlockKeySet, [&] { return Facts{command, configurationPath, fingerprint}; });
}

DWORD ReportUnlockKeyCleared(const std::wstring& command, const std::wstring& configurationPath) {
    return Report(AuditEvent::kProvisionUnlockKeyCleared, [&] { return Facts{command, configurationPath}; });
}

// The command is the only fact, as no configuration path takes part in this event.
DWORD ReportEventSourceRemoved(const std::wstring& command) {
    return Report(AuditEvent::kProvisionEventSourceRemoved, [&] { return Facts{command}; });
}
