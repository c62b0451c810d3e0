// The administrator's side of unlock codes: a new fleet key pair from CNG, its private key file
// (readable only by its maker and the administrators), codes signed with it, and the validity
// and host name arguments as the tool takes them.
//
// Contract: no state; one thread per call. CNG functions return an NTSTATUS and file functions a
// Win32 error, 0 for success; out-parameters are untouched on failure. Every buffer that held
// the private scalar is wiped before it is freed. Nothing here needs administrator rights.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include "checks/UnlockCodeFormat.h"
#include "commonlib/Win32/UniqueHandle.h"
#include "tools/FleetKeyFormat.h"

#include <cstdint>
#include <string>

constexpr uint32_t kDefaultUnlockValidityMinutes = 24 * 60;

// Memory that LocalAlloc handed out (the SDDL and SID conversions), freed with LocalFree.
struct LocalMemoryTraits {
    using Value = HLOCAL;
    static Value Empty() { return nullptr; }
    static bool IsValid(Value value) { return value != nullptr; }
    static void Close(Value value) { LocalFree(value); }
};
using UniqueLocalMemory = velmoralib::UniqueResource<LocalMemoryTraits>;

// A new P-256 key pair from BCryptGenerateKeyPair, exported as a BCRYPT_ECCPRIVATE_BLOB.
NTSTATUS MakeFleetKey(FleetPrivateKey& key);

// The security descriptor of a new key file: a DACL protected from inheritance that allows
// FILE_ALL_ACCESS to the process's user and to BUILTIN\Administrators, and nothing else.
DWORD MakeKeyFileSecurityDescriptor(UniqueLocalMemory& descriptor);

// Writes the key as PKCS#8 PEM (FleetKeyPem) to a new file at path, created with that
// descriptor (Wine 8 drops it and derives the DACL from the Unix mode). Never replaces a file:
// ERROR_FILE_EXISTS when path exists. A file that could not be written whole is removed.
DWORD WriteNewFleetKeyFile(const std::wstring& path, const FleetPrivateKey& key);

// code = version 1, expiryMinutes and the ECDSA P-256 signature of SHA-256 of
// UnlockMessage(hostName, expiryMinutes); hostName is the name rule's UTF-8 (PrepareUnlockHostName).
// The signature is checked against the key's own public half before it is handed out:
// STATUS_INVALID_SIGNATURE when the file's public key does not belong to its scalar. The
// scalar CNG will not import gives the import's status.
NTSTATUS SignUnlockCode(const FleetPrivateKey& key, const std::string& hostName, uint32_t expiryMinutes,
                        UnlockCode& code);

// "90m", "8h", "7d": a positive whole number of minutes, hours or days (the unit in either case),
// at most kUnlockLongestValidityMinutes in all. False for anything else (signs, blanks, no unit).
bool ParseUnlockValidity(const std::wstring& text, uint32_t& minutes);

// The --host argument under the name rule: signedName for the message (UTF-8) and shownName for
// the tool's second line. False for a name the rule refuses or one longer than
// MAX_COMPUTERNAME_LENGTH, which GetComputerNameW never gives (a DNS name, say).
bool PrepareUnlockHostName(const std::wstring& host, std::string& signedName, std::wstring& shownName);
