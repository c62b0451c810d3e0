// The INI store through its public interface: syntax, lookups, reloads, byte-order marks and
// UTF-16, read errors and long paths, from memory and from files in a scratch folder.
#include "config/IniFile.h"
#include "tests/support/ScratchFolderTest.h"
#include "tests/support/TextBytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using rallix_test::Utf16BigEndianWithMark;
using rallix_test::Utf16LittleEndianWithMark;

namespace {

using Keys = std::vector<std::string>;

// Parses the text from memory into a fresh store, as a file holding these bytes would be.
struct ParsedStore {
    IniFile store;
    // A constructor cannot use the ASSERT macros, which return from the function they stand in. A
    // failed parse is therefore recorded as a test failure and the test goes on with whatever the
    // store holds.
    explicit ParsedStore(const std::string& text) { EXPECT_EQ(0, store.ParseText(text.data(), text.size())); }
};

// Fixture for the tests that need real files. Its tests pass the path returned by Write straight
// to Reload, and build other paths from the inherited scratch folder.
class IniFileOnDisk : public rallix_test::ScratchFolderTest {
protected:
    IniFileOnDisk() : ScratchFolderTest("rallix-ini") {}

    std::string Write(const std::string& name, const std::string& bytes) { return WriteBytes(name, bytes); }

    // Moves the file's own time stamp instead of waiting for the clock. Two writes close together
    // may get the same modification time, and Reload takes a file whose time has not changed as
    // already parsed, so a test that expects a second parse has to shift the time itself.
    static void ShiftModificationTime(const std::string& file, std::chrono::seconds by) {
        fs::last_write_time(file, fs::last_write_time(file) + by);
    }
};

// Raises only the bytes a to z, independent of the locale, and leaves bytes such as 0xE9 as they
// are. That matches the store's own folding, so a name passed through here must still find its
// entry.
std::string UpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

TEST(IniFileSyntax, EntryLines) {
    struct Case {
        const char* line;
        Keys keys;          // folded keys the section ends up with
        const char* key;    // looked up
        const char* value;  // expected, or null when the key must be missing
    };
    // One space on each side of the first '=' is dropped, and no more than one. "a  =  b" thus
    // gives the key "a " and the value " b", and a lookup of "a" finds nothing. Tabs next to the
    // '=' stay in the key or value, blanks before the key are skipped, and trailing blanks belong
    // to the value. A comment sign counts only where the line's text begins, so "b ; note" is a
    // whole value. A line with an empty key or without '=' makes no entry.
    const Case cases[] = {
        {"a=b", {"a"}, "a", "b"},
        {"a = b", {"a"}, "a", "b"},
        {"a  =  b", {"a "}, "a ", " b"},
        {"a  =  b", {"a "}, "a", nullptr},
        {"a=b  \t", {"a"}, "a", "b  \t"},
        {"a=", {"a"}, "a", ""},
        {"a= ", {"a"}, "a", ""},
        {"=b", {}, "", nullptr},
        {"a=b=c", {"a"}, "a", "b=c"},
        {"a = b = c", {"a"}, "a", "b = c"},
        {"a=b ; note", {"a"}, "a", "b ; note"},
        {"a=b # note", {"a"}, "a", "b # note"},
        {"; a=b", {}, "a", nullptr},
        {"# a=b", {}, "a", nullptr},
        {" \t ;a=b", {}, "a", nullptr},
        {" \t key=v", {"key"}, "key", "v"},
        {"key\t=v", {"key\t"}, "key\t", "v"},
        {"key=\tv", {"key"}, "key", "\tv"},
        {"no equals sign", {}, "no equals sign", nullptr},
        {"", {}, "", nullptr},
        {"caf\xe9=\xff", {"caf\xe9"}, "CAF\xe9", "\xff"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string("line: \"") + row.line + "\"");
        ParsedStore parsed(std::string("[s]\n") + row.line + "\n");
        // Comparing the full key list also catches an entry stored under a name the row does not
        // look up, for instance a comment line kept as the key "; a".
        EXPECT_EQ(row.keys, parsed.store.GetKeys("s"));
        const IniEntry* entry = parsed.store.FindKey(parsed.store.FindSection("s"), row.key);
        if (row.value == nullptr) {
            EXPECT_EQ(nullptr, entry);
        } else {
            // Has to be fatal, since the next line reads through the pointer.
            ASSERT_NE(nullptr, entry);
            EXPECT_STREQ(row.value, entry->value);
        }
    }
}

TEST(IniFileSyntax, ALineEndsAtItsFirstNul) {
    // The length is passed explicitly because a string built from the bare literal would end after
    // "[s]". The first line is cut to "[s]" and still opens the section, "k=v\0junk" gives "v",
    // and the line that begins with a NUL counts as empty, so there is no key "a".
    static const char kText[] = "[s]\0x\nk=v\0junk\n\0a=1\nnext=2\n";
    ParsedStore parsed(std::string(kText, sizeof(kText) - 1));
    EXPECT_EQ((Keys{"k", "next"}), parsed.store.GetKeys("s"));
    EXPECT_STREQ("v", parsed.store.GetString("s", "k", nullptr, 0, nullptr));
}

TEST(IniFileSyntax, EntryTextHoldsKeyAsWrittenAndValue) {
    ParsedStore parsed("[s]\nLevel  =  3 \n");
    // The key was written with two spaces before the '='. One is dropped and the other stays, so
    // the lookup needs "level " with a single trailing space.
    const IniEntry* entry = parsed.store.FindKey(parsed.store.FindSection("s"), "level ");
    ASSERT_NE(nullptr, entry);
    EXPECT_STREQ("Level  =  3 ", entry->Text());
    // The value is a pointer into the entry's own text, not a second copy. "Level  = " is 9
    // characters long: five letters, two spaces, the '=' and the one space dropped after it. The
    // value starts at offset 9 and reads " 3 ", while the text in front of it, including the '=',
    // is left intact.
    EXPECT_EQ(entry->Text() + std::strlen("Level  = "), entry->value);
}

TEST(IniFileSyntax, SectionHeaders) {
    struct Case {
        const char* text;
        const char* section;  // looked up
        bool found;
        const char* key;  // looked up in it when found
    };
    // A row with a found section and a null key expects the section to exist without keys. In
    // "[Log]\tk=v" the entry stands on the header's line and is dropped with the rest of it. The
    // unclosed header is looked up both as "Log" and as "Log\n", so a name that swallowed the line
    // end would be noticed too.
    const Case cases[] = {
        {"[Log]\nk=v\n", "Log", true, "k"},
        {"  \t[Log]\nk=v\n", "Log", true, "k"},
        {"[Log]\r\nk=v\r\n", "Log", true, "k"},
        // A ']' followed by the line end closes the name, so a name may hold ']'.
        {"[a]b]\nk=v\n", "a]b", true, "k"},
        // Without such a ']' the header ends at its first ']' and the rest of the line is dropped.
        {"[Log] ; comment\nk=v\n", "Log", true, "k"},
        {"[Log]  \nk=v\n", "Log", true, "k"},
        {"[Log]\tk=v\n", "Log", true, nullptr},
        {"[Log]", "Log", true, nullptr},
        {"[]\nk=v\n", "", true, "k"},
        // No ']' at all: no section, and its lines go nowhere.
        {"[Log\nk=v\n", "Log", false, nullptr},
        {"[Log\nk=v\n", "Log\n", false, nullptr},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string("text: \"") + row.text + "\"");
        ParsedStore parsed(row.text);
        const IniSection* section = parsed.store.FindSection(row.section);
        ASSERT_EQ(row.found, section != nullptr);
        if (row.found) {
            // Only the chosen branch is evaluated, so no string is ever built from a null key.
            EXPECT_EQ(row.key == nullptr ? Keys{} : Keys{row.key}, parsed.store.GetKeys(row.section));
        }
    }
}

TEST(IniFileSyntax, BrokenHeaderDoesNotLeakKeysIntoThePreviousSection) {
    // "[Second" is not a section, yet it still ends [First]. The line b=2 is dropped until [Third]
    // opens, rather than being added to First, where a reader would pick up a setting meant for
    // another section.
    ParsedStore parsed("[First]\na=1\n[Second\nb=2\n[Third]\nc=3\n");
    EXPECT_EQ(Keys{"a"}, parsed.store.GetKeys("First"));
    EXPECT_EQ(Keys{"c"}, parsed.store.GetKeys("Third"));
}

TEST(IniFileSyntax, LinesBeforeTheFirstHeaderAreIgnored) {
    ParsedStore parsed("a=1\n\n[s]\nb=2\n");
    EXPECT_EQ(Keys{"b"}, parsed.store.GetKeys("s"));
    // Lines before any header do not create an unnamed section. The section with the empty name
    // exists only when the text holds a "[]" header.
    EXPECT_EQ(nullptr, parsed.store.FindSection(""));
}

TEST(IniFileSyntax, RepeatedKeysAndSectionsKeepTheFirstValue) {
    // "[LOG]" reopens the section "[Log]" instead of starting a second one. Its level=3 and name=b
    // lose to the values already there, while folder=f is new and goes to the end, which gives the
    // key order level, name, folder. LEVEL=2 loses in the same way within the first block.
    ParsedStore parsed("[Log]\nlevel=1\nLEVEL=2\nname=a\n[Other]\nx=1\n[LOG]\nlevel=3\nfolder=f\nname=b\n");
    EXPECT_EQ((Keys{"level", "name", "folder"}), parsed.store.GetKeys("log"));
    EXPECT_EQ(1, parsed.store.GetInt("log", "level", -1));
    EXPECT_STREQ("a", parsed.store.GetString("log", "name", nullptr, 0, nullptr));
    EXPECT_STREQ("f", parsed.store.GetString("log", "folder", nullptr, 0, nullptr));
    // The section keeps the name as its first header wrote it.
    ASSERT_NE(nullptr, parsed.store.FindSection("LOG"));
    EXPECT_STREQ("Log", parsed.store.FindSection("LOG")->name);
}

TEST(IniFileSyntax, NamesMatchIgnoringAsciiCase) {
    ParsedStore parsed("[LoG]\nLevel=3\n[\xc4]\nk=1\n");
    for (const char* name : {"Log", "log", "LOG"}) {
        EXPECT_EQ(3, parsed.store.GetInt(name, "LEVEL", -1)) << name;
    }
    EXPECT_EQ(Keys{"level"}, parsed.store.GetKeys("LOG"));
    // GetKeys hands out folded names, and each of them must work as a lookup key again. Callers
    // that list a section and then read its values depend on this.
    EXPECT_STREQ("3", parsed.store.GetString("log", parsed.store.GetKeys("log")[0].c_str(), nullptr, 0, nullptr));
    // Only ASCII letters fold: 0xC4 and 0xE4 stay different names.
    EXPECT_NE(nullptr, parsed.store.FindSection("\xc4"));
    EXPECT_EQ(nullptr, parsed.store.FindSection("\xe4"));
}

TEST(IniFileSyntax, NamesAgreeingInTheirFirst96CharactersAreOneName) {
    const std::string stem(96, 'n');
    // Section names and keys are compared by their first 96 bytes after folding. The two keys
    // differ in case and in what follows the 96th byte, so they are one key and the second line,
    // with the value 2, is dropped as a repeat.
    const std::string longSection = stem + "Section";
    const std::string longKey = UpperAscii(stem) + "KeyOne";
    ParsedStore parsed("[" + longSection + "]\n" + longKey + "=1\n" + stem + "KeyTwo=2\n");

    const IniSection* section = parsed.store.FindSection((stem + "x").c_str());
    ASSERT_NE(nullptr, section);
    EXPECT_EQ(section, parsed.store.FindSection(stem.c_str()));
    // A name of 95 characters is shorter than the cut and so a different name: the cut shortens
    // long names but does not turn the lookup into a prefix search.
    EXPECT_EQ(nullptr, parsed.store.FindSection(stem.substr(0, 95).c_str()));
    EXPECT_EQ(longSection, section->name);  // the name itself is not cut

    EXPECT_EQ(Keys{stem}, parsed.store.GetKeys(longSection.c_str()));
    EXPECT_EQ(1, parsed.store.GetInt(stem.c_str(), (stem + "anything").c_str(), -1));
}

// Whatever shortcut the store takes, a table keys each name by the ElfHash of its folded form.
TEST(IniFileSyntax, KeysAreHashedWithElfHashOfTheirFoldedNames) {
    std::vector<std::string> names;
    // Lengths 1 to 100 run past the cut at 96, so the hash is checked for every length up to the
    // cut and for names that are shortened to it.
    for (size_t length = 1; length <= 100; ++length) {
        std::string name;
        for (size_t i = 0; i < length; ++i) {
            // The alphabet has 38 characters. Since 7 and 38 share no factor, stepping by 7 visits
            // all of them before repeating, and adding the length gives neighbouring lengths
            // different starting points. For length 1 the index is 7 * 0 + 1, so the name is "b".
            // The names must stay distinct after folding and cutting, because a repeated one would
            // appear twice in the expected list but once in the store.
            name += "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789._"[(i * 7 + length) % 38];
        }
        names.push_back(name);
        // A high byte whose low seven bits are a capital letter: it must not fold.
        names.push_back(name.substr(0, length / 2) + "\xc9" + name.substr(length / 2));
    }
    std::string text = "[Names]\n";
    Keys expected;
    for (const std::string& name : names) {
        text += name + "=1\n";
        // The expected name is cut and folded here by hand rather than read back from the store,
        // so an error in the store's own folding cannot hide itself.
        std::string folded = name.substr(0, IniFile::kFoldedNameLength);
        for (char& c : folded) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        expected.push_back(folded);
    }
    ParsedStore parsed(text);
    EXPECT_EQ(expected, parsed.store.GetKeys("Names"));
    const IniSection* section = parsed.store.FindSection("NAMES");
    ASSERT_NE(nullptr, section);
    // Walks the key table's linked nodes directly, because a wrong hash need not show through
    // lookups: if storing and searching made the same mistake, they would still agree with each
    // other.
    for (const HashNode* node = section->keys.first; node != nullptr; node = node->next) {
        const std::string folded(reinterpret_cast<const char*>(node->Key()), node->keyLength);
        EXPECT_EQ(ElfHash(folded.data(), node->keyLength), node->hash) << folded;
    }
    for (const std::string& name : names) {
        // UpperAscii leaves the 0xC9 byte alone, so the raised name folds back to the stored key
        // and every lookup must succeed.
        EXPECT_EQ(1, parsed.store.GetInt("names", UpperAscii(name).c_str(), -1)) << name;
    }
}

TEST(IniFileSyntax, LaterSectionsStartTheirKeyTableFromTheLargestSectionSoFar) {
    std::string text = "[Small]\na=1\n[Big]\n";
    for (int i = 0; i < 12; ++i) {
        text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    }
    text += "[Later]\nb=2\n";
    ParsedStore parsed(text);
    // The hint is the number of keys expected, and the table takes a size that holds it. Eleven
    // buckets hold the first hint of 10. The 12 keys of Big are one too many for 11, so it grows
    // to 19, and Later starts at 19 although it has a single key, because 11 would not hold a hint
    // of 12.
    EXPECT_EQ(11u, parsed.store.FindSection("Small")->keys.size);  // hint 10
    EXPECT_EQ(19u, parsed.store.FindSection("Big")->keys.size);    // grew at its 12th key
    EXPECT_EQ(19u, parsed.store.FindSection("Later")->keys.size);  // hint 12
}

// A large section sizes the key tables after it no further than the cap: a section of one key
// costs no megabyte of buckets, and a section larger than the cap grows to hold its keys.
TEST(IniFileSyntax, KeyTablesAfterALargeSectionStartNoLargerThanTheCap) {
    std::string text = "[Big]\n";
    for (int i = 0; i < 5000; ++i) {
        text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    }
    text += "[Small]\nk=1\n[Large]\n";
    Keys large;
    for (int i = 0; i < 1500; ++i) {
        // The expected names are in lower case while the text writes "Key", since GetKeys returns
        // the folded form.
        large.push_back("key" + std::to_string(i));
        text += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    }
    ParsedStore parsed(text);
    // The sizes below follow from this cap. If it changes, stop here rather than report several
    // wrong bucket counts.
    ASSERT_EQ(983, IniFile::kLargestKeyTableHint);
    EXPECT_EQ(7963u, parsed.store.FindSection("Big")->keys.size);
    // Without the cap, the 5,000 keys of Big would be the hint for this section of one key.
    EXPECT_EQ(983u, parsed.store.FindSection("Small")->keys.size);
    EXPECT_EQ(1979u, parsed.store.FindSection("Large")->keys.size);  // grew once past 983 keys
    EXPECT_EQ(1, parsed.store.GetInt("Small", "k", 0));
    // Growing the table must not disturb the file order of the keys.
    EXPECT_EQ(large, parsed.store.GetKeys("Large"));
    // Indexes 982 and 983 are the 983rd and 984th keys, the last one that fits the starting size
    // of Large and the first one that does not. Together with the first and last keys they show
    // that entries from before and after the growth can still be found.
    for (int i : {0, 982, 983, 1499}) {
        EXPECT_EQ(i, parsed.store.GetInt("Large", ("KEY" + std::to_string(i)).c_str(), -1)) << i;
        EXPECT_EQ(i, parsed.store.GetInt("Big", ("k" + std::to_string(i)).c_str(), -1)) << i;
    }
}

TEST(IniFileSyntax, SectionWithoutKeys) {
    ParsedStore parsed("[Empty]\n; nothing here\n\n[Next]\nk=v\n");
    ASSERT_NE(nullptr, parsed.store.FindSection("Empty"));
    EXPECT_EQ(Keys{}, parsed.store.GetKeys("Empty"));
    EXPECT_EQ(7, parsed.store.GetInt("Empty", "k", 7));
    // The default goes to a destination buffer and is not returned. With no buffer given, a
    // missing key reads as the empty text even though a default was passed.
    EXPECT_STREQ("", parsed.store.GetString("Empty", "k", nullptr, 0, "default"));
    // GetKeys gives the same empty list for a missing section as for an empty one. FindSection
    // tells the two apart.
    EXPECT_EQ(Keys{}, parsed.store.GetKeys("Missing"));
}

TEST(IniFileLookup, GetStringCopiesFoundValuesAndDefaults) {
    ParsedStore parsed("[s]\nname=abcdef\nempty=\n");
    const IniFile& store = parsed.store;
    char buffer[8];

    const char* stored = store.GetString("s", "name", nullptr, 0, nullptr);
    EXPECT_STREQ("abcdef", stored);
    // With nothing copied the result is the store's own text, so the same pointer comes back on
    // each call. It points into the store and should not be kept across a Close or a reload that
    // parses again.
    EXPECT_EQ(stored, store.GetString("s", "name", buffer, 0, nullptr));  // length 0: no copy
    EXPECT_EQ(stored, store.GetString("s", "name", buffer, -3, nullptr));

    // Filling the buffer first shows which calls write to it: an X that survives means that the
    // call left the buffer alone.
    std::memset(buffer, 'X', sizeof(buffer));
    EXPECT_EQ(buffer, store.GetString("s", "name", buffer, sizeof(buffer), "default"));
    EXPECT_STREQ("abcdef", buffer);
    // The length counts the closing NUL, so 4 leaves room for three characters and "abcdef"
    // becomes "abc".
    EXPECT_EQ(buffer, store.GetString("s", "name", buffer, 4, nullptr));
    EXPECT_STREQ("abc", buffer);
    // A key with an empty value is found, so the default is not used.
    EXPECT_STREQ("", store.GetString("s", "empty", buffer, sizeof(buffer), "default"));

    // Missing: the default lands in the destination, but the result is the constant empty text.
    std::memset(buffer, 'X', sizeof(buffer));
    // The default is cut like a value: a length of 5 keeps the four characters "defa" and the NUL.
    const char* missing = store.GetString("s", "nokey", buffer, 5, "default");
    EXPECT_STREQ("", missing);
    EXPECT_NE(buffer, missing);
    EXPECT_STREQ("defa", buffer);
    std::memset(buffer, 'X', sizeof(buffer));
    EXPECT_STREQ("", store.GetString("nosection", "name", buffer, 0, "default"));
    EXPECT_EQ('X', buffer[0]);
    // A null default leaves the destination as it was. A caller that reads its buffer instead of
    // the result must pass a default or fill the buffer beforehand.
    EXPECT_STREQ("", store.GetString("nosection", "name", buffer, sizeof(buffer), nullptr));
    EXPECT_EQ('X', buffer[0]);
    EXPECT_STREQ("", store.GetString("s", "nokey", nullptr, 8, "default"));
    EXPECT_STREQ("", store.GetString(nullptr, nullptr, nullptr, 0, nullptr));
}

TEST(IniFileLookup, GetIntReadsLikeAtol) {
    struct Case {
        const char* value;
        int32_t expected;
    };
    // Reading stops at the first character that cannot belong to a decimal number, so "12abc" is
    // 12, and "0x10" is 0 because it stops at the x. A value without digits, such as "yes", gives
    // 0 and not the default.
    const Case cases[] = {
        {"42", 42},
        {"-1", -1},
        {"  7", 7},
        {"\t+5", 5},
        {"12abc", 12},
        {"yes", 0},
        {"-", 0},
        {"0x10", 0},
        {"007", 7},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        // Out of range saturates, as the Windows runtime's atol documents.
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.value);
        ParsedStore parsed(std::string("[s]\nk=") + row.value + "\n");
        // The default -99 is no row's expected value, so falling back to it cannot pass for a
        // parsed number.
        EXPECT_EQ(row.expected, parsed.store.GetInt("s", "k", -99));
    }
    // The default applies to empty values as well as to missing keys. "blank= " loses the one
    // space after the '=' and so is empty too.
    ParsedStore parsed("[s]\nempty=\nblank= \n");
    EXPECT_EQ(-99, parsed.store.GetInt("s", "empty", -99));
    EXPECT_EQ(-99, parsed.store.GetInt("s", "blank", -99));
    EXPECT_EQ(-99, parsed.store.GetInt("s", "missing", -99));
    EXPECT_EQ(-99, parsed.store.GetInt("missing", "k", -99));
}

// A row for text without a byte-order mark. The bytes are a std::string so that a row can hold a
// line built to a given length.
struct MarkFreeCase {
    const char* label;
    std::string bytes;
    const char* key;
    const char* value;  // expected in section s, or null when the key must be missing
};

TEST_F(IniFileOnDisk, LongLinesArriveInPiecesThatAreLinesOfTheirOwn) {
    const size_t pieceLength = IniFile::kLineBufferSize - 2;  // 65,534 characters per read
    struct Case {
        const char* label;
        std::string text;
        const char* key;
        size_t valueLength;  // of the value expected under key
    };
    // In "value cut" the first piece is "k=" and 65,532 of the 70,000 letters, which makes 65,534.
    // The other 4,468 letters form a line without '='. In "piece parsed" the first piece is all
    // letters and is dropped, and the second is "z=5". In "exact" the line end comes as an empty
    // line and adds nothing.
    const Case cases[] = {
        // The first piece ends mid-value; the rest of the line has no '=' and is dropped.
        {"value cut", "[s]\nk=" + std::string(70000, 'v') + "\nnext=1\n", "k", pieceLength - 2},
        // The second piece holds an '=', so it becomes an entry of its own.
        {"piece parsed", "[s]\n" + std::string(pieceLength, 'a') + "z=5\nnext=1\n", "z", 1},
        // A line of exactly one piece plus its line end: the line end arrives as a piece alone.
        {"exact", "[s]\nk=" + std::string(pieceLength - 2, 'v') + "\nnext=1\n", "k", pieceLength - 2},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        const std::string file = Write("long.ini", row.text);
        IniFile fromFile;
        ASSERT_EQ(0, fromFile.Reload(file.c_str()));
        ParsedStore fromMemory(row.text);
        for (const IniFile* store : {&fromFile, &fromMemory.store}) {
            EXPECT_EQ(row.valueLength, std::strlen(store->GetString("s", row.key, nullptr, 0, nullptr)));
            // The entry after the long line must be read normally, which shows that the splitting
            // stops at the line end.
            EXPECT_EQ(1, store->GetInt("s", "next", -1));
            EXPECT_EQ(fromFile.GetKeys("s"), store->GetKeys("s"));
        }
    }
}

TEST_F(IniFileOnDisk, CrLfReadsLikeLf) {
    const std::string lf =
        "; agent settings\n[VelmoraAntiUninstall]\nEnable = 1\nPasswd = abc \n"
        "empty =\n\n[Log]\r\nlevel=3\n";
    std::string crlf;
    for (char c : lf) {
        // The header [Log] already ends in CR LF, so adding a CR here makes its ending CR CR LF.
        // That ending has to read the same as the others.
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    IniFile withLf;
    IniFile withCrLf;
    ASSERT_EQ(0, withLf.Reload(Write("lf.ini", lf).c_str()));
    ASSERT_EQ(0, withCrLf.Reload(Write("crlf.ini", crlf).c_str()));
    for (const char* section : {"VelmoraAntiUninstall", "Log"}) {
        SCOPED_TRACE(section);
        const Keys keys = withLf.GetKeys(section);
        // An empty list would make the loop below pass without comparing a single value.
        ASSERT_FALSE(keys.empty());
        EXPECT_EQ(keys, withCrLf.GetKeys(section));
        for (const std::string& key : keys) {
            EXPECT_STREQ(withLf.GetString(section, key.c_str(), nullptr, 0, nullptr),
                         withCrLf.GetString(section, key.c_str(), nullptr, 0, nullptr))
                << key;
        }
    }
    // The space at the end of the value is kept and the CR after it is not.
    EXPECT_STREQ("abc ", withCrLf.GetString("VelmoraAntiUninstall", "Passwd", nullptr, 0, nullptr));
}

// Files are read in the Windows runtime's text mode on every platform, from disk and from memory.
TEST_F(IniFileOnDisk, TextModeRulesHoldForFilesAndText) {
    const size_t pieceLength = IniFile::kLineBufferSize - 2;
    // In the second row the literal is split because a hex escape takes in every hex digit that
    // follows, and the 2 would become part of it. In the last row "k=" and 65,531 letters make
    // 65,533 characters, and the line end counted as one brings the line to exactly 65,534.
    const MarkFreeCase cases[] = {
        {"Ctrl-Z ends the file", "[s]\nk=1\n\x1a\nafter=2\n", "after", nullptr},
        {"Ctrl-Z inside a value",
         "[s]\nk=1\x1a"
         "2\n",
         "k", "1"},
        {"lone CR stays in a value", "[s]\r\nk=a\rb\r\n", "k", "a\rb"},
        {"CR CR LF ends like CR LF", "[s]\nk=ab\r\r\n", "k", "ab"},
        // CR LF counts as one character, so this line fits one piece and its LF arrives with it.
        {"CR LF at the piece edge", "[s]\nk=" + std::string(pieceLength - 3, 'v') + "\r\nnext=1\n", "next", "1"},
    };
    for (const MarkFreeCase& row : cases) {
        SCOPED_TRACE(row.label);
        IniFile fromFile;
        ASSERT_EQ(0, fromFile.Reload(Write("text.ini", row.bytes).c_str()));
        ParsedStore fromMemory(row.bytes);
        for (const IniFile* store : {&fromFile, &fromMemory.store}) {
            const IniEntry* entry = store->FindKey(store->FindSection("s"), row.key);
            if (row.value == nullptr) {
                EXPECT_EQ(nullptr, entry);
            } else {
                ASSERT_NE(nullptr, entry);
                EXPECT_STREQ(row.value, entry->value);
            }
        }
        EXPECT_EQ(fromFile.GetKeys("s"), fromMemory.store.GetKeys("s"));
    }
}

TEST_F(IniFileOnDisk, MissingFileFailsAndEmptyFileLoads) {
    IniFile missing;
    EXPECT_EQ(-1, missing.Reload((folder / "absent.ini").string().c_str()));
    EXPECT_FALSE(missing.IsLoaded());
    // Lookups may be made on a store that failed to load. They behave as if every key were
    // missing.
    EXPECT_EQ(5, missing.GetInt("s", "k", 5));

    IniFile empty;
    EXPECT_EQ(0, empty.Reload(Write("empty.ini", "").c_str()));
    // IsLoaded reports that the file was read, not that it held anything. An empty file, or one
    // without sections, counts as loaded.
    EXPECT_TRUE(empty.IsLoaded());
    EXPECT_EQ(Keys{}, empty.GetKeys("s"));

    IniFile noSections;
    EXPECT_EQ(0, noSections.Reload(Write("nosections.ini", "k=v\n; comment\n").c_str()));
    EXPECT_TRUE(noSections.IsLoaded());
    EXPECT_EQ(nullptr, noSections.FindSection(""));
}

TEST_F(IniFileOnDisk, ConstructorWithPathLoads) {
    const std::string file = Write("agent.ini", "[s]\nk=v\n");
    // The constructor has no result to return, so IsLoaded is how a caller learns whether the file
    // was read.
    IniFile store(file.c_str());
    EXPECT_TRUE(store.IsLoaded());
    EXPECT_STREQ("v", store.GetString("s", "k", nullptr, 0, nullptr));
}

TEST_F(IniFileOnDisk, UnchangedFileIsNotParsedAgainEvenUnderAnotherCase) {
    const std::string file = Write("agent.ini", "[s]\nk=old\n");
    IniFile store;
    ASSERT_EQ(0, store.Reload(file.c_str()));
    // Keeps the pointer as well as the text. Finding the same pointer after the reloads shows that
    // the entries were left in place, not rebuilt with equal contents.
    const char* before = store.GetString("s", "k", nullptr, 0, nullptr);

    // New content, same modification time: a re-parse would show "new".
    const auto stamp = fs::last_write_time(file);
    Write("agent.ini", "[s]\nk=new\n");
    // Writing moves the modification time, so the old one is put back. The file then differs from
    // the store in content alone, which Reload does not look at.
    fs::last_write_time(file, stamp);

    // Where file names are case-sensitive the raised path names no file, so a result of 0 comes
    // from matching it, without regard to case, against the path already stored.
    EXPECT_EQ(0, store.Reload(UpperAscii(file).c_str()));
    EXPECT_EQ(0, store.Reload(nullptr));
    EXPECT_EQ(0, store.Reload(file.c_str()));
    EXPECT_TRUE(store.IsLoaded());
    EXPECT_EQ(before, store.GetString("s", "k", nullptr, 0, nullptr));
    EXPECT_STREQ("old", before);
}

TEST_F(IniFileOnDisk, ChangedModificationTimeParsesAgain) {
    // The section [gone] is absent from the next version of the file. It shows that a reload
    // replaces the whole store and does not merge into it.
    const std::string file = Write("agent.ini", "[s]\nk=old\n[gone]\n");
    IniFile store;
    ASSERT_EQ(0, store.Reload(file.c_str()));
    Write("agent.ini", "[s]\nk=new\n");
    ShiftModificationTime(file, std::chrono::seconds(100));

    EXPECT_EQ(0, store.Reload(file.c_str()));
    EXPECT_TRUE(store.IsLoaded());
    EXPECT_STREQ("new", store.GetString("s", "k", nullptr, 0, nullptr));
    EXPECT_EQ(nullptr, store.FindSection("gone"));

    // Reload without a path re-reads the stored one. Writing resets the time to now, so the
    // shift must differ from the first one.
    Write("agent.ini", "[s]\nk=newer\n");
    ShiftModificationTime(file, std::chrono::seconds(200));
    EXPECT_EQ(0, store.Reload(nullptr));
    EXPECT_STREQ("newer", store.GetString("s", "k", nullptr, 0, nullptr));
}

TEST_F(IniFileOnDisk, ReloadingAnotherPathReplacesTheStore) {
    const std::string first = Write("first.ini", "[a]\nk=1\n");
    // The two files are written back to back and may carry the same modification time. A different
    // path must still be read, whatever its time.
    const std::string second = Write("second.ini", "[b]\nk=2\n");
    IniFile store;
    ASSERT_EQ(0, store.Reload(first.c_str()));
    ASSERT_EQ(0, store.Reload(second.c_str()));
    EXPECT_EQ(nullptr, store.FindSection("a"));
    EXPECT_EQ(2, store.GetInt("b", "k", -1));
}

TEST_F(IniFileOnDisk, DeletedFileEmptiesTheStore) {
    const std::string file = Write("agent.ini", "[s]\nk=v\n");
    IniFile store;
    ASSERT_EQ(0, store.Reload(file.c_str()));
    ASSERT_TRUE(fs::remove(file));

    // A failed reload does not leave the earlier values in use: the store is emptied, and lookups
    // fall back to their defaults.
    EXPECT_EQ(-1, store.Reload(file.c_str()));
    EXPECT_FALSE(store.IsLoaded());
    EXPECT_EQ(nullptr, store.FindSection("s"));
    EXPECT_STREQ("", store.GetString("s", "k", nullptr, 0, nullptr));
}

TEST_F(IniFileOnDisk, CloseEmptiesTheStoreAndMayBeRepeated) {
    IniFile store;
    store.Close();
    ASSERT_EQ(0, store.Reload(Write("agent.ini", "[s]\nk=v\n").c_str()));
    store.Close();
    EXPECT_FALSE(store.IsLoaded());
    EXPECT_EQ(nullptr, store.FindSection("s"));
    store.Close();
    // Close also forgets the path. After a successful load, by contrast, Reload(nullptr) reads the
    // same path again.
    EXPECT_EQ(-1, store.Reload(nullptr));  // nothing stored to reload
}

TEST_F(IniFileOnDisk, PathsLongerThan254CharactersAreNeverOpened) {
    // Joining an empty name adds the closing separator, so the prefix can be followed directly by
    // a file name.
    const std::string prefix = (folder / "").string();
    ASSERT_LT(prefix.size(), IniFile::kMaxPathLength - 8);
    // Pads the file name so that the full path comes out at exactly kMaxPathLength: a prefix of 20
    // characters takes a name of 234. The check above keeps the subtraction from wrapping around
    // and leaves a name of more than 8 characters.
    const std::string name254(IniFile::kMaxPathLength - prefix.size(), 'p');
    const std::string path254 = Write(name254, "[Short]\nk=1\n");
    const std::string path255 = Write(name254 + "x", "[Long]\nk=2\n");
    ASSERT_EQ(254u, path254.size());
    ASSERT_EQ(255u, path255.size());

    IniFile store;
    ASSERT_EQ(0, store.Reload(path254.c_str()));
    EXPECT_TRUE(store.IsLoaded());
    EXPECT_EQ(1, store.GetInt("Short", "k", -1));

    // The stored copy would be path254: reading that instead would be reading the wrong file.
    EXPECT_EQ(-1, store.Reload(path255.c_str()));
    EXPECT_FALSE(store.IsLoaded());
    EXPECT_EQ(nullptr, store.FindSection("Short"));
    EXPECT_EQ(nullptr, store.FindSection("Long"));
    // The refused path is not remembered in a cut form, and the earlier path is forgotten as well,
    // so there is nothing to reload. Otherwise this call would load path254 again.
    EXPECT_EQ(-1, store.Reload(nullptr));
    EXPECT_EQ(nullptr, store.FindSection("Short"));

    const std::string veryLong(5000, 'q');
    EXPECT_EQ(-1, store.Reload(veryLong.c_str()));
    EXPECT_FALSE(store.IsLoaded());
}

struct MarkCase {
    const char* label;
    std::string bytes;
    const char* section;
    const char* key;
    const char* value;  // expected, or null when the key must be missing
};

// Each form read from memory and from a file must give the same store.
TEST_F(IniFileOnDisk, ByteOrderMarksFromMemoryAndFromFiles) {
    // The big-endian row written out by hand gives its length, since the literal would otherwise
    // end at its first zero byte: 2 bytes of mark and 8 units of 2 bytes make 18. Where a mark is
    // cut or repeated, its bytes stand before the '[', so the line is no header and k has no
    // section to go into.
    const MarkCase cases[] = {
        {"utf-8 mark skipped", "\xef\xbb\xbf[s]\nk=v\n", "s", "k", "v"},
        {"utf-8 mark and nothing else", "\xef\xbb\xbf", "s", "k", nullptr},
        {"utf-8 mark only at the start", "[s]\n\xef\xbb\xbfk=v\n", "s", "\xef\xbb\xbfk", "v"},
        {"second utf-8 mark is text", "\xef\xbb\xbf\xef\xbb\xbf[s]\nk=v\n", "s", "k", nullptr},
        {"cut utf-8 mark is text", "\xef\xbb[s]\nk=v\n", "s", "k", nullptr},
        {"utf-16", Utf16LittleEndianWithMark(u"[s]\nk=v\n"), "s", "k", "v"},
        {"utf-16 with CR LF", Utf16LittleEndianWithMark(u"[s]\r\nk=v\r\n"), "s", "k", "v"},
        // Only CR LF pairs fold, as in text mode; a lone CR stays inside the value.
        {"utf-16 lone CR", Utf16LittleEndianWithMark(u"[s]\r\nk=a\rb\r\n"), "s", "k", "a\rb"},
        {"utf-16 odd last byte dropped", Utf16LittleEndianWithMark(u"[s]\nk=v") + "A", "s", "k", "v"},
        {"utf-16 mark only", "\xff\xfe", "s", "k", nullptr},
        {"utf-16 mark and one byte", "\xff\xfe[", "s", "k", nullptr},
        {"utf-16 character in every code page", Utf16LittleEndianWithMark(u"[s]\nk=caf\u00e9\n"), "s", "k", "caf\xe9"},
        {"utf-16 character in no code page", Utf16LittleEndianWithMark(u"[s]\nk=\u4e2d\n"), "s", "k", "?"},
        // Big-endian UTF-16 goes the same way, its units' bytes the other way round.
        {"utf-16 be", std::string("\xfe\xff\0[\0s\0]\0\n\0k\0=\0v\0\n", 18), "s", "k", "v"},
        {"utf-16 be with CR LF", Utf16BigEndianWithMark(u"[s]\r\nk=v\r\n"), "s", "k", "v"},
        {"utf-16 be lone CR", Utf16BigEndianWithMark(u"[s]\r\nk=a\rb\r\n"), "s", "k", "a\rb"},
        {"utf-16 be odd last byte dropped", Utf16BigEndianWithMark(u"[s]\nk=v") + "\0", "s", "k", "v"},
        {"utf-16 be mark only", "\xfe\xff", "s", "k", nullptr},
        {"utf-16 be character in every code page", Utf16BigEndianWithMark(u"[s]\nk=caf\u00e9\n"), "s", "k", "caf\xe9"},
        {"utf-16 be character in no code page", Utf16BigEndianWithMark(u"[s]\nk=\u4e2d\n"), "s", "k", "?"},
        {"utf-16 be mark cut", "\xfe[s]\nk=v\n", "s", "k", nullptr},
        {"no mark", "[s]\nk=v\n", "s", "k", "v"},
    };
    for (const MarkCase& row : cases) {
        SCOPED_TRACE(row.label);
        IniFile fromMemory;
        // A result of 0 is expected for each row, including those with only a mark: having nothing
        // to parse is not an error.
        EXPECT_EQ(0, fromMemory.ParseText(row.bytes.data(), row.bytes.size()));
        IniFile fromFile;
        ASSERT_EQ(0, fromFile.Reload(Write("marked.ini", row.bytes).c_str()));
        EXPECT_TRUE(fromFile.IsLoaded());
        for (const IniFile* store : {&fromMemory, &fromFile}) {
            const IniEntry* entry = store->FindKey(store->FindSection(row.section), row.key);
            if (row.value == nullptr) {
                EXPECT_EQ(nullptr, entry);
            } else {
                ASSERT_NE(nullptr, entry);
                EXPECT_STREQ(row.value, entry->value);
            }
        }
        EXPECT_EQ(fromMemory.GetKeys(row.section), fromFile.GetKeys(row.section));
    }
}

// A UTF-16 file, in either byte order, goes through the line rules of an ANSI one: CR LF,
// comments, and the 65,534-character pieces of long lines.
TEST_F(IniFileOnDisk, Utf16FileReadsLikeTheSameAnsiFile) {
    const size_t pieceLength = IniFile::kLineBufferSize - 2;
    // The texts hold ASCII characters alone. That is why widening them unit by unit below gives
    // the right UTF-16, and why the results do not depend on the code page. The second to fourth
    // texts place the 65,534-character limit inside a value, before a second entry and just before
    // the line end.
    const std::string texts[] = {
        "; agent settings\r\n[VelmoraAntiUninstall]\r\nEnable = 1\r\nPasswd = abc \r\n\r\n[Log]\nlevel=3\n",
        "[s]\nk=" + std::string(70000, 'v') + "\nnext=1\n",
        "[s]\n" + std::string(pieceLength, 'a') + "z=5\nnext=1\n",
        "[s]\r\nk=" + std::string(pieceLength - 2, 'v') + "\r\nnext=1\r\n",
    };
    for (const auto encode : {Utf16LittleEndianWithMark, Utf16BigEndianWithMark}) {
        for (const std::string& text : texts) {
            // The trace is cut to 40 characters because some of these texts are longer than
            // 65,000.
            SCOPED_TRACE(text.substr(0, 40));
            IniFile ansi;
            IniFile utf16;
            ASSERT_EQ(0, ansi.Reload(Write("ansi.ini", text).c_str()));
            ASSERT_EQ(0, utf16.Reload(Write("utf16.ini", encode(std::u16string(text.begin(), text.end()))).c_str()));
            // Each text is asked for all three sections. One that it lacks gives an empty list
            // from both stores, which compares equal.
            for (const char* section : {"VelmoraAntiUninstall", "Log", "s"}) {
                const Keys keys = ansi.GetKeys(section);
                EXPECT_EQ(keys, utf16.GetKeys(section)) << section;
                for (const std::string& key : keys) {
                    EXPECT_STREQ(ansi.GetString(section, key.c_str(), nullptr, 0, nullptr),
                                 utf16.GetString(section, key.c_str(), nullptr, 0, nullptr))
                        << section << "/" << key;
                }
            }
        }
    }
}

#ifdef _WIN32
// Converted as WideCharToMultiByte does for the ANSI code page, 1252 under Wine with
// LANG=C.UTF-8: the euro sign is 0x80 there (ISO 8859-1, the native fallback, lacks it).
TEST_F(IniFileOnDisk, Utf16FileGivesTheBytesOfCodePage1252) {
    if (GetACP() != 1252) {
        GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
    }
    for (const auto encode : {Utf16LittleEndianWithMark, Utf16BigEndianWithMark}) {
        IniFile store;
        ASSERT_EQ(0, store.Reload(Write("utf16.ini", encode(u"[s]\nk=\u20ac \u00e9 \u0153 \u4e2d\n")).c_str()));
        // Three of the four characters exist in code page 1252, as 0x80, 0xE9 and 0x9C. The
        // Chinese one does not and becomes a question mark.
        EXPECT_STREQ("\x80 \xe9 \x9c ?", store.GetString("s", "k", nullptr, 0, nullptr));
    }
}
#else
TEST(IniFileText, Utf16OutsideLatin1BecomesAQuestionMarkNatively) {
    for (const auto encode : {Utf16LittleEndianWithMark, Utf16BigEndianWithMark}) {
        IniFile store;
        // The euro sign and the emoji lie outside Latin-1 and give one question mark each, while
        // U+00FF is the last character that fits and stays 0xFF. The emoji takes two UTF-16 units,
        // so converting unit by unit would give three question marks in all.
        const std::string bytes = encode(u"[s]\nk=\u20ac\U0001F600\u00ff\n");
        ASSERT_EQ(0, store.ParseText(bytes.data(), bytes.size()));
        EXPECT_STREQ("??\xff", store.GetString("s", "k", nullptr, 0, nullptr));  // the pair is one character
    }
}
#endif

#ifdef _WIN32
// LoadError reports the platform's own codes, Windows error codes here and errno values elsewhere,
// so each expected error is defined once per platform.
constexpr int kTooLarge = ERROR_FILE_TOO_LARGE;
#else
constexpr int kTooLarge = EFBIG;
#endif

// The size is checked before anything is read; the files are sparse, their zeros never stored.
TEST_F(IniFileOnDisk, FilesLargerThan64MiBAreNotRead) {
    const uint64_t limit = IniFile::kMaxFileSize;
    ASSERT_EQ(64u << 20, limit);
    // The limit itself is allowed, and one byte more is not. The last size is 2^32 + 16: cut to 32
    // bits it would be 16, and the file would wrongly pass as a tiny one.
    const struct {
        const char* label;
        uint64_t size;
        bool loads;
    } cases[] = {
        {"exactly 64 MiB", limit, true},
        {"one byte more", limit + 1, false},
        {"16 bytes in 32 bits", (uint64_t{1} << 32) + 16, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const std::string file = Write("large.ini", "[s]\nk=v\n");
        // Extends the file with zeros after its 8 bytes of text. A line ends at its first NUL, so
        // the zeros read as empty lines and "v" is still found in the file that loads.
        fs::resize_file(file, row.size);
        IniFile store;
        EXPECT_EQ(row.loads ? 0 : -1, store.Reload(file.c_str()));
        EXPECT_EQ(row.loads, store.IsLoaded());
        EXPECT_EQ(row.loads ? 0 : kTooLarge, store.LoadError());
        EXPECT_STREQ(row.loads ? "v" : "", store.GetString("s", "k", nullptr, 0, nullptr));
        fs::remove(file);
    }
}

// A device reports no size: reading stops at the limit. Under Wine, drive Z: reaches the
// host's /dev/zero; Windows has no such file.
TEST(IniFileDevice, EndlessDeviceIsReadNoFurtherThan64MiB) {
#ifdef _WIN32
    const char* endless = "Z:\\dev\\zero";
#else
    const char* endless = "/dev/zero";
#endif
    IniFile store;
    // What was read before the limit is not kept. The result is the same failure and the same
    // error as for a regular file that is too large.
    EXPECT_EQ(-1, store.Reload(endless));
    EXPECT_FALSE(store.IsLoaded());
    EXPECT_EQ(kTooLarge, store.LoadError());
}

TEST(IniFileText, TextLongerThan64MiBIsNotParsed) {
    std::string text = "[s]\nk=v\n";
    // Pads the text with NULs to exactly the limit, which must still parse. The single byte added
    // further down takes it over.
    text.resize(IniFile::kMaxFileSize, '\0');
    IniFile whole;
    EXPECT_EQ(0, whole.ParseText(text.data(), text.size()));
    EXPECT_STREQ("v", whole.GetString("s", "k", nullptr, 0, nullptr));
    text += '\0';
    IniFile tooLong;
    EXPECT_EQ(-1, tooLong.ParseText(text.data(), text.size()));
    EXPECT_EQ(kTooLarge, tooLong.LoadError());
    EXPECT_EQ(nullptr, tooLong.FindSection("s"));
}

// LoadError tells a missing file from one that exists but cannot be read.
TEST_F(IniFileOnDisk, LoadErrorSaysWhyTheFileWasNotRead) {
#ifdef _WIN32
    const int fileMissing = ERROR_FILE_NOT_FOUND;
    const int folderMissing = ERROR_PATH_NOT_FOUND;
    const int folderAtThePath = ERROR_ACCESS_DENIED;  // refused at the open
#else
    const int fileMissing = ENOENT;
    const int folderMissing = ENOENT;
    const int folderAtThePath = EISDIR;  // the open succeeds, the first read fails
#endif
    // Puts a folder where a file is expected: the path exists but cannot be read as a file.
    fs::create_directories(folder / "folder.ini");
    const struct {
        const char* label;
        fs::path path;
        int error;
    } cases[] = {
        {"file missing", folder / "absent.ini", fileMissing},
        {"folder missing", folder / "absent" / "agent.ini", folderMissing},
        {"a folder at the path", folder / "folder.ini", folderAtThePath},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        IniFile store;
        EXPECT_EQ(-1, store.Reload(row.path.string().c_str()));
        EXPECT_FALSE(store.IsLoaded());
        EXPECT_EQ(row.error, store.LoadError());
    }

    // The same store fails first and then succeeds, so the last check shows that a successful load
    // clears the earlier error.
    IniFile store;
    ASSERT_EQ(-1, store.Reload((folder / "absent.ini").string().c_str()));
    ASSERT_EQ(0, store.Reload(Write("agent.ini", "[s]\nk=v\n").c_str()));
    EXPECT_EQ(0, store.LoadError());
}

#ifdef _WIN32
TEST_F(IniFileOnDisk, FileHeldWithoutSharingIsASharingViolation) {
    // Runs once with plain text and once with UTF-16, since the error must be the same whatever
    // the file holds.
    for (const std::string& bytes : {std::string("[s]\nk=v\n"), Utf16LittleEndianWithMark(u"[s]\nk=v\n")}) {
        const std::string file = Write("held.ini", bytes);
        // A share mode of 0 refuses every other open of the file for as long as this handle
        // exists.
        HANDLE held =
            CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, held);
        IniFile store;
        // The checks up to CloseHandle are not fatal on purpose: returning early would leave the
        // handle open and the file locked.
        EXPECT_EQ(-1, store.Reload(file.c_str()));
        EXPECT_FALSE(store.IsLoaded());
        EXPECT_EQ(ERROR_SHARING_VIOLATION, store.LoadError());
        CloseHandle(held);
        // The file has not changed since the failed attempt, yet it must be read now. A failure
        // must not be remembered as an up-to-date load of this path.
        EXPECT_EQ(0, store.Reload(file.c_str()));
        EXPECT_EQ(0, store.LoadError());
    }
}
#endif

}  // namespace
