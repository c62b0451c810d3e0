// Password digests as stored in the configurations: lower-case hexadecimal MD5 of a salt
// immediately followed by the password, or "" when no digest can be formed.
//
// Contract: pure, no state, any thread. No heap use apart from the returned string.
// "" (which matches nothing) for a null pointer, an empty message, or a message (salt plus
// password) longer than kPasswdMessageCapacity bytes. Bytes are hashed exactly as given.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t kPasswdMessageCapacity = 263;
constexpr size_t kDigestTextSize = 36;  // room DigestToHex needs: 32 digits and the terminator fit

// The uninstall password's salt, fixed when the library is built; it must equal the salt the
// stored digest was made with.
extern const char PasswdSalt[];

std::string PasswdDigest(const char* password, const char* salt);

// Writes the 16 bytes as 32 lower-case hexadecimal digits and a terminator into out, which
// holds kDigestTextSize characters. Does nothing when either pointer is null.
void DigestToHex(const unsigned char* digest, char* out);
