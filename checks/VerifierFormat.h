// The text of the stored uninstall-password verifiers: the modular-crypt form
// "$pbkdf2-sha256$<rounds>$<salt>$<checksum>" with its adapted base64, and the legacy digest's
// hexadecimal text. The table of forms that puts them to use is StoredVerifier.h.
//
// Contract: pure, no state, any thread, no heap use apart from returned strings; platform-
// neutral. Parsing is strict and all or nothing: a value either parses whole into a verifier
// the check may use, or the out-parameter is left untouched and the result is false.
// - rounds: decimal, no sign, no leading zero, kPbkdf2MinRounds to kPbkdf2MaxRounds; the tools'
//   --rounds takes exactly this rule (ParsePbkdf2Rounds).
// - salt: kPbkdf2MinSaltBytes to kPbkdf2MaxSaltBytes; checksum: exactly kPbkdf2ChecksumBytes.
// - Adapted base64: the standard alphabet with '.' in place of '+', no padding. Decoding
//   refuses any other character, a length of 1 modulo 4 (no unpadded encoding has it) and
//   leftover bits that are not zero (no encoder writes them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t kPbkdf2MinRounds = 1000;
constexpr uint32_t kPbkdf2MaxRounds = 10000000;
constexpr uint32_t kPbkdf2DefaultRounds = 600000;
constexpr size_t kPbkdf2MinSaltBytes = 8;
constexpr size_t kPbkdf2MaxSaltBytes = 64;
constexpr size_t kPbkdf2DefaultSaltBytes = 16;
constexpr size_t kPbkdf2ChecksumBytes = 32;

// Every value that begins so is taken as a PBKDF2 verifier, well formed or not.
constexpr const char kPbkdf2Prefix[] = "$pbkdf2-sha256$";

struct Pbkdf2Verifier {
    uint32_t rounds = 0;
    size_t saltLength = 0;  // bytes of salt in use
    unsigned char salt[kPbkdf2MaxSaltBytes] = {};
    unsigned char checksum[kPbkdf2ChecksumBytes] = {};  // PBKDF2-HMAC-SHA256 of the password
};

// The legacy digest as stored: exactly kLegacyDigestLength lower-case hexadecimal digits.
constexpr size_t kLegacyDigestLength = 32;
bool IsLegacyDigestText(const std::string& stored);

bool HasPbkdf2Prefix(const std::string& stored);

// True with rounds set when the length characters at text are rounds as the form writes them.
bool ParsePbkdf2Rounds(const char* text, size_t length, uint32_t& rounds);

// True with verifier filled in when stored is a well-formed PBKDF2 verifier.
bool ParsePbkdf2Verifier(const std::string& stored, Pbkdf2Verifier& verifier);

// The modular-crypt text of a verifier; "" when its rounds or salt length are out of range.
std::string FormatPbkdf2Verifier(const Pbkdf2Verifier& verifier);

std::string EncodeAdaptedBase64(const unsigned char* bytes, size_t length);

// True with the bytes in out and their count in written when text decodes strictly and fits
// capacity bytes.
bool DecodeAdaptedBase64(const char* text, size_t length, unsigned char* out, size_t capacity, size_t& written);
