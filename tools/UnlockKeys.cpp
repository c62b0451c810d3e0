// Fleet keys and unlock codes with CNG, and the key file with its explicit DACL.
#include "tools/UnlockKeys.h"

#include <sddl.h>

#include "checks/SecretBytes.h"
#include "checks/UnlockCodeVerifier.h"
#include "commonlib/Win32/UniqueHandle.h"

#include <cstring>

namespace {

constexpr NTSTATUS kStatusSuccess = 0;
// CommandUnlockCode compares against this number to explain a mismatched key file; the two must
// stay equal.
constexpr NTSTATUS kStatusInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);

// The private blob: its header, then X, Y and d.
struct EccPrivateBlob {
    // CNG reads and writes this struct as raw bytes, so the order of the fields is fixed.
    BCRYPT_ECCKEY_BLOB header;
    unsigned char point[kUnlockPointBytes];
    unsigned char scalar[kUnlockCoordinateBytes];
};
// With 32-byte coordinates this is 8 + 96 = 104 bytes. Any padding would shift X, Y or d against
// what CNG expects.
static_assert(sizeof(EccPrivateBlob) == sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kUnlockCoordinateBytes, "no padding");

DWORD WriteAll(HANDLE file, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr)) {
            return GetLastError();
        }
        // Success with nothing written would otherwise repeat this loop forever.
        if (written == 0) {
            return ERROR_WRITE_FAULT;
        }
        done += written;
    }
    // A failed flush counts as a failed write, so the caller removes the file instead of reporting
    // a key that may not be on the disk.
    return FlushFileBuffers(file) ? 0 : GetLastError();
}

NTSTATUS OpenEcdsaP256(UniqueAlgorithmProvider& provider) {
    return BCryptOpenAlgorithmProvider(provider.Receive(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
}

}  // namespace

// "D:P(A;;FA;;;<user>)(A;;FA;;;BA)".
DWORD MakeKeyFileSecurityDescriptor(UniqueLocalMemory& descriptor) {
    velmoralib::UniqueHandle token;
    // The process's token, not the thread's: impersonation does not change who gets access.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) {
        return GetLastError();
    }
    DWORD size = 0;
    // This call is expected to fail for want of a buffer; it serves to learn the size, so only a
    // size of 0 is an error.
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return GetLastError();
    }
    std::string buffer(size, '\0');
    if (!GetTokenInformation(token.Get(), TokenUser, &buffer[0], size, &size)) {
        return GetLastError();
    }
    // The SID it points to lies inside buffer, which must therefore live until the SID has been
    // turned into text.
    const TOKEN_USER* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* sidText = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &sidText)) {
        return GetLastError();
    }
    // Takes over the string at once, so it is freed on the failure return below as well.
    const UniqueLocalMemory sidOwner(sidText);
    // P keeps the folder's entries from being inherited; each A entry allows full access (FA),
    // first to the user's SID, then to BA, the built-in administrators.
    const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sidText + L")(A;;FA;;;BA)";
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made, nullptr)) {
        return GetLastError();
    }
    // Handed over last, so a failure leaves the caller's descriptor as it was.
    descriptor.Reset(made);
    return 0;
}

NTSTATUS MakeFleetKey(FleetPrivateKey& key) {
    UniqueAlgorithmProvider provider;
    NTSTATUS status = OpenEcdsaP256(provider);
    if (status != kStatusSuccess) {
        return status;
    }
    UniqueCngKey pair;
    status = BCryptGenerateKeyPair(provider.Get(), pair.Receive(), 256, 0);
    if (status != kStatusSuccess) {
        return status;
    }
    // CNG cannot use or export a generated pair until it has been finalized.
    status = BCryptFinalizeKeyPair(pair.Get(), 0);
    if (status != kStatusSuccess) {
        return status;
    }
    EccPrivateBlob blob;
    ULONG exported = 0;
    status = BCryptExportKey(pair.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, reinterpret_cast<PUCHAR>(&blob), sizeof(blob),
                             &exported, 0);
    // The fields are copied by fixed offsets, so the size, magic and coordinate length must first
    // prove that this is a P-256 private key.
    if (status == kStatusSuccess &&
        (exported != sizeof(blob) || blob.header.dwMagic != BCRYPT_ECDSA_PRIVATE_P256_MAGIC ||
         blob.header.cbKey != kUnlockCoordinateBytes)) {
        // Sets the status rather than returning, so that control still reaches the wipe below.
        status = kStatusInvalidParameter;
    }
    if (status == kStatusSuccess) {
        std::memcpy(key.scalar, blob.scalar, sizeof(key.scalar));
        std::memcpy(key.publicKey.point, blob.point, sizeof(key.publicKey.point));
    }
    SecureWipe(&blob, sizeof(blob));
    return status;
}

DWORD WriteNewFleetKeyFile(const std::wstring& path, const FleetPrivateKey& key) {
    UniqueLocalMemory descriptor;
    DWORD error = MakeKeyFileSecurityDescriptor(descriptor);
    if (error != 0) {
        return error;
    }
    // The DACL is given at creation, so the file never exists with the folder's inherited rights.
    // FALSE keeps child processes from inheriting the handle.
    SECURITY_ATTRIBUTES security = {sizeof(security), descriptor.Get(), FALSE};
    // CREATE_NEW: an existing key is never replaced, and no other program can slip a file in
    // between a check and the creation.
    velmoralib::UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) {
        return GetLastError();
    }
    std::string pem = FleetKeyPem(key);
    error = WriteAll(file.Get(), pem);
    SecureWipe(&pem[0], pem.size());
    // The handle was opened without sharing, so the file must be closed before DeleteFileW can
    // remove it.
    file.Reset();
    if (error != 0) {
        // Reached only when this call created the file, so a key that was there before is never
        // deleted. The write's error is returned, whether or not the deletion works.
        DeleteFileW(path.c_str());
    }
    return error;
}

NTSTATUS SignUnlockCode(const FleetPrivateKey& key, const std::string& hostName, uint32_t expiryMinutes,
                        UnlockCode& code) {
    UniqueAlgorithmProvider provider;
    NTSTATUS status = OpenEcdsaP256(provider);
    if (status != kStatusSuccess) {
        return status;
    }
    EccPrivateBlob blob;
    blob.header.dwMagic = BCRYPT_ECDSA_PRIVATE_P256_MAGIC;
    blob.header.cbKey = kUnlockCoordinateBytes;
    std::memcpy(blob.point, key.publicKey.point, sizeof(blob.point));
    std::memcpy(blob.scalar, key.scalar, sizeof(blob.scalar));
    UniqueCngKey imported;
    status = BCryptImportKeyPair(provider.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, imported.Receive(),
                                 reinterpret_cast<PUCHAR>(&blob), sizeof(blob), 0);
    // The imported key no longer needs the blob, so it is wiped before the status is checked.
    SecureWipe(&blob, sizeof(blob));
    if (status != kStatusSuccess) {
        return status;
    }

    // Both the name and the expiry are signed, so changing either one makes the signature fail.
    const std::string message = UnlockMessage(hostName, expiryMinutes);
    unsigned char digest[kSha256Bytes];
    status = Sha256(message.data(), message.size(), digest);
    if (status != kStatusSuccess) {
        return status;
    }
    // Sized from the key, never from CNG's answer to a size query: Wine answers 32 and then
    // needs 64.
    unsigned char signature[kUnlockSignatureBytes];
    ULONG signed_ = 0;
    status = BCryptSignHash(imported.Get(), nullptr, digest, sizeof(digest), signature, sizeof(signature), &signed_, 0);
    if (status != kStatusSuccess) {
        return status;
    }
    // A shorter signature would leave the end of the array unset.
    if (signed_ != sizeof(signature)) {
        return kStatusInvalidParameter;
    }
    // CNG does not check that the file's point belongs to its scalar; a code from such a file
    // would never open anything.
    if (VerifyUnlockSignature(key.publicKey, message, signature) != kStatusSuccess) {
        // Any failure of the check gives this status, not just a mismatch, and no code is handed
        // out.
        return kStatusInvalidSignature;
    }
    // code is filled after the last check, so the caller never sees half a code.
    code.expiryMinutes = expiryMinutes;
    std::memcpy(code.signature, signature, sizeof(signature));
    return kStatusSuccess;
}

bool ParseUnlockValidity(const std::wstring& text, uint32_t& minutes) {
    // Six digits are more than 31 days in any unit.
    if (text.size() < 2 || text.size() > 7) {
        return false;
    }
    // At most six digits reach the loop, so count stays below 1,000,000 and cannot overflow.
    // Leading zeros are allowed: "007d" counts as 7.
    uint32_t count = 0;
    // Stops before the last character, which is the unit.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') {
            return false;
        }
        count = count * 10 + static_cast<uint32_t>(text[i] - L'0');
    }
    uint32_t unit = 0;
    switch (text.back()) {
    case L'm':
    case L'M':
        unit = 1;
        break;
    case L'h':
    case L'H':
        unit = 60;
        break;
    case L'd':
    case L'D':
        unit = 24 * 60;
        break;
    default:
        return false;
    }
    // Dividing the limit avoids multiplying an unchecked count. For 31 days (44640 minutes) the
    // bounds are 44640m, 744h and 31d, so 32d is refused, while 8h passes and gives 8 * 60 = 480.
    if (count == 0 || count > kUnlockLongestValidityMinutes / unit) {
        return false;
    }
    minutes = count * unit;
    return true;
}

bool PrepareUnlockHostName(const std::wstring& host, std::string& signedName, std::wstring& shownName) {
    // Counts UTF-16 units, not UTF-8 bytes, so accented letters do not shorten the name allowed.
    if (host.size() > MAX_COMPUTERNAME_LENGTH) {
        return false;
    }
    // On Windows wchar_t is a UTF-16 unit, so the characters are copied as they are.
    const std::u16string name(reinterpret_cast<const char16_t*>(host.data()), host.size());
    std::string utf8;
    if (!UnlockHostName(name, utf8)) {
        return false;
    }
    // Made from the name as typed, for display; what gets signed is the UTF-8 that UnlockHostName
    // gave.
    const std::u16string upper = UpperCaseAsciiLetters(name);
    signedName = utf8;
    shownName.assign(reinterpret_cast<const wchar_t*>(upper.data()), upper.size());
    return true;
}
