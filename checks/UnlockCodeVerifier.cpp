// The unlock code check with the system's CNG, this computer's name and the UTC clock in minutes.
#include "checks/UnlockCodeVerifier.h"

#include <cstring>
#include <utility>

namespace {

// Decides whether a typed code opens this computer now, with the CNG, clock and computer name
// helpers for that. VerifyUnlockCode wraps CheckCode, which goes from the text to the key value,
// the time window and the host name before CNG imports the key, hashes the message and verifies
// the signature. VerifyUnlockSignature runs just that CNG part and ClassifyUnlockKey just the key
// part, both through ImportUnlockPublicKey. CNG handles are opened afresh in each call and
// released by their Unique owners, so calls share no state.
constexpr NTSTATUS kStatusSuccess = 0;
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);

// The public blob: its header, then X and Y.
struct EccPublicBlob {
    BCRYPT_ECCKEY_BLOB header;
    unsigned char point[kUnlockPointBytes];
};
// sizeof(blob) is passed to BCryptImportKeyPair, which expects X and Y directly behind the header.
static_assert(sizeof(EccPublicBlob) == sizeof(BCRYPT_ECCKEY_BLOB) + kUnlockPointBytes, "no padding in the blob");

// The length is passed on, so a NUL inside the name survives for UnlockHostName to refuse instead
// of cutting the name short.
std::u16string Utf16Of(const std::wstring& text) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 code units");
    return std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

UnlockCodeResult CheckCode(const std::string& unlockKeyValue, const char* typedText, const std::wstring& computerName,
                           uint32_t nowMinutes, uint32_t& expiryMinutes) {
    UnlockCode code;
    if (!ReadUnlockCode(typedText, code)) {
        return UnlockCodeResult::kNotACode;
    }
    // Stored before the later tests, so a refusal, or an exception that VerifyUnlockCode turns
    // into kCheckFailed, still reports the expiry.
    expiryMinutes = code.expiryMinutes;
    // Asked before ReadUnlockKeyValue, which would refuse an empty value on its length and turn
    // kNoKey into kMalformedKey.
    if (unlockKeyValue.empty()) {
        return UnlockCodeResult::kNoKey;
    }
    UnlockPublicKey key;
    if (!ReadUnlockKeyValue(unlockKeyValue, key)) {
        return UnlockCodeResult::kMalformedKey;
    }
    // E is not yet proven at this point, so kExpired and kTooFarAhead say nothing about the
    // signature.
    switch (UnlockCodeWindow(code.expiryMinutes, nowMinutes)) {
    case UnlockWindow::kExpired:
        return UnlockCodeResult::kExpired;
    case UnlockWindow::kTooFarAhead:
        return UnlockCodeResult::kTooFarAhead;
    case UnlockWindow::kOpen:
        break;
    }
    std::string hostName;
    if (!UnlockHostName(Utf16Of(computerName), hostName)) {
        return UnlockCodeResult::kCheckFailed;
    }
    // The message is rebuilt from the E in the code and this computer's name, so raising E to gain
    // time, or using a code made for another name, changes the digest and ends in kWrongSignature.
    const std::string message = UnlockMessage(hostName, code.expiryMinutes);

    // Locals are destroyed in reverse order, so the key goes before the provider it was imported
    // under; keep the two in this order.
    UniqueAlgorithmProvider provider;
    UniqueCngKey imported;
    if (ImportUnlockPublicKey(provider, key, imported) != kStatusSuccess) {
        return UnlockCodeResult::kMalformedKey;
    }
    unsigned char digest[kSha256Bytes];
    if (Sha256(message.data(), message.size(), digest) != kStatusSuccess) {
        return UnlockCodeResult::kCheckFailed;
    }
    // Every refusal of the verification is the signature's fault: a forged r or s out of range
    // may give another status than STATUS_INVALID_SIGNATURE, but it is no less a wrong code.
    return BCryptVerifySignature(imported.Get(), nullptr, digest, sizeof(digest), code.signature,
                                 sizeof(code.signature), 0) == kStatusSuccess
               ? UnlockCodeResult::kAccepted
               : UnlockCodeResult::kWrongSignature;
}

}  // namespace

// Works on a local verdict and copies it out once, after the try, so a why that is not null is
// filled in on every path and keeps nothing from an earlier call.
bool VerifyUnlockCode(const std::string& unlockKeyValue, const char* typedText, const std::wstring& computerName,
                      uint32_t nowMinutes, UnlockCodeVerdict* why) {
    UnlockCodeVerdict verdict;
    try {
        verdict.result = CheckCode(unlockKeyValue, typedText, computerName, nowMinutes, verdict.expiryMinutes);
    } catch (...) {
        verdict.result = UnlockCodeResult::kCheckFailed;
    }
    if (why != nullptr) *why = verdict;
    return verdict.result == UnlockCodeResult::kAccepted;
}

const char* UnlockCodeResultName(UnlockCodeResult result) {
    switch (result) {
    case UnlockCodeResult::kAccepted:
        return "accepted";
    case UnlockCodeResult::kNotACode:
        return "not-a-code";
    case UnlockCodeResult::kNoKey:
        return "no-key";
    case UnlockCodeResult::kMalformedKey:
        return "malformed-key";
    case UnlockCodeResult::kExpired:
        return "expired";
    case UnlockCodeResult::kTooFarAhead:
        return "too-far-ahead";
    case UnlockCodeResult::kWrongSignature:
        return "wrong-signature";
    case UnlockCodeResult::kCheckFailed:
        return "check-failed";
    }
    return "check-failed";
}

NTSTATUS ImportUnlockPublicKey(UniqueAlgorithmProvider& provider, const UnlockPublicKey& key, UniqueCngKey& imported) {
    UniqueAlgorithmProvider opened;
    NTSTATUS status = BCryptOpenAlgorithmProvider(opened.Receive(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    if (status != kStatusSuccess) {
        return status;
    }
    EccPublicBlob blob;
    blob.header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    blob.header.cbKey = kUnlockCoordinateBytes;
    std::memcpy(blob.point, key.point, sizeof(blob.point));
    UniqueCngKey made;
    status = BCryptImportKeyPair(opened.Get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, made.Receive(),
                                 reinterpret_cast<PUCHAR>(&blob), sizeof(blob), 0);
    if (status != kStatusSuccess) {
        return status;
    }
    // Both owners are handed over only after the import succeeded. The caller gets the provider
    // too, so it can stay open for as long as the key is used.
    provider = std::move(opened);
    imported = std::move(made);
    return kStatusSuccess;
}

// Checks the signature alone: the expiry and the name inside message are the caller's to check.
// Unlike CheckCode it returns CNG's own status, so a failed call can be told from a wrong
// signature.
NTSTATUS VerifyUnlockSignature(const UnlockPublicKey& key, const std::string& message,
                               const unsigned char (&signature)[kUnlockSignatureBytes]) {
    UniqueAlgorithmProvider provider;
    UniqueCngKey imported;
    NTSTATUS status = ImportUnlockPublicKey(provider, key, imported);
    if (status != kStatusSuccess) {
        return status;
    }
    unsigned char digest[kSha256Bytes];
    status = Sha256(message.data(), message.size(), digest);
    if (status != kStatusSuccess) {
        return status;
    }
    // CNG takes a non-const signature buffer but only reads it.
    return BCryptVerifySignature(imported.Get(), nullptr, digest, sizeof(digest), const_cast<PUCHAR>(signature),
                                 kUnlockSignatureBytes, 0);
}

NTSTATUS Sha256(const void* bytes, size_t length, unsigned char (&digest)[kSha256Bytes]) {
    if (bytes == nullptr && length > 0) {
        return kStatusInvalidParameter;
    }
    UniqueAlgorithmProvider provider;
    NTSTATUS status = BCryptOpenAlgorithmProvider(provider.Receive(), BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (status != kStatusSuccess) {
        return status;
    }
    // Without a buffer of ours CNG keeps the hash object itself (Windows 7 and later).
    UniqueCngHash hash;
    status = BCryptCreateHash(provider.Get(), hash.Receive(), nullptr, 0, nullptr, 0, 0);
    if (status != kStatusSuccess) {
        return status;
    }
    status = BCryptHashData(hash.Get(), static_cast<PUCHAR>(const_cast<void*>(bytes)), static_cast<ULONG>(length), 0);
    if (status != kStatusSuccess) {
        return status;
    }
    unsigned char made[kSha256Bytes];
    status = BCryptFinishHash(hash.Get(), made, sizeof(made), 0);
    if (status != kStatusSuccess) {
        return status;
    }
    std::memcpy(digest, made, sizeof(made));
    return kStatusSuccess;
}

UnlockKeyState ClassifyUnlockKey(const std::string& value, UnlockPublicKey* key) {
    if (value.empty()) {
        return UnlockKeyState::kAbsent;
    }
    UnlockPublicKey read;
    UniqueAlgorithmProvider provider;
    UniqueCngKey imported;
    // The || keeps read from being imported unless it was filled in. The import is a trial: the
    // handle is dropped on return, and what counts is that CNG took the point.
    if (!ReadUnlockKeyValue(value, read) || ImportUnlockPublicKey(provider, read, imported) != kStatusSuccess) {
        return UnlockKeyState::kMalformed;
    }
    if (key != nullptr) *key = read;
    return UnlockKeyState::kUsable;
}

NTSTATUS UnlockKeyFingerprint(const UnlockPublicKey& key, std::string& fingerprint) {
    const std::string der = UnlockKeyDer(key);
    unsigned char digest[kSha256Bytes];
    const NTSTATUS status = Sha256(der.data(), der.size(), digest);
    if (status != kStatusSuccess) {
        return status;
    }
    static const char kHexDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < kUnlockKeyFingerprintDigits / 2; ++i) {
        hex += kHexDigits[digest[i] >> 4];
        hex += kHexDigits[digest[i] & 15];
    }
    fingerprint = hex;
    return kStatusSuccess;
}

DWORD ReadThisComputerUnlockName(std::wstring& name) {
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // On the way in this is the buffer's size with the terminator, on the way out the name's
    // length without it.
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(buffer, &length)) {
        return GetLastError();
    }
    if (length == 0 || length > MAX_COMPUTERNAME_LENGTH) {
        return ERROR_INVALID_DATA;
    }
    const std::u16string upper = UpperCaseAsciiLetters(Utf16Of(std::wstring(buffer, length)));
    name.assign(reinterpret_cast<const wchar_t*>(upper.data()), upper.size());
    return 0;
}

uint32_t NowInUtcMinutes() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    constexpr uint64_t kTicksAt1970 = 116444736000000000ULL;  // 100 ns units since 1601
    constexpr uint64_t kTicksPerMinute = 600000000ULL;
    // The subtraction below is unsigned and would wrap to a huge value for a clock set before
    // 1970.
    if (ticks < kTicksAt1970) {
        return 0;
    }
    const uint64_t minutes = (ticks - kTicksAt1970) / kTicksPerMinute;
    // Held at the maximum rather than wrapped: UnlockCodeWindow then finds every E expired,
    // whereas a wrapped, small value could make old codes look open.
    return minutes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(minutes);
}
