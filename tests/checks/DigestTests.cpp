// The MD5 of the password digest against RFC 1321 and md5sum, whole, in pieces and split, and
// the salted and unsalted digests with their length limits and the pinned default salt.
#include "checks/Md5.h"
#include "checks/PasswdDigest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct DigestCase {
    const char* message;
    const char* digest;
};

// RFC 1321, appendix A.5 "Test suite".
const DigestCase kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Runs of 'a' around the padding boundaries (56 and 64 bytes) and at the longest message the
// password digest accepts; values from an independent MD5 implementation.
struct RunCase {
    size_t length;
    const char* digest;
};
const RunCase kBoundaryRuns[] = {
    {55, "ef1772b6dff9a122358552954ad0df65"},
    {56, "3b0c8ac703f828b04c6c197006d17218"},
    {63, "b06521f39153d618550606be297466d5"},
    {64, "014842d480b571495a4a0363793f7367"},
    {65, "c743a45e0d2e6a95cb859adae0248435"},
    {263, "90c23428424491194531226414863ef2"},
    // The same boundaries after a whole block, from coreutils md5sum.
    {119, "8a7bd0732ed6a28ce75f6dabc90e1613"},
    {120, "5f61c0ccad4cac44c75ff505e1f1e537"},
    {127, "020406e1d05cdc2aa287641f7ae2cc39"},
    {128, "e510683b3f5ffe4093d021808bc6ff70"},
};

std::string Hex(const unsigned char (&digest)[kMd5DigestSize]) {
    char text[kDigestTextSize];
    DigestToHex(digest, text);
    return text;
}

std::string Md5Whole(const std::string& message) {
    Md5Context context;
    Md5Init(context);
    Md5Update(context, message.data(), message.size());
    unsigned char digest[kMd5DigestSize];
    Md5Final(context, digest);
    return Hex(digest);
}

std::string Md5ByteByByte(const std::string& message) {
    Md5Context context;
    Md5Init(context);
    for (char c : message) {
        Md5Update(context, &c, 1);
    }
    unsigned char digest[kMd5DigestSize];
    Md5Final(context, digest);
    return Hex(digest);
}

std::string Md5Split(const std::string& message, size_t at) {
    Md5Context context;
    Md5Init(context);
    Md5Update(context, message.data(), at);
    Md5Update(context, nullptr, 0);  // an empty piece may come without any bytes
    Md5Update(context, message.data() + at, message.size() - at);
    unsigned char digest[kMd5DigestSize];
    Md5Final(context, digest);
    return Hex(digest);
}

// A heap block of exactly the text and its terminator, so that AddressSanitizer reports a
// read past the terminator.
std::unique_ptr<char[]> ExactCopy(const std::string& text) {
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

void ExpectLowerHexDigest(const std::string& digest) {
    ASSERT_EQ(32u, digest.size()) << digest;
    EXPECT_EQ(std::string::npos, digest.find_first_not_of("0123456789abcdef")) << digest;
}

TEST(Md5, Rfc1321SuiteWholeByteByByteAndSplit) {
    for (const DigestCase& row : kRfc1321Suite) {
        SCOPED_TRACE(row.message);
        const std::string message = row.message;
        EXPECT_EQ(row.digest, Md5Whole(message));
        EXPECT_EQ(row.digest, Md5ByteByByte(message));
        for (size_t at = 0; at <= message.size(); ++at) {
            ASSERT_EQ(row.digest, Md5Split(message, at)) << "split at " << at;
        }
    }
}

// The context held the end of the message; nothing of it may stay behind.
TEST(Md5, FinalClearsTheWholeContext) {
    for (size_t length : {5u, 64u, 100u}) {
        SCOPED_TRACE(length);
        Md5Context context;
        Md5Init(context);
        const std::string secret(length, 's');
        Md5Update(context, secret.data(), secret.size());
        unsigned char digest[kMd5DigestSize];
        Md5Final(context, digest);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&context);
        EXPECT_EQ(sizeof(context), static_cast<size_t>(std::count(bytes, bytes + sizeof(context), 0)));
    }
}

TEST(Md5, PaddingBoundaries) {
    for (const RunCase& row : kBoundaryRuns) {
        SCOPED_TRACE(row.length);
        const std::string message(row.length, 'a');
        EXPECT_EQ(row.digest, Md5Whole(message));
        EXPECT_EQ(row.digest, Md5ByteByByte(message));
        EXPECT_EQ(row.digest, Md5Split(message, row.length / 2));
    }
}

TEST(PasswdDigest, UnsaltedDigestIsPlainMd5) {
    for (const DigestCase& row : kRfc1321Suite) {
        if (row.message[0] == '\0') {
            continue;  // the empty message has no password digest
        }
        SCOPED_TRACE(row.message);
        EXPECT_EQ(row.digest, PasswdDigest(row.message, ""));
    }
}

TEST(PasswdDigest, SaltComesFirstWithoutSeparator) {
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", PasswdDigest("c", "ab"));  // MD5("abc")
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", PasswdDigest("", "abc"));  // salt alone
    EXPECT_NE(PasswdDigest("c", "ab"), PasswdDigest("ab", "c"));
}

TEST(PasswdDigest, BuiltInSaltIsHashedBeforeThePassword) {
    ASSERT_GT(std::strlen(PasswdSalt), 0u);
    const char* passwords[] = {"secret", "Secret", " secret ", "p\xe4sswort", "x"};
    for (const char* password : passwords) {
        SCOPED_TRACE(password);
        const std::string digest = PasswdDigest(password, PasswdSalt);
        ExpectLowerHexDigest(digest);
        EXPECT_EQ(Md5Whole(std::string(PasswdSalt) + password), digest);
    }
    EXPECT_NE(PasswdDigest("secret", PasswdSalt), PasswdDigest("Secret", PasswdSalt));
}

// The digest was made by md5sum when the build was configured, from the literal default salt.
TEST(PasswdDigest, DefaultSaltGivesTheDigestMd5sumGives) {
    if (std::strcmp(PasswdSalt, RALLIX_DEFAULT_SALT) != 0) {
        GTEST_SKIP() << "built with PasswdSalt \"" << PasswdSalt << "\", not the default \"" RALLIX_DEFAULT_SALT "\"";
    }
    EXPECT_EQ(RALLIX_PINNED_DIGEST, PasswdDigest(RALLIX_PINNED_PASSWORD, PasswdSalt));
}

TEST(PasswdDigest, MessageOf263BytesIsHashedAnd264IsNot) {
    const std::string longest(kPasswdMessageCapacity, 'a');
    EXPECT_EQ("90c23428424491194531226414863ef2", PasswdDigest(longest.c_str(), ""));
    EXPECT_EQ("", PasswdDigest((longest + "a").c_str(), ""));

    // The limit counts salt and password together.
    const size_t saltLength = std::strlen(PasswdSalt);
    const std::string longestPassword(kPasswdMessageCapacity - saltLength, 'p');
    ExpectLowerHexDigest(PasswdDigest(longestPassword.c_str(), PasswdSalt));
    EXPECT_EQ("", PasswdDigest((longestPassword + "p").c_str(), PasswdSalt));
    EXPECT_EQ("", PasswdDigest("", std::string(kPasswdMessageCapacity + 1, 's').c_str()));
}

// The message is measured in rounds of eight bytes up to the limit: every length and every
// place where the salt ends must give the digest of the joined bytes, and the limit must hold
// however it is shared between salt and password.
TEST(PasswdDigest, EveryLengthAndSaltSplitIsHashedWhole) {
    std::string text;
    for (size_t i = 0; i <= kPasswdMessageCapacity; ++i) {
        text += static_cast<char>('!' + (i * 37) % 94);
    }
    for (size_t length = 1; length <= kPasswdMessageCapacity; ++length) {
        const std::string message = text.substr(0, length);
        const std::string expected = Md5Whole(message);
        for (size_t split : {size_t{0}, size_t{1}, length / 2, length - 1, length}) {
            SCOPED_TRACE(testing::Message() << "length " << length << ", salt " << split);
            const auto salt = ExactCopy(message.substr(0, split));
            const auto password = ExactCopy(message.substr(split));
            ASSERT_EQ(expected, PasswdDigest(password.get(), salt.get()));
        }
    }
    for (size_t split = 0; split <= kPasswdMessageCapacity + 1; ++split) {
        SCOPED_TRACE(testing::Message() << "salt " << split);
        const auto salt = ExactCopy(text.substr(0, split));
        const auto password = ExactCopy(text.substr(split));
        EXPECT_EQ("", PasswdDigest(password.get(), salt.get()));
    }
}

TEST(PasswdDigest, NoDigestForEmptyMessageOrNullPointers) {
    EXPECT_EQ("", PasswdDigest("", ""));
    EXPECT_EQ("", PasswdDigest(nullptr, ""));
    EXPECT_EQ("", PasswdDigest("secret", nullptr));
    EXPECT_EQ("", PasswdDigest(nullptr, nullptr));
}

TEST(DigestToHex, WritesLowerCaseDigitsAndIgnoresNullPointers) {
    unsigned char digest[kMd5DigestSize];
    for (size_t i = 0; i < kMd5DigestSize; ++i) {
        digest[i] = static_cast<unsigned char>(i * 0x11);
    }
    char text[kDigestTextSize];
    std::memset(text, 'X', sizeof(text));
    DigestToHex(digest, text);
    EXPECT_STREQ("00112233445566778899aabbccddeeff", text);

    std::memset(text, 'X', sizeof(text));
    DigestToHex(nullptr, text);
    EXPECT_EQ('X', text[0]);
    DigestToHex(digest, nullptr);  // must simply return
}

}  // namespace
