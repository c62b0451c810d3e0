// The word-at-a-time text helpers against the plain definition, at every length and position
// that meets a word edge, with bytes of 0x80 and above around the character sought.
#include "config/ShortText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShortText, FindCharFindsTheFirstMatchAtEveryPosition) {
    for (size_t length = 0; length <= 40; ++length) {
        // 0x80 and 0xFF around the sought byte catch a borrow taken for a match.
        std::string text(length, '\xff');
        for (size_t i = 0; i < length; i += 3) {
            text[i] = '\x80';
        }
        SCOPED_TRACE(length);
        EXPECT_EQ(nullptr, FindChar(text.data(), length, '='));
        for (size_t at = 0; at < length; ++at) {
            std::string withMatch = text;
            withMatch[at] = '=';
            if (at + 2 < length) {
                withMatch[at + 2] = '=';  // a later match must not win
            }
            EXPECT_EQ(withMatch.data() + at, FindChar(withMatch.data(), length, '=')) << at;
            // The first `at` bytes alone hold no match.
            EXPECT_EQ(nullptr, FindChar(withMatch.data(), at, '=')) << at;
        }
    }
    const std::string nul("ab\0cd", 5);
    EXPECT_EQ(nul.data() + 2, FindChar(nul.data(), nul.size(), '\0'));
}

TEST(ShortText, CopyTextCopiesExactlyTheBytesAsked) {
    std::string source;
    for (int i = 0; i < 64; ++i) {
        source += static_cast<char>('A' + i % 26 + (i % 7 == 0 ? 0x80 : 0));
    }
    for (size_t length = 0; length <= 40; ++length) {
        SCOPED_TRACE(length);
        std::string dest(48, '.');
        CopyText(&dest[1], source.data(), length);
        EXPECT_EQ('.', dest[0]);
        EXPECT_EQ(source.substr(0, length), dest.substr(1, length));
        EXPECT_EQ(std::string(47 - length, '.'), dest.substr(1 + length));
    }
}

TEST(ShortText, MoveTextDownMovesOverlappingBlocks) {
    for (size_t distance = 0; distance <= 9; ++distance) {
        for (size_t length = 0; length <= 30; ++length) {
            SCOPED_TRACE(std::to_string(distance) + " " + std::to_string(length));
            std::string text;
            for (size_t i = 0; i < 48; ++i) {
                text += static_cast<char>('a' + i % 26);
            }
            std::string expected = text;
            expected.replace(1, length, text.substr(1 + distance, length));
            MoveTextDown(&text[1], &text[1 + distance], length);
            EXPECT_EQ(expected, text);
        }
    }
}

}  // namespace
