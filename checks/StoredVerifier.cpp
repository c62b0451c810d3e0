// The table of stored verifier forms behind VelmoraCheckPasswd and the tools: PBKDF2 from the
// system's CNG provider, and the legacy digest beside it.
#include "checks/StoredVerifier.h"

#include "checks/PasswdDigest.h"
#include "checks/SecretBytes.h"
#include "checks/VerifierFormat.h"

#include <cstring>

namespace {

constexpr NTSTATUS kStatusSuccess = 0;
// NTSTATUS is a signed 32-bit type and this code has its top bit set, so the cast makes it
// negative, the form in which CNG returns its errors.
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);

// Length of password when it lies within the limits, else 0.
size_t UsablePasswordLength(const char* password) {
    if (password == nullptr) {
        return 0;
    }
    // The scan stops one byte past the limit, enough to tell "too long" from "just fits". With a
    // 13-byte salt the limit is 263 - 13 = 250: a 250-byte password returns 250, while one of 251
    // bytes or more measures 251 and returns 0. Callers can treat 0 as refusal because an empty
    // password is refused as well.
    const size_t longest = LongestUninstallPassword();
    const size_t length = strnlen(password, longest + 1);
    return length > longest ? 0 : length;
}

// ---- pbkdf2-sha256

bool ParsesAsPbkdf2(const std::string& stored, VerifierParameters& parameters) {
    Pbkdf2Verifier verifier;
    if (!ParsePbkdf2Verifier(stored, verifier)) {
        return false;
    }
    parameters.rounds = verifier.rounds;
    return true;
}

// Derives a checksum again with the salt and rounds read from the stored value, not the current
// defaults, so verifiers written with other rounds still match. A value that does not parse and a
// failed derivation both count as no match.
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
    // The result is already held in equal, so the derived bytes can be cleared before returning.
    SecureZeroMemory(derived, sizeof(derived));
    return equal ? 1 : 0;
}

NTSTATUS WritePbkdf2(const char* password, size_t length, const VerifierSettings& settings, std::string& verifier) {
    // Both limits are allowed: 1000 and 10000000 pass, 999 and 10000001 are refused before any
    // random bytes are drawn.
    if (settings.rounds < kPbkdf2MinRounds || settings.rounds > kPbkdf2MaxRounds) {
        return kStatusInvalidParameter;
    }
    // Everything is built in this local, so verifier keeps its old value on each failing return
    // below.
    Pbkdf2Verifier made;
    made.rounds = settings.rounds;
    made.saltLength = kPbkdf2DefaultSaltBytes;
    // The algorithm handle must be null when the system-preferred generator is requested by flag.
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

// ---- legacy salted MD5 digest

bool ParsesAsLegacyDigest(const std::string& stored, VerifierParameters&) { return IsLegacyDigestText(stored); }

int CheckLegacyDigest(const char* password, size_t, const std::string& stored) {
    const std::string digest = PasswdDigest(password, PasswdSalt);
    // The sizes must agree before the comparison, which reads digest.size() bytes from both
    // strings. The empty test comes first because PasswdDigest returns "" when it can form no
    // digest, and that must not match an empty stored value.
    return (!digest.empty() && digest.size() == stored.size() &&
            EqualInConstantTime(digest.data(), stored.data(), digest.size()))
               ? 1
               : 0;
}

NTSTATUS WriteLegacyDigest(const char* password, size_t, const VerifierSettings&, std::string& verifier) {
    std::string digest = PasswdDigest(password, PasswdSalt);
    if (digest.empty()) {
        return kStatusInvalidParameter;
    }
    // Reached only with a digest in hand, so a refusal leaves verifier untouched.
    verifier.swap(digest);
    return kStatusSuccess;
}

// The row's rule text spells these limits out as digits; changing a constant without the text
// stops the build here.
static_assert(kPbkdf2MinRounds == 1000 && kPbkdf2MaxRounds == 10000000, "the rounds rule below names the limits");

// The default form first. Their recognisers are disjoint: '$' is no hexadecimal digit.
constexpr VerifierForm kForms[] = {
    {VerifierKind::kPbkdf2Sha256, "pbkdf2-sha256", nullptr, ParsePbkdf2Rounds,
     "a whole number from 1000 to 10000000, without a sign or leading zeros", HasPbkdf2Prefix, ParsesAsPbkdf2,
     CheckPbkdf2, WritePbkdf2},
    {VerifierKind::kLegacyDigest, "legacy salted MD5", L"--legacy", nullptr, nullptr, IsLegacyDigestText,
     ParsesAsLegacyDigest, CheckLegacyDigest, WriteLegacyDigest},
};

}  // namespace

VerifierFormList VerifierForms() { return {kForms, sizeof(kForms) / sizeof(kForms[0])}; }

// Depends on the PBKDF2 row staying first in kForms.
const VerifierForm& DefaultVerifierForm() { return kForms[0]; }

// Recognising is weaker than parsing: a malformed value can still yield its form here. The pointer
// refers to the constant table, so it stays valid and the caller frees nothing.
const VerifierForm* FindVerifierForm(const std::string& stored) {
    for (const VerifierForm& form : VerifierForms()) {
        if (form.recognises(stored)) {
            return &form;
        }
    }
    return nullptr;
}

VerifierKind ClassifyVerifier(const std::string& stored, VerifierParameters* parameters) {
    if (stored.empty()) {
        return VerifierKind::kEmpty;
    }
    const VerifierForm* form = FindVerifierForm(stored);
    // Parsed into a local first, so the caller's parameters change only for a well-formed value.
    // The legacy parser sets nothing, which leaves rounds at 0.
    VerifierParameters parsed;
    if (form == nullptr || !form->parses(stored, parsed)) {
        return VerifierKind::kUnusable;
    }
    if (parameters != nullptr) {
        *parameters = parsed;
    }
    return form->kind;
}

size_t LongestUninstallPassword() { return kPasswdMessageCapacity - std::strlen(PasswdSalt); }

int CheckUninstallPassword(const char* password, const std::string& stored) {
    const size_t length = UsablePasswordLength(password);
    if (length == 0) {
        return 0;
    }
    // An exception, such as a failed allocation, becomes "no match" and does not reach the caller.
    try {
        const VerifierForm* form = FindVerifierForm(stored);
        return form == nullptr ? 0 : form->checks(password, length, stored);
    } catch (...) {
        return 0;
    }
}

NTSTATUS MakeVerifier(const VerifierForm& form, const char* password, const VerifierSettings& settings,
                      std::string& verifier) {
    const size_t length = UsablePasswordLength(password);
    if (length == 0) {
        return kStatusInvalidParameter;
    }
    try {
        return form.writes(password, length, settings, verifier);
    } catch (...) {
        return kStatusInvalidParameter;
    }
}

NTSTATUS DerivePbkdf2Sha256(const char* password, size_t passwordLength, const unsigned char* salt, size_t saltLength,
                            uint32_t rounds, unsigned char* key, size_t keyLength) {
    // These bounds also keep the narrowing casts to ULONG below lossless. A zero password length
    // passes here; UsablePasswordLength turns it away earlier on the checking and writing paths.
    if (password == nullptr || salt == nullptr || key == nullptr || passwordLength > LongestUninstallPassword() ||
        saltLength > kPbkdf2MaxSaltBytes || keyLength > kPbkdf2ChecksumBytes) {
        return kStatusInvalidParameter;
    }
    // Opened for each call and closed by its owner on every return, so no provider is shared
    // between threads. The HMAC flag is needed because PBKDF2 uses the keyed hash as its
    // pseudorandom function.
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
    // WritePbkdf2 expects a length already within the limits, so it is measured here just as
    // MakeVerifier does before calling a row's writer.
    const size_t length = UsablePasswordLength(password);
    if (length == 0) {
        return kStatusInvalidParameter;
    }
    VerifierSettings settings;
    settings.rounds = rounds;
    return WritePbkdf2(password, length, settings, verifier);
}
