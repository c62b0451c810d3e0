// Value changes in INI text: the exact bytes each edit gives, and that the read-only store
// reads the new values back from them.
#include "config/IniEditor.h"
#include "config/IniFile.h"
#include "tests/support/TextBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rallix_test::Utf16BigEndianWithMark;
using rallix_test::Utf16LittleEndianWithMark;

const std::string kSection = "VelmoraAntiUninstall";
// The order matters: keys that the section lacks are added in this order, so the expected texts
// have Enable before Passwd whenever both are new.
const std::vector<IniAssignment> kProtection = {{"Enable", "1"}, {"Passwd", "$pbkdf2-sha256$v"}};

// Makes line ends and NULs visible in failure messages, where a CR or NUL that differs could not
// be seen. A line feed is shown as an escape and also breaks the line, so the text keeps its
// layout.
std::string Printable(const std::string& text) {
    std::string shown;
    for (char c : text) {
        shown += c == '\r'   ? std::string("\\r")
                 : c == '\n' ? std::string("\\n\n")
                 : c == '\0' ? "\\0"
                             : std::string(1, c);
    }
    return shown;
}

// Sets kProtection in text, expects exactly expected, and has the store read the result back into
// store with those values.
void ExpectProtectionSet(const std::string& text, const std::string& expected, IniFile& store) {
    // A failing ASSERT leaves only this function, not the test that called it, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    std::string edited;
    ASSERT_EQ(0, AssignIniValues(text, kSection, kProtection, edited));
    // The whole text is compared, not just the values, since an edit must not disturb any other
    // byte.
    EXPECT_EQ(expected, edited) << "got:\n" << Printable(edited);
    // Data and size are passed because the text can hold NULs, and in UTF-16 nearly always does.
    ASSERT_EQ(0, store.ParseText(edited.data(), edited.size()));
    // The fallback of -1 cannot be mistaken for the expected 1, so a key the store fails to find
    // is reported.
    EXPECT_EQ(1, store.GetInt(kSection.c_str(), "Enable", -1));
    EXPECT_STREQ("$pbkdf2-sha256$v", store.GetString(kSection.c_str(), "Passwd", nullptr, 0, nullptr));
}

// A value is replaced where the store would read it: the first matching key, in any block of the
// section, in any letter case. Missing keys go after the section's last entry, or right after its
// header if it has none, and a missing section goes at the end of the text.
TEST(IniEditor, ReplacesTheValuesTheStoreReadsAndKeepsEveryOtherByte) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Held as arrays because a std::string built from the bare literal would stop at the NUL.
    // sizeof counts the terminating NUL, so the rows below take one less.
    const char nulInValue[] = "[VelmoraAntiUninstall]\nEnable=0\nPasswd=old\0hidden\n";
    const char nulInValueEdited[] = "[VelmoraAntiUninstall]\nEnable=1\nPasswd=$pbkdf2-sha256$v\0hidden\n";
    // New lines copy the first line end in the text and use CR LF where there is none. In the row
    // with blanks, one space after '=' is kept as syntax, but a tab there and blanks after the
    // value are replaced with it: "Enable=\t0 " becomes "Enable=1", and "Passwd= old  " keeps its
    // one space.
    const Case cases[] = {
        {"EmptyText", "", "[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=$pbkdf2-sha256$v\r\n"},
        {"OtherSectionsCommentsAndCrLf",
         "; agent configuration\r\n[Agent]\r\nEnable=7\r\nPasswd=other\r\n\r\n"
         "[VelmoraAntiUninstall]\r\n# protection\r\nEnable = 0\r\nPasswd = 0123456789abcdef0123456789abcdef\r\n"
         "Extra=keep\r\n\r\n[Log]\r\nlevel=3\r\n",
         "; agent configuration\r\n[Agent]\r\nEnable=7\r\nPasswd=other\r\n\r\n"
         "[VelmoraAntiUninstall]\r\n# protection\r\nEnable = 1\r\nPasswd = $pbkdf2-sha256$v\r\n"
         "Extra=keep\r\n\r\n[Log]\r\nlevel=3\r\n"},
        {"MissingKeysGoAfterTheSectionsLastEntry", "[VelmoraAntiUninstall]\nOther=1\n\n; about Log\n[Log]\nx=1\n",
         "[VelmoraAntiUninstall]\nOther=1\nEnable=1\nPasswd=$pbkdf2-sha256$v\n\n; about Log\n[Log]\nx=1\n"},
        {"MissingKeysOfAnEmptySectionGoAfterItsHeader", "[VelmoraAntiUninstall]\n;Passwd=old\n[Log]\n",
         "[VelmoraAntiUninstall]\nEnable=1\nPasswd=$pbkdf2-sha256$v\n;Passwd=old\n[Log]\n"},
        {"MissingSectionAfterALastLineWithoutLineEnd", "[Log]\r\nx=1",
         "[Log]\r\nx=1\r\n[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=$pbkdf2-sha256$v\r\n"},
        {"HeaderIsTheLastLineWithoutLineEnd", "[VelmoraAntiUninstall]",
         "[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=$pbkdf2-sha256$v\r\n"},
        // A line end right after the last ']' would make the store read the header as "Log]x".
        {"LastHeaderThatALineEndWouldRename", "[Log]x]",
         "[Log]x] \r\n[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=$pbkdf2-sha256$v\r\n"},
        {"SectionsHeaderThatALineEndWouldRename", "[VelmoraAntiUninstall]x]",
         "[VelmoraAntiUninstall]x] \r\nEnable=1\r\nPasswd=$pbkdf2-sha256$v\r\n"},
        {"ValueEndsTheTextWithoutLineEnd",
         "[VelmoraAntiUninstall]\nPasswd=", "[VelmoraAntiUninstall]\nPasswd=$pbkdf2-sha256$v\nEnable=1\n"},
        {"NewLinesFollowTheFirstLineEnd", "[Log]\nx=1\r\n",
         "[Log]\nx=1\r\n[VelmoraAntiUninstall]\nEnable=1\nPasswd=$pbkdf2-sha256$v\n"},
        {"FirstOfARepeatedKey", "[VelmoraAntiUninstall]\nEnable=0\nPasswd=a\nPasswd=b\nENABLE=0\n",
         "[VelmoraAntiUninstall]\nEnable=1\nPasswd=$pbkdf2-sha256$v\nPasswd=b\nENABLE=0\n"},
        {"KeyInARepeatedHeaderOfTheSection",
         "[VelmoraAntiUninstall]\nEnable=0\n[Log]\nPasswd=x\n[VELMORAANTIUNINSTALL]\nPasswd=old\n",
         "[VelmoraAntiUninstall]\nEnable=1\n[Log]\nPasswd=x\n[VELMORAANTIUNINSTALL]\nPasswd=$pbkdf2-sha256$v\n"},
        {"NamesInOtherLetterCase", "[velmoraantiuninstall]\nENABLE=0\npasswd=old\n",
         "[velmoraantiuninstall]\nENABLE=1\npasswd=$pbkdf2-sha256$v\n"},
        {"LinesBeforeTheFirstHeaderAreNotTheSections", "Enable=0\nPasswd=x\n[VelmoraAntiUninstall]\n",
         "Enable=0\nPasswd=x\n[VelmoraAntiUninstall]\nEnable=1\nPasswd=$pbkdf2-sha256$v\n"},
        {"BrokenHeaderEndsTheSection", "[VelmoraAntiUninstall]\nEnable=0\n[Broken\nPasswd=x\n",
         "[VelmoraAntiUninstall]\nEnable=1\nPasswd=$pbkdf2-sha256$v\n[Broken\nPasswd=x\n"},
        {"HeaderWithACommentAfterIt", "[VelmoraAntiUninstall] ; protection\nEnable=0\nPasswd=x\n",
         "[VelmoraAntiUninstall] ; protection\nEnable=1\nPasswd=$pbkdf2-sha256$v\n"},
        {"BlanksAroundKeyAndValue", "[VelmoraAntiUninstall]\n \tEnable=\t0 \nPasswd= old  \n",
         "[VelmoraAntiUninstall]\n \tEnable=1\nPasswd= $pbkdf2-sha256$v\n"},
        // One space before '=' belongs to the syntax; a second one makes another key.
        {"KeyWithTwoSpacesIsAnotherKey", "[VelmoraAntiUninstall]\nEnable=0\nPasswd  =  x\n",
         "[VelmoraAntiUninstall]\nEnable=1\nPasswd  =  x\nPasswd=$pbkdf2-sha256$v\n"},
        {"EmptyValues", "[VelmoraAntiUninstall]\r\nEnable=\r\nPasswd= \r\n",
         "[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd= $pbkdf2-sha256$v\r\n"},
        // The store reads a value that starts with a CR as empty and skips what follows the CR.
        {"EmptyValueBeforeSkippedText", "[VelmoraAntiUninstall]\nEnable=\r0\nPasswd= \rold\r\n",
         "[VelmoraAntiUninstall]\nEnable=1\nPasswd= $pbkdf2-sha256$v\r\n"},
        // The store reads a line only up to a NUL; what follows it stays as it was.
        {"NulInsideAValue", std::string(nulInValue, sizeof(nulInValue) - 1),
         std::string(nulInValueEdited, sizeof(nulInValueEdited) - 1)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A new store for each row, so that no value read from an earlier row can satisfy the
        // checks.
        IniFile store;
        ASSERT_NO_FATAL_FAILURE(ExpectProtectionSet(row.text, row.expected, store));
    }
}

// The store skips a UTF-8 mark and reads UTF-16 in either byte order; the editor used to see no
// section in such text, appended a second one that the store never reached, and the tool then
// refused to commit because the read-back differed.
TEST(IniEditor, EditsMarkedAndUtf16TextInItsOwnForm) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // The UTF-8 byte order mark. It has to stay the first thing in the text, even when the text is
    // nothing else.
    const std::string mark = "\xEF\xBB\xBF";
    // The expected texts use the encoding of the input, so the inserted lines must be written in
    // the same byte order and after the mark. A mark alone counts as empty text: the section is
    // added with CR LF.
    const Case cases[] = {
        {"Utf8MarkSectionPresent", mark + "[VelmoraAntiUninstall]\r\nEnable=0\r\nPasswd=old\r\n",
         mark + "[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=$pbkdf2-sha256$v\r\n"},
        {"Utf8MarkSectionMissing", mark + "[Log]\nx=1\n",
         mark + "[Log]\nx=1\n[VelmoraAntiUninstall]\nEnable=1\nPasswd=$pbkdf2-sha256$v\n"},
        {"Utf8MarkAlone", mark, mark + "[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=$pbkdf2-sha256$v\r\n"},
        {"Utf16LittleEndianSectionPresent",
         Utf16LittleEndianWithMark(u"[VelmoraAntiUninstall]\r\nEnable=0\r\nPasswd=old\r\n"),
         Utf16LittleEndianWithMark(u"[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=$pbkdf2-sha256$v\r\n")},
        {"Utf16BigEndianKeysMissing", Utf16BigEndianWithMark(u"[VelmoraAntiUninstall]\nOther=\u00e9t\u00e9\n[Log]\n"),
         Utf16BigEndianWithMark(
             u"[VelmoraAntiUninstall]\nOther=\u00e9t\u00e9\nEnable=1\nPasswd=$pbkdf2-sha256$v\n[Log]\n")},
        // Characters that the ANSI code page lacks stay as they were, in lines the edit leaves alone.
        {"Utf16OtherLinesKeepTheirUnits",
         Utf16LittleEndianWithMark(u"[\u65e5\u672c]\r\n\u540d=\U0001F600\r\n[VelmoraAntiUninstall]\r\nPasswd = x\r\n"),
         Utf16LittleEndianWithMark(u"[\u65e5\u672c]\r\n\u540d=\U0001F600\r\n[VelmoraAntiUninstall]\r\nPasswd = "
                                   u"$pbkdf2-sha256$v\r\nEnable=1\r\n")},
        {"Utf16MarkAlone", Utf16LittleEndianWithMark(u""),
         Utf16LittleEndianWithMark(u"[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=$pbkdf2-sha256$v\r\n")},
        // The store drops an odd last byte: the new lines go before it, on whole code units.
        {"Utf16OddLastByteStaysLast", Utf16LittleEndianWithMark(u"[Log]\r\n") + "!",
         Utf16LittleEndianWithMark(u"[Log]\r\n[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=$pbkdf2-sha256$v\r\n") +
             "!"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        IniFile store;
        ASSERT_NO_FATAL_FAILURE(ExpectProtectionSet(row.text, row.expected, store));
        // The sections read from the text before the edit must all be found in the store
        // afterwards. This catches an insertion that breaks a neighbouring header, which the two
        // protection values alone would not show.
        std::vector<IniReadSection> before;
        ASSERT_EQ(0, ReadIniSections(row.text, before));
        for (const IniReadSection& section : before) {
            EXPECT_NE(nullptr, store.FindSection(section.name.c_str())) << "lost section " << section.name;
        }
    }
}

TEST(IniEditor, EditingAgainChangesOnlyTheValues) {
    std::string once;
    ASSERT_EQ(0, AssignIniValues("[Log]\r\nx=1\r\n", kSection, kProtection, once));
    std::string twice;
    // Only Enable is named this time. Passwd must survive, and the section made by the first edit
    // must be reused, not added a second time.
    ASSERT_EQ(0, AssignIniValues(once, kSection, {{"Enable", "0"}}, twice));
    EXPECT_EQ("[Log]\r\nx=1\r\n[VelmoraAntiUninstall]\r\nEnable=0\r\nPasswd=$pbkdf2-sha256$v\r\n", twice);
}

// The editor's reading side against the store on the forms and line rules that it must mirror.
TEST(IniEditor, ReadsTheSectionsKeysAndValuesTheStoreReads) {
    // There is no expected column: the store's own reading of the same text is the expected
    // result, so the two readers cannot drift apart unnoticed.
    struct Case {
        const char* name;
        std::string text;
    };
    // Brings together a CR with no line feed after a header, a NUL inside a value, a NUL between
    // two closing brackets, and a value made of CRs.
    const char loneCrAndNul[] = "[A]\rk=1\r\nv=a\0b\n[B]\0]\nk=\r\r\n";
    const Case cases[] = {
        {"RepeatedHeadersAndKeys", "x=0\n[A]\nk = 1\nK=2\n[b]\nv=\n[a]\nk=3\nn=4\n[Broken\nlost=1\n"},
        {"EndOfFileMark", "[A]\r\nk=1\r\n\x1A[B]\r\nk=2\r\n"},
        {"LoneCrAndNul", std::string(loneCrAndNul, sizeof(loneCrAndNul) - 1)},
        {"Utf8Mark", "\xEF\xBB\xBF[A]\nk=\xC3\xA9\n"},
        {"Utf16LittleEndian", Utf16LittleEndianWithMark(u"[A]\r\nk=\u00e9\u65e5\r\n[\U0001F600]\nx=1")},
        {"Utf16BigEndianOddLastByte", Utf16BigEndianWithMark(u"[A]\nk=1\n") + "\x1A"},
        {"LongLineInPieces", "[A]\nk=" + std::string(70000, 'v') + "=w\n"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        IniFile store;
        ASSERT_EQ(0, store.ParseText(row.text.data(), row.text.size()));
        std::vector<IniReadSection> read;
        ASSERT_EQ(0, ReadIniSections(row.text, read));
        // Equal counts, together with the lookup of each section below, mean that neither side has
        // a section the other lacks. Repeated headers must be merged to pass.
        ASSERT_EQ(store.SectionCount(), read.size());
        for (const IniReadSection& section : read) {
            const IniSection* held = store.FindSection(section.name.c_str());
            ASSERT_NE(nullptr, held);
            // The lookup ignores letter case, so the exact spelling is compared separately: it
            // must be that of the header the store kept.
            EXPECT_STREQ(held->name, section.name.c_str());
            std::vector<std::string> keys;
            for (const IniReadEntry& entry : section.entries) {
                keys.push_back(entry.key);
                EXPECT_EQ(store.GetString(section.name.c_str(), entry.key.c_str(), nullptr, 0, nullptr), entry.value);
            }
            // Compares the whole key lists, so the order, the spelling kept for a repeated key,
            // and keys that only one side found all count.
            EXPECT_EQ(store.GetKeys(section.name.c_str()), keys);
        }
    }
}

// The store reads a line longer than its pieces as several lines. A value in the first piece
// cannot change its length without moving where the rest is cut; elsewhere such lines are kept.
TEST(IniEditor, LinesTheStoreReadsInPieces) {
    // Longer than one piece, so the store cuts this line in at least two.
    const std::string longValue(70000, 'x');
    std::string edited = "untouched";
    // The new password is far shorter than the 70000 characters it would replace, so text from
    // behind the cut would move into the first piece. The edit is refused as a whole, although
    // Enable alone could be set.
    EXPECT_EQ(-1, AssignIniValues("[VelmoraAntiUninstall]\nPasswd=" + longValue + "\nEnable=0\n", kSection, kProtection,
                                  edited));
    EXPECT_EQ("untouched", edited);

    const std::string longComment = ";" + longValue + "\n";
    // Here the long line is only a comment that the edit does not touch, so it is kept and the
    // keys after it can be changed. The old value ends the text, so a line end is added before
    // Enable, copied from the first one in the text.
    ASSERT_EQ(0,
              AssignIniValues("[VelmoraAntiUninstall]\n" + longComment + "Passwd=old", kSection, kProtection, edited));
    EXPECT_EQ("[VelmoraAntiUninstall]\n" + longComment + "Passwd=$pbkdf2-sha256$v\nEnable=1\n", edited);
}

// A removal takes every line of the key out of the section, with its line end, so that the store
// finds the key no more; everything else stays byte for byte.
TEST(IniEditor, RemovesEveryLineOfAKeyInItsSection) {
    // Each row brings its own assignments, since some mix a removal with a value that is set or a
    // key that is added.
    struct Case {
        const char* name;
        std::string text;
        std::vector<IniAssignment> assignments;
        std::string expected;
    };
    // A removal is passed in the same list as the values to set, so one call can do both.
    const IniAssignment removeKey = IniRemoval("UnlockKey");
    const std::string mark = "\xEF\xBB\xBF";
    // Setting a value changes only the first line of a key, but a removal must take them all: if
    // one stayed in a later block of the section, the store would find that one instead. The same
    // key under [Log] is kept. Removing something that is not there succeeds and changes nothing,
    // and it does not add the section either.
    const Case cases[] = {
        {"EveryBlockOfTheSection",
         "[VelmoraAntiUninstall]\nEnable=1\nUnlockKey=a\nPasswd=p\n[Log]\nUnlockKey=kept\n[velmoraantiuninstall]\n"
         "unlockkey = b\n",
         {removeKey},
         "[VelmoraAntiUninstall]\nEnable=1\nPasswd=p\n[Log]\nUnlockKey=kept\n[velmoraantiuninstall]\n"},
        {"KeyThatIsNotThere",
         "[VelmoraAntiUninstall]\r\nEnable=1\r\n",
         {removeKey},
         "[VelmoraAntiUninstall]\r\nEnable=1\r\n"},
        {"SectionThatIsNotThereIsNotAdded", "[Log]\nUnlockKey=kept\n", {removeKey}, "[Log]\nUnlockKey=kept\n"},
        {"LastLineWithoutLineEnd",
         "[VelmoraAntiUninstall]\r\nEnable=1\r\nUnlockKey=a",
         {removeKey},
         "[VelmoraAntiUninstall]\r\nEnable=1\r\n"},
        {"BesideAValueThatIsSet",
         "[VelmoraAntiUninstall]\nEnable=0\nUnlockKey=a\n",
         {{"Enable", "1"}, removeKey},
         "[VelmoraAntiUninstall]\nEnable=1\n"},
        // A key that is added goes after the last entry that stays.
        {"BesideAKeyThatIsAdded",
         "[VelmoraAntiUninstall]\nEnable=1\nUnlockKey=a\n; end\n[Log]\n",
         {{"Passwd", "p"}, removeKey},
         "[VelmoraAntiUninstall]\nEnable=1\nPasswd=p\n; end\n[Log]\n"},
        {"Utf8Mark",
         mark + "[VelmoraAntiUninstall]\r\nUnlockKey=a\r\nEnable=1\r\n",
         {removeKey},
         mark + "[VelmoraAntiUninstall]\r\nEnable=1\r\n"},
        {"Utf16LittleEndian",
         Utf16LittleEndianWithMark(u"[VelmoraAntiUninstall]\r\nUnlockKey=a\r\nEnable=1\r\n"),
         {removeKey},
         Utf16LittleEndianWithMark(u"[VelmoraAntiUninstall]\r\nEnable=1\r\n")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::string edited;
        ASSERT_EQ(0, AssignIniValues(row.text, kSection, row.assignments, edited));
        EXPECT_EQ(row.expected, edited) << "got:\n" << Printable(edited);
        IniFile store;
        ASSERT_EQ(0, store.ParseText(edited.data(), edited.size()));
        const IniSection* section = store.FindSection(kSection.c_str());
        // The section is legitimately absent in the row that has only [Log], so null is accepted
        // and is tested before FindKey is given the section.
        EXPECT_TRUE(section == nullptr || store.FindKey(section, "UnlockKey") == nullptr);
    }

    // A piece of a line the store reads in pieces cannot go alone.
    std::string edited = "untouched";
    // The key's line is itself longer than a piece, so removing what the store sees as the key
    // would leave the rest behind.
    EXPECT_EQ(-1, AssignIniValues("[VelmoraAntiUninstall]\nUnlockKey=" + std::string(70000, 'k') + "\n", kSection,
                                  {removeKey}, edited));
    // "x=" and 65532 letters make 65534 characters, so the cut falls exactly before "UnlockKey=a"
    // and the store reads that as a line of its own. Taking it out would change a line that began
    // elsewhere, so the edit is refused.
    EXPECT_EQ(-1, AssignIniValues("[VelmoraAntiUninstall]\nx=" + std::string(65532, 'k') + "UnlockKey=a\n", kSection,
                                  {removeKey}, edited));
    // Setting and removing one key in the same call contradict each other, so the call is refused
    // even though the text has no such key.
    EXPECT_EQ(-1, AssignIniValues("[VelmoraAntiUninstall]\n", kSection, {{"UnlockKey", "a"}, removeKey}, edited));
    // The three refused calls share this string, so one check shows that none of them wrote to the
    // output.
    EXPECT_EQ("untouched", edited);
}

TEST(IniEditor, RefusesWhatTheStoreWouldNotReadBack) {
    struct Case {
        const char* name;
        std::string section;
        IniAssignment assignment;
    };
    // Each row would read back as something else. A line end in a value would start a second
    // entry, here "Enable=0", which would be a setting of its own. One space after '=' is syntax,
    // so " a" would come back as "a". Blanks before a key are skipped, an '=' inside it would end
    // it early, and a leading '[' or ';' would turn the line into a header or a comment.
    const Case cases[] = {
        {"ValueWithLineEnd", kSection, {"Passwd", "a\r\nEnable=0"}},
        {"ValueWithNul", kSection, {"Passwd", std::string("a\0b", 3)}},
        {"ValueStartingWithSpace", kSection, {"Passwd", " a"}},
        {"EmptyKey", kSection, {"", "1"}},
        {"KeyWithEquals", kSection, {"a=b", "1"}},
        {"KeyStartingWithBlank", kSection, {" Enable", "1"}},
        {"KeyEndingWithBlank", kSection, {"Enable\t", "1"}},
        {"KeyLookingLikeAHeader", kSection, {"[Enable", "1"}},
        {"KeyLookingLikeAComment", kSection, {";Enable", "1"}},
        {"SectionWithBracket", "a]b", {"Enable", "1"}},
        {"SectionWithLineEnd", "a\nb", {"Enable", "1"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::string edited = "untouched";
        // The text is well formed and has the section with Enable in it, so a refusal can only
        // come from the section name, key or value passed in.
        EXPECT_EQ(-1, AssignIniValues("[VelmoraAntiUninstall]\nEnable=0\n", row.section, {row.assignment}, edited));
        // A caller that passes its current text as the output still has it after a refusal, since
        // nothing is written unless the edit succeeds.
        EXPECT_EQ("untouched", edited);
    }
}

}  // namespace
