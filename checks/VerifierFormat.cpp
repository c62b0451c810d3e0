// Parsing and writing of the stored verifier text: the modular-crypt fields, adapted base64
// (the shared coder's modular-crypt form) and the legacy digest's hexadecimal text.
#include "checks/VerifierFormat.h"

#include "checks/Base64Text.h"

#include <cstring>

namespace {

// Splits a stored verifier into its fields and writes one back. ParsePbkdf2Verifier checks the
// prefix, cuts the rest at its '$' signs, hands the rounds to ParsePbkdf2Rounds and the other two
// fields to DecodeAdaptedBase64; FormatPbkdf2Verifier joins the same fields in the same order.
// IsLegacyDigestText recognises the other stored form by length and characters alone.
constexpr size_t kPrefixLength = sizeof(kPbkdf2Prefix) - 1;

}  // namespace

bool ParsePbkdf2Rounds(const char* text, size_t length, uint32_t& rounds) {
    // Eight digits hold the largest allowed value; a leading zero is not the canonical form.
    if (length == 0 || length > 8 || text[0] == '0') {
        return false;
    }
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        // At most eight digits reach this, so value stays at or below 99,999,999 and cannot
        // overflow 32 bits.
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    if (value < kPbkdf2MinRounds || value > kPbkdf2MaxRounds) {
        return false;
    }
    rounds = value;
    return true;
}

// compare takes at most the characters stored has, so a text shorter than the prefix is unequal,
// not an error.
bool HasPbkdf2Prefix(const std::string& stored) { return stored.compare(0, kPrefixLength, kPbkdf2Prefix) == 0; }

std::string EncodeAdaptedBase64(const unsigned char* bytes, size_t length) {
    return EncodeBase64(kModularCryptBase64, bytes, length);
}

bool DecodeAdaptedBase64(const char* text, size_t length, unsigned char* out, size_t capacity, size_t& written) {
    return DecodeBase64(kModularCryptBase64, text, length, out, capacity, written);
}

bool ParsePbkdf2Verifier(const std::string& stored, Pbkdf2Verifier& verifier) {
    if (!HasPbkdf2Prefix(stored)) {
        return false;
    }
    const char* rest = stored.c_str() + kPrefixLength;
    // strchr stops at the first NUL, so one inside the rounds or the salt hides the '$' after it
    // and the text is refused here or below.
    const char* roundsEnd = std::strchr(rest, '$');
    if (roundsEnd == nullptr) {
        return false;
    }
    const char* saltEnd = std::strchr(roundsEnd + 1, '$');
    if (saltEnd == nullptr) {
        return false;
    }
    const char* checksum = saltEnd + 1;
    // No further field, and no NUL hidden inside the value.
    const size_t checksumLength = stored.size() - static_cast<size_t>(checksum - stored.c_str());
    if (std::memchr(checksum, '$', checksumLength) != nullptr || std::strlen(checksum) != checksumLength) {
        return false;
    }

    // Filled field by field and copied to verifier only when all three have passed, so a refusal
    // leaves the caller's value as it was.
    Pbkdf2Verifier parsed;
    if (!ParsePbkdf2Rounds(rest, static_cast<size_t>(roundsEnd - rest), parsed.rounds)) {
        return false;
    }
    if (!DecodeAdaptedBase64(roundsEnd + 1, static_cast<size_t>(saltEnd - roundsEnd - 1), parsed.salt,
                             sizeof(parsed.salt), parsed.saltLength) ||
        parsed.saltLength < kPbkdf2MinSaltBytes) {
        return false;
    }
    size_t checksumBytes = 0;
    if (!DecodeAdaptedBase64(checksum, checksumLength, parsed.checksum, sizeof(parsed.checksum), checksumBytes) ||
        checksumBytes != kPbkdf2ChecksumBytes) {
        return false;
    }
    verifier = parsed;
    return true;
}

std::string FormatPbkdf2Verifier(const Pbkdf2Verifier& verifier) {
    // Refused before saltLength is used as a count of bytes to read; the caller must test for the
    // empty string.
    if (verifier.rounds < kPbkdf2MinRounds || verifier.rounds > kPbkdf2MaxRounds ||
        verifier.saltLength < kPbkdf2MinSaltBytes || verifier.saltLength > kPbkdf2MaxSaltBytes) {
        return std::string();
    }
    return kPbkdf2Prefix + std::to_string(verifier.rounds) + "$" +
           EncodeAdaptedBase64(verifier.salt, verifier.saltLength) + "$" +
           EncodeAdaptedBase64(verifier.checksum, sizeof(verifier.checksum));
}

bool IsLegacyDigestText(const std::string& stored) {
    if (stored.size() != kLegacyDigestLength) {
        return false;
    }
    for (char c : stored) {
        // Upper-case A to F is refused, so a digest written that way does not count as this form.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}
