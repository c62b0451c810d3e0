#include "checks/PasswdDigest.h"

#include <cstring>

#include "checks/Md5.h"
#include "checks/SecretBytes.h"

const char PasswdSalt[] = RALLIX_PASSWD_SALT;

namespace {

// The length of text when it is at most limit, otherwise limit + 1. Each byte is read only
// after the one before it was found not to end the text, so nothing past the terminator or
// past text[limit] is read; eight checks a round keep the loop's own branch out of their
// way. The runtime's strnlen would do, but some runtimes scan a byte at a time themselves.
size_t BoundedLength(const char* text, size_t limit) {
    size_t length = 0;
    for (; length + 8 <= limit; length += 8) {
#pragma GCC unroll 8
        for (size_t i = 0; i < 8; ++i) {
            if (text[length + i] == '\0') {
                return length + i;
            }
        }
    }
    for (; length <= limit; ++length) {
        if (text[length] == '\0') {
            return length;
        }
    }
    return limit + 1;
}

}  // namespace

std::string PasswdDigest(const char* password, const char* salt) {
    if (password == nullptr || salt == nullptr) {
        return std::string();
    }
    const size_t saltLength = BoundedLength(salt, kPasswdMessageCapacity);
    if (saltLength > kPasswdMessageCapacity) {
        return std::string();
    }
    const size_t room = kPasswdMessageCapacity - saltLength;
    const size_t passwordLength = BoundedLength(password, room);
    if (passwordLength > room) {
        return std::string();
    }
    const size_t length = saltLength + passwordLength;
    if (length == 0) {
        return std::string();
    }
    char message[kPasswdMessageCapacity];
    std::memcpy(message, salt, saltLength);
    std::memcpy(message + saltLength, password, passwordLength);

    Md5Context context;
    Md5Init(context);
    Md5Update(context, message, length);
    SecureWipe(message, length);
    unsigned char digest[kMd5DigestSize];
    Md5Final(context, digest);  // wipes the context

    char text[kDigestTextSize];
    DigestToHex(digest, text);
    return std::string(text, 2 * kMd5DigestSize);
}

void DigestToHex(const unsigned char* digest, char* out) {
    if (digest == nullptr || out == nullptr) {
        return;
    }
    // The digits and the terminator always fit, so no step can run out of room.
    static_assert(2 * kMd5DigestSize < kDigestTextSize, "the text buffer holds a whole digest");
    static const char kHexDigits[] = "0123456789abcdef";
#pragma GCC unroll 16
    for (size_t i = 0; i < kMd5DigestSize; ++i) {
        out[2 * i] = kHexDigits[digest[i] >> 4];
        out[2 * i + 1] = kHexDigits[digest[i] & 0x0f];
    }
    out[2 * kMd5DigestSize] = '\0';
}
