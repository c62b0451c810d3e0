// Value changes in INI text: the exact bytes each edit gives, and that the read-only store
// reads the new values back from them.
#include "config/IniEditor.h"
#include "config/IniFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kSection = "VelmoraAntiUninstall";
const std::vector<IniAssignment> kProtection = {{"Enable", "1"}, {"Passwd", "$pbkdf2-sha256$v"}};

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

TEST(IniEditor, ReplacesTheValuesTheStoreReadsAndKeepsEveryOtherByte) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const char nulInValue[] = "[VelmoraAntiUninstall]\nEnable=0\nPasswd=old\0hidden\n";
    const char nulInValueEdited[] = "[VelmoraAntiUninstall]\nEnable=1\nPasswd=$pbkdf2-sha256$v\0hidden\n";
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
        // The store reads a line only up to a NUL; what follows it stays as it was.
        {"NulInsideAValue", std::string(nulInValue, sizeof(nulInValue) - 1),
         std::string(nulInValueEdited, sizeof(nulInValueEdited) - 1)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::string edited;
        ASSERT_EQ(0, AssignIniValues(row.text, kSection, kProtection, edited));
        EXPECT_EQ(row.expected, edited) << "got:\n" << Printable(edited);

        IniFile store;
        ASSERT_EQ(0, store.ParseText(edited.data(), edited.size()));
        EXPECT_EQ(1, store.GetInt(kSection.c_str(), "Enable", -1));
        EXPECT_STREQ("$pbkdf2-sha256$v", store.GetString(kSection.c_str(), "Passwd", nullptr, 0, nullptr));
    }
}

TEST(IniEditor, EditingAgainChangesOnlyTheValues) {
    std::string once;
    ASSERT_EQ(0, AssignIniValues("[Log]\r\nx=1\r\n", kSection, kProtection, once));
    std::string twice;
    ASSERT_EQ(0, AssignIniValues(once, kSection, {{"Enable", "0"}}, twice));
    EXPECT_EQ("[Log]\r\nx=1\r\n[VelmoraAntiUninstall]\r\nEnable=0\r\nPasswd=$pbkdf2-sha256$v\r\n", twice);
}

TEST(IniEditor, RefusesWhatTheStoreWouldNotReadBack) {
    struct Case {
        const char* name;
        std::string section;
        IniAssignment assignment;
    };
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
        EXPECT_EQ(-1, AssignIniValues("[VelmoraAntiUninstall]\nEnable=0\n", row.section, {row.assignment}, edited));
        EXPECT_EQ("untouched", edited);
    }
}

}  // namespace
