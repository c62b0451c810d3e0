// The text forms of per-computer unlock codes: the fleet's public key as the configuration
// stores it (UnlockKey), the typed code, the host name and the message a code signs.
//
// Contract: pure, no state, any thread; platform-neutral, so the fuzzers and the sanitizers reach
// every reader. Readers are strict and all or nothing: true with the out-parameter filled in, or
// false with it untouched. Nothing here verifies a signature; UnlockCodeVerifier.h does, with CNG.
// - UnlockKey: standard base64 with '=' padding of exactly the 91-byte DER SubjectPublicKeyInfo of
//   a P-256 key with an uncompressed point (kUnlockKeyDerPrefix, 04, X, Y): 124 characters.
// - A code is 69 bytes: version 1, the expiry E (minutes since 1970-01-01 00:00 UTC, 32 bits,
//   big-endian) and the signature r||s (64 bytes), in Crockford base32, most significant bit
//   first: 111 symbols whose last 3 filling bits are 0.
// - The signed message is "rallix-unlock-1" 0x00 N 0x00 E, N the host name after the name rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kUnlockCoordinateBytes = 32;
constexpr size_t kUnlockPointBytes = 2 * kUnlockCoordinateBytes;      // X then Y, big-endian
constexpr size_t kUnlockSignatureBytes = 2 * kUnlockCoordinateBytes;  // r then s, big-endian
constexpr size_t kUnlockKeyDerBytes = 91;
constexpr size_t kUnlockKeyValueLength = 124;
constexpr size_t kUnlockCodePayloadBytes = 1 + 4 + kUnlockSignatureBytes;
constexpr size_t kUnlockCodeSymbols = 111;
constexpr size_t kUnlockCodeGroupSymbols = 5;
constexpr unsigned char kUnlockCodeVersion = 1;
// A code may be made to last at most 31 days.
constexpr uint32_t kUnlockLongestValidityMinutes = 31 * 24 * 60;

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (no unused bits) }: the fixed
// 26 bytes before the point.
constexpr unsigned char kUnlockKeyDerPrefix[26] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                                   0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                                   0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// The fleet's public key: the point of a P-256 key.
struct UnlockPublicKey {
    unsigned char point[kUnlockPointBytes] = {};
};

// What a typed code carries.
struct UnlockCode {
    uint32_t expiryMinutes = 0;
    unsigned char signature[kUnlockSignatureBytes] = {};
};

// True when value is exactly the UnlockKey form. A point off the curve still reads: only CNG's
// import can refuse it.
bool ReadUnlockKeyValue(const std::string& value, UnlockPublicKey& key);

// The 91 bytes of the key's SubjectPublicKeyInfo, and its UnlockKey value (their base64).
std::string UnlockKeyDer(const UnlockPublicKey& key);
std::string FormatUnlockKeyValue(const UnlockPublicKey& key);

// True when typed reads as a code: every '-' and ' ' dropped, exactly kUnlockCodeSymbols
// symbols remain, read without regard to case with I and L as 1 and O as 0, the filling bits
// are 0 and the version is 1. Any other text (null too) is not a code. Never reads past the
// terminator, and stops at the first character that rules a code out.
bool ReadUnlockCode(const char* typed, UnlockCode& code);

// The code in upper case, groups of kUnlockCodeGroupSymbols joined by '-' (the last is shorter).
std::string FormatUnlockCode(const UnlockCode& code);

// The name rule: ASCII letters upper-cased, nothing else changed, then UTF-8. False (and utf8
// untouched) for an empty name, one holding a NUL, or UTF-16 that is not well formed (an
// unpaired surrogate has no UTF-8 form, so no code can name it).
bool UnlockHostName(const std::u16string& name, std::string& utf8);

// The name with its ASCII letters upper-cased: the rule's form for showing it.
std::u16string UpperCaseAsciiLetters(const std::u16string& name);

// M = "rallix-unlock-1" 0x00 hostName 0x00 E (4 bytes, big-endian); hostName is the rule's UTF-8.
std::string UnlockMessage(const std::string& hostName, uint32_t expiryMinutes);

enum class UnlockWindow {
    kOpen,         // now < E <= now + kUnlockLongestValidityMinutes
    kExpired,      // E <= now
    kTooFarAhead,  // E > now + kUnlockLongestValidityMinutes: made to last longer than allowed
};

UnlockWindow UnlockCodeWindow(uint32_t expiryMinutes, uint32_t nowMinutes);
