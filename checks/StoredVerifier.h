// Checks a typed uninstall password against the stored verifier, and makes new verifiers:
// PBKDF2-HMAC-SHA256 through the system's CNG, or the legacy salted MD5 digest.
//
// Contract: no state, any thread. Passwords are bytes taken exactly as given. Every password has
// the legacy digest's limits: null, empty or longer than LongestUninstallPassword() bytes
// matches nothing and makes no verifier. The CNG functions return an NTSTATUS (0 for success)
// and leave their out-parameters untouched on failure. No SHA-256 or HMAC of our own: the
// system's provider does all of it.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include "checks/VerifierFormat.h"
#include "commonlib/Win32/UniqueHandle.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A CNG algorithm provider, owned as the library owns its handles.
struct AlgorithmProviderTraits {
    using Value = BCRYPT_ALG_HANDLE;
    static Value Empty() { return nullptr; }
    static bool IsValid(Value value) { return value != nullptr; }
    static void Close(Value value) { BCryptCloseAlgorithmProvider(value, 0); }
};
using UniqueAlgorithmProvider = velmoralib::UniqueResource<AlgorithmProviderTraits>;

// The longest password whose salted message still fits the legacy digest.
size_t LongestUninstallPassword();

// 1 when password matches stored, else 0. A value that begins with the PBKDF2 prefix is checked
// as PBKDF2 (malformed or out of range: 0); any other value is compared, as it always was, with
// the salted MD5 digest of the password. The comparison takes the same time wherever a
// difference lies. Never throws.
int CheckUninstallPassword(const char* password, const std::string& stored);

// key = PBKDF2-HMAC-SHA256(password, salt, rounds), keyLength bytes. STATUS_INVALID_PARAMETER for
// a null pointer, a password longer than LongestUninstallPassword(), more than
// kPbkdf2MaxSaltBytes of salt or more than kPbkdf2ChecksumBytes of key.
NTSTATUS DerivePbkdf2Sha256(const char* password, size_t passwordLength, const unsigned char* salt, size_t saltLength,
                            uint32_t rounds, unsigned char* key, size_t keyLength);

// A new PBKDF2 verifier of password with rounds and a fresh kPbkdf2DefaultSaltBytes salt from
// the system's random generator. STATUS_INVALID_PARAMETER for a password outside the limits or
// rounds outside kPbkdf2MinRounds to kPbkdf2MaxRounds.
NTSTATUS MakePbkdf2Verifier(const char* password, uint32_t rounds, std::string& verifier);
