// The text of stored verifiers: adapted base64, the modular-crypt form and the legacy digest's
// text, against verifiers that Python's hashlib computed; and the constant-time comparison.
#include "checks/SecretBytes.h"
#include "checks/VerifierFormat.h"
#include "tests/support/VerifierVectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks the conversions between raw bytes, round counts and stored text in both directions, and
// then the byte comparison. Encode and Decode wrap the pointer-and-length functions so that the
// base64 tests can work with std::string. The refusal tests for decoding, parsing and rounds share
// one pattern: the output is preset to a recognisable value, and a failed call must leave it
// there. Accepted texts are also written back and compared, because a value may have one spelling
// only.
std::string Encode(const std::string& bytes) {
    return EncodeAdaptedBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Decodes into a 64-byte buffer, so longer results are refused. The caller's string is assigned
// after success only, which lets the tests see that a refusal changed nothing.
bool Decode(const std::string& text, std::string& bytes) {
    unsigned char out[64];
    size_t written = 0;
    if (!DecodeAdaptedBase64(text.data(), text.size(), out, sizeof(out), written)) {
        return false;
    }
    bytes.assign(reinterpret_cast<const char*>(out), written);
    return true;
}

TEST(AdaptedBase64, EncodesAndDecodesLikeUnpaddedBase64WithDotForPlus) {
    struct Case {
        // A std::string keeps its length, so the row of three zero bytes is not cut at its first
        // NUL.
        std::string bytes;
        const char* text;
    };
    // RFC 4648 section 10 without its padding, then bytes whose standard encoding holds '+' and '/'.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "./8"},
        {"\xf8", ".A"},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    // For the bytes FB FF the bits split into 111110, 111111 and 1111 padded with 00, that is 62,
    // 63 and 60, which gives "./8". The single byte F8 gives 62 and 0, hence ".A".
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.text, Encode(row.bytes));
        std::string decoded;
        ASSERT_TRUE(Decode(row.text, decoded));
        EXPECT_EQ(row.bytes, decoded);
    }
}

TEST(AdaptedBase64, DecodingRefusesWhatNoEncoderWrites) {
    // Leftover bits must be zero, or one value would have several spellings. "Zg" ends in 100000
    // and "Zh" in 100001: both carry the byte 'f' in their first eight bits, and only the last
    // four bits tell them apart.
    const char* cases[] = {
        "Zg==",    // padding
        "Zm9v+A",  // the standard alphabet's '+'
        "Zm 9v",   // blank
        "Zm9v\n",  // line end
        "Z",       // a length of 1 modulo 4
        "Zm9vY",   // the same after full groups
        "Zh",      // leftover bits of a one-byte group set
        "Zm9",     // leftover bits of a two-byte group set
        "Zm-v",    // the URL-safe alphabet
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        std::string decoded = "untouched";
        EXPECT_FALSE(Decode(text, decoded));
        EXPECT_EQ("untouched", decoded);
    }
}

TEST(AdaptedBase64, DecodingRefusesMoreBytesThanTheCapacity) {
    unsigned char out[2];
    size_t written = 99;
    // Four characters hold 3 bytes, one more than fits. The count must stay at 99, so a caller
    // cannot take a partial result for a whole one.
    EXPECT_FALSE(DecodeAdaptedBase64("Zm9v", 4, out, sizeof(out), written));
    EXPECT_EQ(99u, written);
    // Three characters hold 18 bits, which is 2 bytes and 2 spare bits, so this fills the buffer
    // exactly and must be accepted.
    EXPECT_TRUE(DecodeAdaptedBase64("Zm8", 3, out, sizeof(out), written));
    EXPECT_EQ(2u, written);
}

TEST(StoredVerifierForm, EveryComputedVectorReadsAsItsFormAndWellFormedOnesFormatBackExactly) {
    const auto vectors = rallix_test::ReadVerifierVectors(RALLIX_VERIFIER_VECTORS);
    ASSERT_FALSE(vectors.empty()) << "no vectors in " << RALLIX_VERIFIER_VECTORS;
    for (const auto& vector : vectors) {
        SCOPED_TRACE(vector.name + ": " + vector.stored);
        Pbkdf2Verifier parsed;
        // A marker value that shows below whether a refused parse wrote to the verifier.
        parsed.rounds = 12345;
        const bool wellFormed = ParsePbkdf2Verifier(vector.stored, parsed);
        EXPECT_EQ(vector.kind == "legacy", IsLegacyDigestText(vector.stored));
        if (vector.kind == "pbkdf2") {
            ASSERT_TRUE(wellFormed);
            EXPECT_EQ(vector.stored, FormatPbkdf2Verifier(parsed));
        } else {
            EXPECT_FALSE(wellFormed);
            EXPECT_EQ(12345u, parsed.rounds) << "a failed parse must leave the verifier alone";
        }
    }
}

TEST(StoredVerifierForm, ParsedFieldsAndTheirLimits) {
    Pbkdf2Verifier verifier;
    // Salt "foobarfo" and a checksum of 32 zero bytes.
    ASSERT_TRUE(ParsePbkdf2Verifier("$pbkdf2-sha256$10000000$Zm9vYmFyZm8$" + std::string(42, 'A') + "A", verifier));
    EXPECT_EQ(10000000u, verifier.rounds);
    // Fatal on failure, because the comparison below reads 8 salt bytes.
    ASSERT_EQ(8u, verifier.saltLength);
    EXPECT_EQ(0, std::memcmp("foobarfo", verifier.salt, 8));
    EXPECT_EQ(std::string(32, '\0'), std::string(reinterpret_cast<const char*>(verifier.checksum), 32));

    // A well-formed checksum is appended to each start, so what gets the text refused lies in the
    // start itself: a missing field or separator, a badly spelled or too large count, a short
    // salt, or no leading '$'.
    const std::string checksum(43, 'A');
    const char* refused[] = {
        "$pbkdf2-sha256$",
        "$pbkdf2-sha256$1000",
        "$pbkdf2-sha256$1000$Zm9vYmFyZm8",
        "$pbkdf2-sha256$$Zm9vYmFyZm8$",
        "$pbkdf2-sha256$1e3$Zm9vYmFyZm8$",
        "$pbkdf2-sha256$ 1000$Zm9vYmFyZm8$",
        "$pbkdf2-sha256$100000000$Zm9vYmFyZm8$",
        "$pbkdf2-sha256$1000$Zm9vYmFyZg$",  // 7 bytes of salt
        "pbkdf2-sha256$1000$Zm9vYmFyZm8$",
    };
    for (const char* start : refused) {
        SCOPED_TRACE(start);
        EXPECT_FALSE(ParsePbkdf2Verifier(start + checksum, verifier));
    }
    // This text is valid up to the added NUL. A parser that stopped there, as C string functions
    // do, would accept it, so the whole length of the string must be checked.
    EXPECT_FALSE(ParsePbkdf2Verifier(std::string("$pbkdf2-sha256$1000$Zm9vYmFyZm8$") + checksum + '\0', verifier));
}

TEST(StoredVerifierForm, FormattingRefusesOutOfRangeVerifiers) {
    Pbkdf2Verifier verifier;
    // Both fields start at their lower limits, which must still format. After that one field at a
    // time goes a single step out of range, and the refusal is an empty string.
    verifier.rounds = kPbkdf2MinRounds;
    verifier.saltLength = kPbkdf2MinSaltBytes;
    EXPECT_FALSE(FormatPbkdf2Verifier(verifier).empty());
    verifier.rounds = kPbkdf2MinRounds - 1;
    EXPECT_EQ("", FormatPbkdf2Verifier(verifier));
    verifier.rounds = kPbkdf2MaxRounds;
    verifier.saltLength = kPbkdf2MaxSaltBytes + 1;
    EXPECT_EQ("", FormatPbkdf2Verifier(verifier));
}

TEST(StoredVerifierForm, LegacyDigestTextIsThirtyTwoLowerCaseHexadecimalDigits) {
    EXPECT_TRUE(IsLegacyDigestText("0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(IsLegacyDigestText(""));
    EXPECT_FALSE(IsLegacyDigestText("0123456789abcdef0123456789abcde"));
    EXPECT_FALSE(IsLegacyDigestText("0123456789abcdef0123456789abcdeg"));
    // Upper-case digits are refused although they are valid hexadecimal, so a digest has one
    // spelling.
    EXPECT_FALSE(IsLegacyDigestText("0123456789ABCDEF0123456789abcdef"));
    EXPECT_FALSE(IsLegacyDigestText("0123456789abcdef0123456789abcdef "));
    EXPECT_FALSE(IsLegacyDigestText("$pbkdf2-sha256$"));
}

// The rule the format writes rounds by, which the tools' --rounds takes as well.
TEST(StoredVerifierForm, RoundsAreCanonicalDecimalWithinTheLimits) {
    // 1000 and 10000000 are the limits, and 999 and 10000001 lie just outside them. "01000" and
    // "+1000" have a value within the limits but are refused for their spelling.
    const struct {
        const char* text;
        bool taken;
    } cases[] = {
        {"1000", true},   {"10000000", true}, {"600000", true}, {"999", false},       {"10000001", false},
        {"01000", false}, {"+1000", false},   {"-1000", false}, {" 1000", false},     {"1000 ", false},
        {"1e3", false},   {"", false},        {"0", false},     {"100000000", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        uint32_t rounds = 12345;
        EXPECT_EQ(row.taken, ParsePbkdf2Rounds(row.text, std::strlen(row.text), rounds));
        if (row.taken) {
            // Printing the number again must give the same text, which proves both the value and
            // its spelling.
            EXPECT_EQ(row.text, std::to_string(rounds));
        } else {
            EXPECT_EQ(12345u, rounds);
        }
    }
}

TEST(ConstantTimeComparison, ComparesEveryByte) {
    // The differing byte is put first and then last, so a comparison that skips either end fails.
    // With length 3 the last byte is not compared, and zero bytes count as equal.
    EXPECT_TRUE(EqualInConstantTime("abcd", "abcd", 4));
    EXPECT_FALSE(EqualInConstantTime("abcd", "xbcd", 4));
    EXPECT_FALSE(EqualInConstantTime("abcd", "abcx", 4));
    EXPECT_TRUE(EqualInConstantTime("abcd", "abcx", 3));
    EXPECT_TRUE(EqualInConstantTime("", "", 0));
}

}  // namespace
