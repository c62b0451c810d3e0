// The text forms of unlock codes without CNG: standard base64, the UnlockKey value, the typed
// code and its printed form, the name rule, the signed message and the time window, against keys
// and codes that Python's cryptography computed.
#include "checks/Base64Text.h"
#include "checks/UnlockCodeFormat.h"
#include "tests/support/UnlockVectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Encode(const std::string& bytes) {
    return EncodeBase64(kStandardBase64, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool Decode(const std::string& text, std::string& bytes) {
    unsigned char out[64];
    size_t written = 0;
    if (!DecodeBase64(kStandardBase64, text.data(), text.size(), out, sizeof(out), written)) {
        return false;
    }
    bytes.assign(reinterpret_cast<const char*>(out), written);
    return true;
}

TEST(StandardBase64, EncodesAndDecodesTheRfc4648Vectors) {
    struct Case {
        std::string bytes;
        const char* text;
    };
    // RFC 4648 section 10, then bytes whose encoding holds '+' and '/'.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "+/8="},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.text, Encode(row.bytes));
        std::string decoded;
        ASSERT_TRUE(Decode(row.text, decoded));
        EXPECT_EQ(row.bytes, decoded);
    }
}

TEST(StandardBase64, DecodingRefusesEveryOtherSpelling) {
    const char* cases[] = {
        "Zg",        // padding left out
        "Zg=",       // padding cut short
        "Zg===",     // too much padding
        "Zm9v====",  // a group of padding alone
        "Z===",      // three padding characters
        "Zg==Zg==",  // padding inside
        "Zm=v",      // padding inside a group
        "Zh==",      // leftover bits of a one-byte group set
        "Zm9=",      // leftover bits of a two-byte group set
        ".A==",      // the modular-crypt alphabet's '.'
        "-_8=",      // the URL-safe alphabet
        "Zm9v\n",    // line end
        " Zm9v",     // blank
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        std::string decoded = "untouched";
        EXPECT_FALSE(Decode(text, decoded));
        EXPECT_EQ("untouched", decoded);
    }
}

class UnlockVectorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        keys = rallix_test::ReadUnlockKeyVectors(RALLIX_UNLOCK_VECTORS);
        codes = rallix_test::ReadUnlockCodeVectors(RALLIX_UNLOCK_VECTORS);
        ASSERT_FALSE(keys.empty() || codes.empty()) << "no unlock vectors in " << RALLIX_UNLOCK_VECTORS;
    }
    std::vector<rallix_test::UnlockKeyVector> keys;
    std::vector<rallix_test::UnlockCodeVector> codes;
};

TEST_F(UnlockVectorsTest, KeyValuesReadWhenInTheFormAndWriteBackExactly) {
    for (const auto& vector : keys) {
        SCOPED_TRACE(vector.name + ": " + vector.value);
        UnlockPublicKey key;
        key.point[0] = 0xA5;
        // Points CNG will not import are in the form: only the import refuses them.
        const bool inForm = vector.state == "usable" || vector.state == "unimportable" || vector.state == "off-curve";
        ASSERT_EQ(inForm, ReadUnlockKeyValue(vector.value, key));
        if (inForm) {
            EXPECT_EQ(vector.value, FormatUnlockKeyValue(key));
            EXPECT_EQ(kUnlockKeyDerBytes, UnlockKeyDer(key).size());
        } else {
            EXPECT_EQ(0xA5, key.point[0]) << "a refused value must leave the key alone";
        }
    }
}

TEST_F(UnlockVectorsTest, TypedTextReadsAsACodeExactlyWhenPythonWroteOne) {
    for (const auto& vector : codes) {
        SCOPED_TRACE(vector.name + ": " + vector.typed);
        UnlockCode code;
        code.expiryMinutes = 12345;
        const bool isCode = vector.result != "not-a-code";
        ASSERT_EQ(isCode, ReadUnlockCode(vector.typed.c_str(), code));
        if (isCode) {
            EXPECT_EQ(vector.expiryMinutes, code.expiryMinutes);
            // Every spelling of a code reads to the one printed form.
            UnlockCode again;
            ASSERT_TRUE(ReadUnlockCode(FormatUnlockCode(code).c_str(), again));
            EXPECT_EQ(0, std::memcmp(&code, &again, sizeof(code)));
        } else {
            EXPECT_EQ(12345u, code.expiryMinutes) << "a refused text must leave the code alone";
        }
        if (vector.name == "AsPrinted") {
            EXPECT_EQ(vector.typed, FormatUnlockCode(code)) << "the tool prints what Python prints";
        }
    }
}

TEST(UnlockCodeText, PrintedFormIsGroupsOfFiveInUpperCase) {
    UnlockCode code;
    code.expiryMinutes = 0xFFFFFFFF;
    std::memset(code.signature, 0xFF, sizeof(code.signature));
    const std::string text = FormatUnlockCode(code);
    // 0x01 then 68 bytes of ones: the filling bits after the last one are 0.
    const std::string symbols = "07" + std::string(108, 'Z') + "R";
    std::string grouped;
    for (size_t i = 0; i < symbols.size(); i += kUnlockCodeGroupSymbols) {
        grouped += (i == 0 ? "" : "-") + symbols.substr(i, kUnlockCodeGroupSymbols);
    }
    EXPECT_EQ(grouped, text);
    EXPECT_EQ(kUnlockCodeSymbols + kUnlockCodeSymbols / kUnlockCodeGroupSymbols, text.size());
    UnlockCode read;
    ASSERT_TRUE(ReadUnlockCode(text.c_str(), read));
    EXPECT_EQ(0xFFFFFFFFu, read.expiryMinutes);
    EXPECT_FALSE(ReadUnlockCode(nullptr, read));
}

TEST(UnlockHostNameRule, UpperCasesAsciiLettersOnlyThenUtf8) {
    struct Case {
        std::u16string name;
        const char* utf8;  // nullptr: refused
    };
    const Case cases[] = {
        {u"VM", "VM"},
        {u"helpdesk-pc7", "HELPDESK-PC7"},
        {u"Mixed_Case.01", "MIXED_CASE.01"},
        {u"b\u00fcr\u00f6-7\u00df", "B\xc3\xbcR\xc3\xb6-7\xc3\x9f"},  // ü, ö and ß stay as they are
        {u"\u0131\u017f", "\xc4\xb1\xc5\xbf"},                        // dotless i and long s too
        {u"\u20ac\U0001F600", "\xe2\x82\xac\xf0\x9f\x98\x80"},        // three and four UTF-8 bytes
        {u"", nullptr},
        {std::u16string(u"a\0b", 3), nullptr},
        {std::u16string{u'a', 0xD83D}, nullptr},  // high surrogate at the end
        {std::u16string{0xD83D, u'a'}, nullptr},  // high surrogate before a letter
        {std::u16string{0xDE00, u'z'}, nullptr},  // low surrogate alone
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.utf8 == nullptr ? "(refused)" : row.utf8);
        std::string utf8 = "untouched";
        ASSERT_EQ(row.utf8 != nullptr, UnlockHostName(row.name, utf8));
        EXPECT_EQ(row.utf8 != nullptr ? row.utf8 : "untouched", utf8);
    }
    EXPECT_EQ(u"B\u00fcR\u00f6-7\u00df", UpperCaseAsciiLetters(u"b\u00fcr\u00f6-7\u00df"));
}

TEST(UnlockSignedMessage, IsTheLabelTheNameAndTheExpiryBigEndian) {
    const std::string expected = std::string("rallix-unlock-1\0VM\0\x01\xc1\xd5\x40", 23);
    EXPECT_EQ(expected, UnlockMessage("VM", 0x01c1d540));
}

TEST(UnlockCodeWindow, OpensAfterNowForAtMostThirtyOneDays) {
    struct Case {
        uint32_t expiry;
        uint32_t now;
        UnlockWindow window;
    };
    const uint32_t now = 29480000;
    const Case cases[] = {
        {now + 1, now, UnlockWindow::kOpen},
        {now + kUnlockLongestValidityMinutes, now, UnlockWindow::kOpen},
        {now + kUnlockLongestValidityMinutes + 1, now, UnlockWindow::kTooFarAhead},
        {now, now, UnlockWindow::kExpired},
        {now - 1, now, UnlockWindow::kExpired},
        {0, 0, UnlockWindow::kExpired},
        {UINT32_MAX, UINT32_MAX - 1, UnlockWindow::kOpen},  // now + 31 days is past 32 bits
        {UINT32_MAX, UINT32_MAX, UnlockWindow::kExpired},
        {UINT32_MAX, 0, UnlockWindow::kTooFarAhead},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::to_string(row.expiry) + " at " + std::to_string(row.now));
        EXPECT_EQ(row.window, UnlockCodeWindow(row.expiry, row.now));
    }
}

}  // namespace
