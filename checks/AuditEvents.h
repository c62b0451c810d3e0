// The audit trail: what the uninstall checks and the provisioning tool decided, reported to the
// Windows Application log as events of the source "rallix", whose texts lie in rallix.dll.
//
// Contract: a report is best effort. Its result (a Win32 code, 0 for success) is for tests:
// callers go on as if it succeeded, so a failed report changes no answer and no exit code. A
// report never throws and leaves the thread's last error as it found it. It holds no lock and
// shares nothing with other reports: each one registers its own event source handle, writes one
// event and deregisters it, so a report, which on Windows waits for the event log service, never
// waits for a report of another thread. Call it after the answer it records is decided and
// outside every lock of the caller, and never under the loader lock (not from DllMain).
//
// Every event's first three inserts are the process's image path, its process id and its user
// account (DOMAIN\user from the process token, the SID's text when the account has no name); the
// event's own facts follow. No parameter here can carry a typed text, a digest or a verifier.
// The event's user is the process token's SID. The ids are fixed (README, "Audit events"); the
// type of each event is the severity its message carries in RallixEvents.mc.
#pragma once

#include <windows.h>

#include "checks/AdminAccount.h"  // AdminCheckOutcome

#include <cstdint>
#include <string>

// Event ids as Event Viewer shows them.
enum class AuditEvent : WORD {
    kUninstallPasswordAcceptedLegacy = 100,
    kUninstallPasswordAcceptedPbkdf2 = 101,
    kUnlockCodeAccepted = 102,
    kUninstallPasswordRefusedLegacy = 110,
    kUninstallPasswordRefusedPbkdf2 = 111,
    kUninstallPasswordRefusedNoneStored = 112,
    kUninstallPasswordRefusedUnusable = 113,
    kUnlockCodeExpired = 120,
    kUnlockCodeTooFarAhead = 121,
    kUnlockCodeSignatureRefused = 122,
    kUnlockCodeWithoutKey = 123,
    kUnlockCodeUnchecked = 124,
    kAdminPasswordAccepted = 200,
    kAdminPasswordNotChecked = 201,
    kAdminPasswordRefused = 210,
    kAdminAccountUnreadable = 211,
    kAdminPasswordEmpty = 212,
    kConfigurationRestored = 300,
    kConfigurationRestoreFailed = 310,
    kConfigurationMissingWithoutArchive = 311,
    kProvisionPasswordSetLegacy = 400,
    kProvisionPasswordSetPbkdf2 = 401,
    kProvisionVerifierSetLegacy = 402,
    kProvisionVerifierSetPbkdf2 = 403,
    kProvisionProtectionOn = 410,
    kProvisionProtectionOff = 411,
    kProvisionUnlockKeySet = 420,
    kProvisionUnlockKeyCleared = 421,
    kProvisionEventSourceRemoved = 430,
};

// The Application log's source; its registration is tools/EventSource.h.
constexpr const wchar_t kAuditEventSource[] = L"rallix";

// What a typed uninstall password was compared with: the stored Passwd value's form (rounds only
// for kPbkdf2).
enum class StoredPasswordForm { kLegacyDigest, kPbkdf2, kNoneStored, kUnusable };

// VelmoraCheckPasswd. Accepted takes kLegacyDigest or kPbkdf2 (else ERROR_INVALID_PARAMETER);
// refused takes every form.
DWORD ReportUninstallPasswordAccepted(StoredPasswordForm form, uint32_t rounds);
DWORD ReportUninstallPasswordRefused(StoredPasswordForm form, uint32_t rounds);

// Unlock codes; an expiry is whole minutes since 1970-01-01 00:00 UTC and is written as
// "YYYY-MM-DDTHH:MMZ". signedComputerName: the name the signature was checked for.
DWORD ReportUnlockCodeAccepted(uint32_t expiryMinutes);
DWORD ReportUnlockCodeExpired(uint32_t expiryMinutes);
DWORD ReportUnlockCodeTooFarAhead(uint32_t expiryMinutes);
DWORD ReportUnlockCodeSignatureRefused(const std::wstring& signedComputerName);
DWORD ReportUnlockCodeWithoutKey();
// A text that read as a code whose check could not run (no usable computer name, CNG failed).
DWORD ReportUnlockCodeUnchecked();

// BACheckPasswd: accepted (kMatched, kNothingToCheck) as information, refused as a warning.
// kEmptyArgument names the folder as given, every other outcome the account file.
DWORD ReportAdminPasswordCheck(AdminCheckOutcome outcome, const std::wstring& accountFileOrFolder);

// NeedToCheckPasswd's restore, once per call. error: the restore's Win32 code or HRESULT, written
// as "decimal (0xhex)".
DWORD ReportConfigurationRestored(const std::wstring& configurationPath, const std::wstring& archivePath);
DWORD ReportConfigurationRestoreFailed(const std::wstring& configurationPath, const std::wstring& archivePath,
                                       DWORD error);
DWORD ReportConfigurationMissingWithoutArchive(const std::wstring& configurationPath, const std::wstring& archivePath);

// rallix-provision, once per change it made. command: the command's name as typed
// ("set-password"). A password set takes kLegacyDigest or kPbkdf2 (else ERROR_INVALID_PARAMETER).
DWORD ReportPasswordProvisioned(const std::wstring& command, StoredPasswordForm form, uint32_t rounds,
                                const std::wstring& configurationPath);
// The same for a verifier made elsewhere and stored as given (set-verifier).
DWORD ReportVerifierProvisioned(const std::wstring& command, StoredPasswordForm form, uint32_t rounds,
                                const std::wstring& configurationPath);
DWORD ReportProtectionProvisioned(const std::wstring& command, bool protectionOn,
                                  const std::wstring& configurationPath);
DWORD ReportUnlockKeyProvisioned(const std::wstring& command, const std::wstring& fingerprint,
                                 const std::wstring& configurationPath);
DWORD ReportUnlockKeyCleared(const std::wstring& command, const std::wstring& configurationPath);
DWORD ReportEventSourceRemoved(const std::wstring& command);

// An expiry as the events write it; "" when the system cannot convert it.
std::wstring FormatUnlockExpiry(uint32_t expiryMinutes);
