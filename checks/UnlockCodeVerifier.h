// Checks a typed unlock code offline with CNG: against the fleet's public key (the UnlockKey
// value), this computer's name and the clock, and says why a code was refused.
//
// Contract: no state, any thread, never throws. CNG only: ECDSA P-256 (BCryptImportKeyPair with
// a BCRYPT_ECCPUBLIC_BLOB, BCryptVerifySignature) and SHA-256 through the hash object API, which
// Windows 7 has (BCryptHash does not exist before Windows 10). The text is read first, so a
// typed password that is not a code costs no key import, hash or verification. Functions that
// return an NTSTATUS or a Win32 error (0 for success) leave their out-parameters untouched on
// failure.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include "checks/StoredVerifier.h"  // UniqueAlgorithmProvider
#include "checks/UnlockCodeFormat.h"
#include "commonlib/Win32/UniqueHandle.h"

#include <cstdint>
#include <string>

constexpr size_t kSha256Bytes = 32;
constexpr size_t kUnlockKeyFingerprintDigits = 16;

// A CNG key, destroyed with BCryptDestroyKey.
struct CngKeyTraits {
    using Value = BCRYPT_KEY_HANDLE;
    static Value Empty() { return nullptr; }
    static bool IsValid(Value value) { return value != nullptr; }
    static void Close(Value value) { BCryptDestroyKey(value); }
};
using UniqueCngKey = velmoralib::UniqueResource<CngKeyTraits>;

// A CNG hash object, destroyed with BCryptDestroyHash.
struct CngHashTraits {
    using Value = BCRYPT_HASH_HANDLE;
    static Value Empty() { return nullptr; }
    static bool IsValid(Value value) { return value != nullptr; }
    static void Close(Value value) { BCryptDestroyHash(value); }
};
using UniqueCngHash = velmoralib::UniqueResource<CngHashTraits>;

enum class UnlockCodeResult {
    kAccepted,        // a code for this computer within its time: the gate opens until expiryMinutes
    kNotACode,        // the text does not read as a code (checked first: nothing else was done)
    kNoKey,           // no UnlockKey stored: codes are off
    kMalformedKey,    // the stored value is not the UnlockKey form, or CNG will not import its point
    kExpired,         // E <= now
    kTooFarAhead,     // E > now + 31 days: no code may be made to last so long
    kWrongSignature,  // not signed by the fleet key for this computer's name and E: another
                      // computer's code, a changed one or a forgery
    kCheckFailed,     // the check could not run: no usable computer name, or CNG failed
};

struct UnlockCodeVerdict {
    UnlockCodeResult result = UnlockCodeResult::kNotACode;
    uint32_t expiryMinutes = 0;  // E whenever the text read as a code, else 0
};

// True (and why->result kAccepted) when typedText is a code that opens this computer now. The
// check reads the text (kNotACode), then the stored value (kNoKey, kMalformedKey), then E
// (kExpired, kTooFarAhead); only then does CNG import the key (kMalformedKey), hash and verify.
// unlockKeyValue is the UnlockKey value as stored ("" when there is none); computerName is this
// computer's name as GetComputerNameW gives it (the name rule is applied here); nowMinutes is
// the time in UTC minutes (NowInUtcMinutes() in the product, fixed in tests). why may be null.
// The password check's caller asks this only after the password itself was refused, with the
// UnlockKey value it keeps beside the stored verifier: a code never outranks the password.
bool VerifyUnlockCode(const std::string& unlockKeyValue, const char* typedText, const std::wstring& computerName,
                      uint32_t nowMinutes, UnlockCodeVerdict* why);

// One word for a result, for messages and the audit ("accepted", "not-a-code", ...).
const char* UnlockCodeResultName(UnlockCodeResult result);

// STATUS_SUCCESS when signature is the fleet key's ECDSA P-256 signature of SHA-256(message);
// STATUS_INVALID_SIGNATURE when it is not; the import's status when CNG will not take the point.
NTSTATUS VerifyUnlockSignature(const UnlockPublicKey& key, const std::string& message,
                               const unsigned char (&signature)[kUnlockSignatureBytes]);

// digest = SHA-256(bytes) through the system's provider.
NTSTATUS Sha256(const void* bytes, size_t length, unsigned char (&digest)[kSha256Bytes]);

// Opens the P-256 ECDSA provider and imports the point as a BCRYPT_ECCPUBLIC_BLOB.
NTSTATUS ImportUnlockPublicKey(UniqueAlgorithmProvider& provider, const UnlockPublicKey& key, UniqueCngKey& imported);

enum class UnlockKeyState {
    kAbsent,     // "": codes are off
    kMalformed,  // not the form, or CNG will not import the point: no code is accepted
    kUsable,
};

// What a stored UnlockKey value allows; the key when kUsable.
UnlockKeyState ClassifyUnlockKey(const std::string& value, UnlockPublicKey* key);

// The first kUnlockKeyFingerprintDigits lower-case hexadecimal digits of SHA-256 of the key's
// 91-byte DER, as `openssl pkey -pubin -outform DER | sha256sum` begins.
NTSTATUS UnlockKeyFingerprint(const UnlockPublicKey& key, std::string& fingerprint);

// The name codes for this computer are made for: GetComputerNameW (the NetBIOS name) with the
// name rule's ASCII upper-casing, as the help desk reads it out. A Win32 error on failure.
DWORD ReadThisComputerUnlockName(std::wstring& name);

// The system clock in whole minutes since 1970-01-01 00:00 UTC (0 before 1970).
uint32_t NowInUtcMinutes();
