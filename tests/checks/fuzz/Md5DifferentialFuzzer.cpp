// Differential libFuzzer target for the password digest: the project's MD5, fed in pieces cut
// at fuzzer-chosen points, and PasswdDigest must agree with OpenSSL's MD5 on every input.
//
// Input: the message first; its last bytes are taken (from the end, as FuzzedDataProvider
// does) as the number of pieces and the piece lengths, and one of the cuts also splits the
// message into a salt and a password for PasswdDigest. Any difference prints both and aborts.
#include "checks/Md5.h"
#include "checks/PasswdDigest.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMostPieces = 16;
// Longer than four blocks and than the password digest's message, shorter than most inputs.
constexpr size_t kLongestCut = 300;

// Formatted here, not with DigestToHex, so that the reference shares no code with the project.
std::string Hex(const unsigned char* digest) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < kMd5DigestSize; ++i) {
        std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
        text += pair;
    }
    return text;
}

std::string ReferenceHex(const unsigned char* data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_Digest(data, size, digest, &digestSize, EVP_md5(), nullptr) != 1 || digestSize != kMd5DigestSize) {
        std::fprintf(stderr, "OpenSSL's MD5 failed\n");
        std::abort();
    }
    return Hex(digest);
}

void Mismatch(const char* what, const std::string& project, const std::string& reference, size_t messageSize) {
    std::fprintf(stderr, "%s differs from OpenSSL over %zu bytes: project %s, OpenSSL %s\n", what, messageSize,
                 project.c_str(), reference.c_str());
    std::abort();
}

// What PasswdDigest must give: OpenSSL's digest of salt then password, or "" when the message
// is empty or longer than the digest's buffer.
std::string ExpectedPasswdDigest(const std::string& salt, const std::string& password) {
    const std::string message = salt + password;
    if (message.empty() || message.size() > kPasswdMessageCapacity) {
        return std::string();
    }
    return ReferenceHex(reinterpret_cast<const unsigned char*>(message.data()), message.size());
}

void CheckPasswdDigest(const std::string& salt, const std::string& password) {
    const std::string project = PasswdDigest(password.c_str(), salt.c_str());
    const std::string expected = ExpectedPasswdDigest(salt, password);
    if (project != expected) {
        Mismatch("PasswdDigest", project, expected, salt.size() + password.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const size_t pieceCount = provider.ConsumeIntegralInRange<size_t>(1, kMostPieces);
    std::vector<size_t> cuts;
    for (size_t i = 1; i < pieceCount; ++i) {
        cuts.push_back(provider.ConsumeIntegralInRange<size_t>(0, kLongestCut));
    }
    const std::vector<unsigned char> remaining = provider.ConsumeRemainingBytes<unsigned char>();
    // A block of exactly the message's size (never null), so ASan sees any read past its end.
    const size_t messageSize = remaining.size();
    unsigned char* message = static_cast<unsigned char*>(std::malloc(messageSize == 0 ? 1 : messageSize));
    if (message == nullptr) {
        return 0;
    }
    std::copy(remaining.begin(), remaining.end(), message);

    // Each piece sits at its own offset of the message, so most of them start unaligned.
    Md5Context context;
    Md5Init(context);
    size_t offset = 0;
    for (size_t cut : cuts) {
        const size_t length = std::min(cut, messageSize - offset);
        Md5Update(context, message + offset, length);
        offset += length;
    }
    Md5Update(context, message + offset, messageSize - offset);
    unsigned char digest[kMd5DigestSize];
    Md5Final(context, digest);
    const std::string project = Hex(digest);
    const std::string reference = ReferenceHex(message, messageSize);
    if (project != reference) {
        Mismatch("Md5Init/Md5Update/Md5Final", project, reference, messageSize);
    }

    // The message read as text stops at its first NUL, as the exports' arguments do.
    const char* characters = reinterpret_cast<const char*>(message);
    const std::string text(characters, strnlen(characters, messageSize));
    std::free(message);
    CheckPasswdDigest(PasswdSalt, text);
    CheckPasswdDigest("", text);
    const size_t saltLength = cuts.empty() ? 0 : std::min(cuts.front(), text.size());
    CheckPasswdDigest(text.substr(0, saltLength), text.substr(saltLength));
    return 0;
}
