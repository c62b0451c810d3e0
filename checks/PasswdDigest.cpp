#include "checks/PasswdDigest.h"

#include "checks/Md5.h"
#include "checks/SecureWipe.h"

const char PasswdSalt[] = RALLIX_PASSWD_SALT;

std::string PasswdDigest(const char* password, const char* salt)
{
    if (password == nullptr || salt == nullptr) {
        return std::string();
    }
    char message[kPasswdMessageCapacity];
    size_t length = 0;
    for (const char* part : {salt, password}) {
        for (; *part != '\0'; ++part) {
            if (length == kPasswdMessageCapacity) {
                SecureWipe(message, length);
                return std::string();
            }
            message[length++] = *part;
        }
    }
    if (length == 0) {
        return std::string();
    }

    Md5Context context;
    Md5Init(context);
    Md5Update(context, message, length);
    SecureWipe(message, length);
    unsigned char digest[kMd5DigestSize];
    Md5Final(context, digest);  // wipes the context

    char text[kDigestTextSize];
    DigestToHex(digest, text);
    return std::string(text);
}

void DigestToHex(const unsigned char* digest, char* out)
{
    if (digest == nullptr || out == nullptr) {
        return;
    }
    static const char kHexDigits[] = "0123456789abcdef";
    size_t used = 0;
    for (size_t i = 0; i < kMd5DigestSize; ++i) {
        if (used + 2 >= kDigestTextSize) {
            out[0] = '\0';
            return;
        }
        out[used++] = kHexDigits[digest[i] >> 4];
        out[used++] = kHexDigits[digest[i] & 0x0f];
    }
    out[used] = '\0';
}
