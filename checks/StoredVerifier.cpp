// The uninstall password check behind VelmoraCheckPasswd and the making of new verifiers,
// with PBKDF2 from the system's CNG provider and the legacy digest beside it.
#include "checks/StoredVerifier.h"

#include "checks/PasswdDigest.h"
#include "checks/VerifierFormat.h"
#include "commonlib/Win32/UniqueHandle.h"

#include <cstring>

namespace {

constexpr NTSTATUS kStatusSuccess = 0;
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);

// Length of password when it lies within the limits, else 0.
size_t UsablePasswordLength(const char* password) {
    if (password == nullptr) {
        return 0;
    }
    const size_t longest = LongestUninstallPassword();
    const size_t length = strnlen(password, longest + 1);
    return length > longest ? 0 : length;
}

int CheckPbkdf2(const char* password, size_t length, const std::string& stored) {
    Pbkdf2Verifier verifier;
    if (!ParsePbkdf2Verifier(stored, verifier)) {
        return 0;
    }
    unsigned char derived[kPbkdf2ChecksumBytes];
    if (DerivePbkdf2Sha256(password, length, verifier.salt, verifier.saltLength, verifier.rounds, derived,
                           sizeof(derived)) != kStatusSuccess) {
        return 0;
    }
    const bool equal = EqualInConstantTime(derived, verifier.checksum, sizeof(derived));
    SecureZeroMemory(derived, sizeof(derived));
    return equal ? 1 : 0;
}

int CheckLegacyDigest(const char* password, const std::string& stored) {
    const std::string digest = PasswdDigest(password, PasswdSalt);
    return (!digest.empty() && digest.size() == stored.size() &&
            EqualInConstantTime(digest.data(), stored.data(), digest.size()))
               ? 1
               : 0;
}

}  // namespace

size_t LongestUninstallPassword() { return kPasswdMessageCapacity - std::strlen(PasswdSalt); }

int CheckUninstallPassword(const char* password, const std::string& stored) {
    const size_t length = UsablePasswordLength(password);
    if (length == 0) {
        return 0;
    }
    try {
        return HasPbkdf2Prefix(stored) ? CheckPbkdf2(password, length, stored) : CheckLegacyDigest(password, stored);
    } catch (...) {
        return 0;
    }
}

NTSTATUS DerivePbkdf2Sha256(const char* password, size_t passwordLength, const unsigned char* salt, size_t saltLength,
                            uint32_t rounds, unsigned char* key, size_t keyLength) {
    if (password == nullptr || salt == nullptr || key == nullptr || passwordLength > LongestUninstallPassword() ||
        saltLength > kPbkdf2MaxSaltBytes || keyLength > kPbkdf2ChecksumBytes) {
        return kStatusInvalidParameter;
    }
    UniqueAlgorithmProvider hmac;
    NTSTATUS status =
        BCryptOpenAlgorithmProvider(hmac.Receive(), BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (status != kStatusSuccess) {
        return status;
    }
    // CNG takes non-const buffers but only reads the password and the salt.
    return BCryptDeriveKeyPBKDF2(hmac.Get(), reinterpret_cast<PUCHAR>(const_cast<char*>(password)),
                                 static_cast<ULONG>(passwordLength), const_cast<PUCHAR>(salt),
                                 static_cast<ULONG>(saltLength), rounds, key, static_cast<ULONG>(keyLength), 0);
}

NTSTATUS MakePbkdf2Verifier(const char* password, uint32_t rounds, std::string& verifier) {
    const size_t length = UsablePasswordLength(password);
    if (length == 0 || rounds < kPbkdf2MinRounds || rounds > kPbkdf2MaxRounds) {
        return kStatusInvalidParameter;
    }
    Pbkdf2Verifier made;
    made.rounds = rounds;
    made.saltLength = kPbkdf2DefaultSaltBytes;
    NTSTATUS status =
        BCryptGenRandom(nullptr, made.salt, static_cast<ULONG>(made.saltLength), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != kStatusSuccess) {
        return status;
    }
    status = DerivePbkdf2Sha256(password, length, made.salt, made.saltLength, made.rounds, made.checksum,
                                sizeof(made.checksum));
    if (status != kStatusSuccess) {
        return status;
    }
    verifier = FormatPbkdf2Verifier(made);
    return kStatusSuccess;
}
