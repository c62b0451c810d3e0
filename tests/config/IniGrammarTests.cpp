// The line grammar's own pieces that the store's and the editor's tests reach only in part: the
// word-at-a-time fold against the one-letter fold, and the value field a writer replaces.
#include "config/IniGrammar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

TEST(IniGrammar, EveryFoldOfANameAgreesWithTheLetterFold) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const char expected = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        ASSERT_EQ(expected, FoldAsciiLetter(c)) << "byte " << byte;
        // The byte at each place of a word, among neighbours that a carry would disturb.
        for (size_t at = 0; at < sizeof(IniFoldWord); ++at) {
            char name[sizeof(IniFoldWord)];
            std::memset(name, at % 2 == 0 ? 'Z' : '\xFF', sizeof(name));
            name[at] = c;
            IniFoldWord word;
            std::memcpy(&word, name, sizeof(word));
            word = FoldAsciiWord(word);
            char folded[sizeof(IniFoldWord)];
            std::memcpy(folded, &word, sizeof(folded));
            for (size_t i = 0; i < sizeof(name); ++i) {
                ASSERT_EQ(FoldAsciiLetter(name[i]), folded[i]) << "byte " << byte << " at " << at;
            }
        }
    }
    // Names of every length around the cut and the word size, by length and terminated.
    std::string name;
    for (int length = 0; length <= 100; ++length) {
        char byLength[kIniFoldedNameLength + 1];
        char terminated[kIniFoldedNameLength + 1];
        const size_t kept = FoldIniName(name.data(), name.size(), byLength);
        ASSERT_EQ(kept, FoldIniTerminatedName(name.c_str(), terminated));
        ASSERT_EQ(std::min<size_t>(name.size(), kIniFoldedNameLength), kept);
        for (size_t i = 0; i < kept; ++i) {
            ASSERT_EQ(FoldAsciiLetter(name[i]), byLength[i]) << "length " << length;
        }
        EXPECT_STREQ(byLength, terminated);
        name += static_cast<char>("Az@[`{\xC9Q"[length % 8]);
    }
}

TEST(IniGrammar, ValueFieldRunsToTheLineEnd) {
    struct Case {
        const char* line;
        const char* value;  // as the store reads it
        const char* field;  // what a writer replaces
    };
    const Case cases[] = {
        {"k=v\r\n", "v", "v"},
        {"k = v \r\n", "v ", "v "},
        {"k=\r\n", "", ""},
        {"k=\rskipped\r\n", "", "\rskipped"},
        {"k= \rskipped\n", "", "\rskipped"},
        {"k=a\rb\n", "a\rb", "a\rb"},
        {"k=", "", ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.line);
        IniEntryParts parts;
        ASSERT_TRUE(SplitIniEntry(row.line, std::strlen(row.line), parts));
        EXPECT_EQ(row.value, std::string(parts.value, parts.valueLength));
        EXPECT_EQ(row.field, std::string(parts.value, IniValueFieldLength(row.line, std::strlen(row.line), parts)));
    }
}

}  // namespace
