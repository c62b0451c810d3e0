// rallix-provision status in each state an administrator meets: the exit code that says whether
// the computer is protected, the JSON object for scripts (also handed to a Python checker), the
// text for people, and each oddity, one row each.
#include "checks/PasswdDigest.h"
#include "tests/support/AgentRegistry.h"
#include "tests/tools/ProvisionScene.h"

#include <windows.h>
#include <shlobj.h>

#include <json/json.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace rallix_test;

namespace {

// The P-256 base point as an UnlockKey value: a point CNG imports, so codes are accepted.
constexpr char kUsableUnlockKey[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEaxfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpZP40Li/hp/m47n60p8D54WK84zV2sx"
    "XsLLtkBoN79R9Q==";

// Puts the computer into a chosen state, runs status on it and compares what comes back: exit
// code, text and parsed JSON. The two large tests are tables whose rows share one scene, so a row
// starts with SetUp, then arranges its state, then runs status once for people and once through
// StatusJson. Setting the password comes before damaging or deleting anything, because that step
// leaves both a configuration and an archive behind. The fixture's helpers spoil one or the other,
// and the shorter tests cover a state that cannot be read and the wording of messages.
void WriteConfiguration(const std::string& bytes) { ASSERT_TRUE(WriteFileBytes(ConfigurationFile(), bytes)); }

// status --json with its exit code; its standard output alone, parsed.
struct JsonStatus {
    DWORD exitCode = 0;
    std::string text;
    Json::Value value;
    bool parsed = false;
};

// Never fails by itself: a broken answer comes back with parsed false and the raw text kept, so
// the caller can assert and print it. Standard error stays apart because one message mixed into
// the output would spoil the parse.
JsonStatus StatusJson() {
    const ToolRun run = RunProvision({L"status", L"--json"}, "", ErrorStream::kApart);
    JsonStatus status;
    status.exitCode = run.exitCode;
    status.text = run.output;
    Json::CharReaderBuilder builder;
    // newCharReader hands over a raw pointer that the caller owns; the unique_ptr frees it.
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    status.parsed = reader->parse(run.output.data(), run.output.data() + run.output.size(), &status.value, &errors);
    return status;
}

// A set, so two oddities of one kind count once and their order does not matter. A missing
// "oddities" member reads as null and gives an empty set.
std::set<std::string> OddityKinds(const Json::Value& status) {
    std::set<std::string> kinds;
    for (const Json::Value& oddity : status["oddities"]) kinds.insert(oddity["kind"].asString());
    return kinds;
}

class StatusTest : public ToolSceneTest {
protected:
    // Leaves the archive alone, so alone it gives the restorable state; with DamageTheArchive
    // after it, nothing is left to restore from.
    void LoseTheConfiguration() { RemoveTree(AgentTempFolder() + L"\\zu"); }
    // Overwrites the archive under both paths with two bytes, too few for a 7z header. The files
    // still exist, so status has to say "cannot be restored" and not "missing".
    void DamageTheArchive() {
        ASSERT_TRUE(WriteFileBytes(LongPath(ResolvedConfigArchiveFolder() + L"vlmconf.conf"), "7z"));
        ASSERT_TRUE(WriteFileBytes(LongPath(ConfigArchivePath()), "7z"));
    }
    // The configuration given, written by the tool so that the archive holds it too: enable
    // rewrites it whole, every byte kept.
    void WriteWithArchive(const std::string& bytes, const std::string& password) {
        WriteConfiguration(bytes);
        const ToolRun run = RunProvision({L"enable"}, password + "\n");
        // A fatal assertion in a helper or in a row's lambda leaves only that function; the test
        // calling it goes on to its own checks.
        ASSERT_EQ(0u, run.exitCode) << run.output;
    }
};

// Every state of the exit-code table: the code, the JSON's main fields, the text's lines. With
// RALLIX_STATUS_JSON_FOLDER set, each row's JSON goes there as <row>.json for the Python checker.
TEST_F(StatusTest, EveryStateOfTheExitCodeTable) {
    // Declared ahead of the table because a row's lambda captures it by reference and runs later,
    // in the loop.
    const std::string legacy = PasswdDigest("right", PasswdSalt);
    const struct {
        const char* state;
        std::function<void()> arrange;
        // In these rows 0 means protected with an archive up to date, 3 means protection is off,
        // and 4 means the configuration or its archive needs attention. The reason is separate:
        // ArchiveMissing keeps "password-set" but still exits with 4.
        DWORD exitCode;
        const char* reason;
        // Parts of the text, not whole lines: "accepted, fleet key " stops just before the value
        // that depends on the key.
        std::vector<std::string> lines;
    } cases[] = {
        {"Fresh",
         [] {},
         3,
         "no-configuration",
         {"Protection:    off: there is no configuration and no archive", "Archive state: missing"}},
        {"Protected",
         [] { ProtectWith("right"); },
         0,
         "password-set",
         {"Protection:    on: uninstalling asks for the password", "Verifier:      pbkdf2-sha256, 1000 rounds",
          "Archive state: up to date", "Unlock codes:  not accepted: no UnlockKey is stored"}},
        {"ProtectedWithUnlockKey",
         [&] {
             // Starts from Enable=0 so that enable has something to change. The password must
             // match the digest in Passwd, and the expected "legacy salted MD5" shows that
             // enabling leaves the old verifier form as it is.
             WriteWithArchive("[VelmoraAntiUninstall]\r\nEnable=0\r\nPasswd=" + legacy +
                                  "\r\nUnlockKey=" + kUsableUnlockKey + "\r\n",
                              "right");
         },
         0,
         "password-set",
         {"Unlock codes:  accepted, fleet key ", "Verifier:      legacy salted MD5"}},
        {"Disabled",
         [] {
             ProtectWith("right");
             ASSERT_EQ(0u, RunProvision({L"disable"}, "right\n").exitCode);
         },
         3,
         "enable-is-0",
         {"Protection:    off: Enable is 0 (the password stays set)", "Archive state: up to date"}},
        {"EnabledWithoutPassword",
         [] { ASSERT_EQ(0u, RunProvision({L"enable"}).exitCode); },
         3,
         "no-password",
         {"Protection:    off: Enable is set, but no password is set"}},
        {"ArchiveOutOfDate",
         [] {
             // The added line is only a comment and changes no setting, yet the archive counts as
             // out of date: a difference in the file's content is enough.
             ProtectWith("right");
             WriteConfiguration(ReadConfiguration() + "; a note\r\n");
         },
         4,
         "password-set",
         {"Archive state: out of date"}},
        {"ArchiveMissing",
         [] {
             ProtectWith("right");
             RemoveConfigArchiveFolders();
         },
         4,
         "password-set",
         {"Archive state: missing", "Odd:           the archive is missing"}},
        {"ConfigurationUnreadable",
         [] {
             ProtectWith("right");
             // A modification time that reads as 0 makes the store refuse the file.
             velmoralib::UniqueHandle file(CreateFileW(ConfigurationFile().c_str(), FILE_WRITE_ATTRIBUTES,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                                       nullptr));
             // The right to write attributes is enough for SetFileTime, and the content stays
             // untouched. The handle closes when the lambda ends, before status opens the file.
             ASSERT_TRUE(file.IsValid());
             ULARGE_INTEGER unixEpoch;
             // FILETIME counts steps of 100 ns from 1601. From there to 1970 are 11644473600
             // seconds, times 10000000 steps gives this number, so converted to Unix time it is
             // exactly 0.
             unixEpoch.QuadPart = 116444736000000000ull;  // 1970-01-01 00:00:00 UTC
             const FILETIME epoch = {unixEpoch.LowPart, unixEpoch.HighPart};
             // The null pointers leave the creation and access times as they are.
             ASSERT_TRUE(SetFileTime(file.Get(), nullptr, nullptr, &epoch));
         },
         4,
         "configuration-unreadable",
         {"rallix.dll cannot load the configuration", "Archive state: out of date"}},
        {"ConfigurationMissing",
         [this] {
             ProtectWith("right");
             LoseTheConfiguration();
         },
         4,
         "configuration-missing",
         {"Protection:    as the archive holds it", "Archive state: restorable"}},
        {"ConfigurationLost",
         [this] {
             // The order matters: the password creates both files, then the configuration goes,
             // then the archive is spoiled. Without the last step this would be the
             // ConfigurationMissing row.
             ProtectWith("right");
             LoseTheConfiguration();
             DamageTheArchive();
         },
         4,
         "configuration-lost",
         {"accepts none", "Archive state: cannot be restored"}},
    };
    wchar_t folder[MAX_PATH] = {};
    // An unset variable gives 0, and then no JSON is exported.
    const bool keep = GetEnvironmentVariableW(L"RALLIX_STATUS_JSON_FOLDER", folder, MAX_PATH) != 0;
    if (keep) {
        // Creates missing parent folders too. A folder left by an earlier run is fine, so
        // ERROR_ALREADY_EXISTS counts as success.
        const int made = SHCreateDirectoryExW(nullptr, folder, nullptr);
        ASSERT_TRUE(made == ERROR_SUCCESS || made == ERROR_ALREADY_EXISTS) << made;
    }
    for (const auto& row : cases) {
        SCOPED_TRACE(row.state);
        // The framework calls SetUp once for the test, not for each row. Calling it here removes
        // the previous row's configuration and archive and puts 7z.exe and AppHome back.
        SetUp();
        row.arrange();
        // Read after arranging, so it is the verifier this row really stored; it serves below as a
        // secret that must not appear.
        const std::string passwd = StoredPasswd();
        const ToolRun text = RunProvision({L"status"});
        EXPECT_EQ(row.exitCode, text.exitCode) << text.output;
        EXPECT_FALSE(Contains(text.output, "unknown")) << text.output;
        for (const std::string& line : row.lines) {
            EXPECT_TRUE(Contains(text.output, line)) << "missing \"" << line << "\" in:\n" << text.output;
        }
        // The state is not arranged again, so both forms of status must judge the same state
        // alike.
        const JsonStatus json = StatusJson();
        EXPECT_EQ(row.exitCode, json.exitCode);
        ASSERT_TRUE(json.parsed) << json.text;
        // Exactly one line feed: compact JSON with its line end gives 1, indented JSON gives more,
        // and a missing line end gives 0.
        EXPECT_EQ(1, std::count(json.text.begin(), json.text.end(), '\n')) << "one line: " << json.text;
        EXPECT_EQ(row.reason, json.value["protection"]["reason"].asString()) << json.text;
        EXPECT_EQ(static_cast<int>(row.exitCode), json.value["exitCode"].asInt());
        for (const std::string& secret : {std::string("right"), passwd}) {
            // A row without a stored password has an empty verifier, and an empty string is found
            // in any text, so the check below would fail for no reason.
            if (secret.empty()) continue;
            EXPECT_FALSE(Contains(json.text, secret)) << json.text;
            EXPECT_FALSE(Contains(text.output, secret)) << text.output;
        }
        if (keep) {
            EXPECT_TRUE(WriteFileBytes(std::wstring(folder) + L"\\" + Widen(row.state) + L".json", json.text));
        }
    }
}

TEST_F(StatusTest, AStateThatCannotBeReadIsAnError) {
    // A folder with the configuration's name exists but cannot be read as a file, which differs
    // from a missing configuration: the expected exit code is 1, not 3 or 4.
    ASSERT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, ConfigurationFile().c_str(), nullptr))
        << "a folder where the configuration belongs";
    for (const std::vector<std::wstring>& arguments :
         {std::vector<std::wstring>{L"status"}, std::vector<std::wstring>{L"status", L"--json"}}) {
        const ToolRun run = RunProvision(arguments, "", ErrorStream::kApart);
        EXPECT_EQ(1u, run.exitCode) << run.output << run.error;
        EXPECT_EQ("", run.output) << "no state is told that could not be read";
        EXPECT_TRUE(Contains(run.error, "cannot read")) << run.error;
    }
}

// Each oddity, one row each, the configuration written by hand: its kind in the JSON (and the
// line it is on), its sentence in the text. A name differing from the section's only in case is the same section to the store, so
// it is no oddity.
TEST_F(StatusTest, EachOddStateIsNamed) {
    const std::string digest = PasswdDigest("right", PasswdSalt);
    const std::string section = "[VelmoraAntiUninstall]\r\n";
    const std::string keys = "Enable=1\r\nPasswd=" + digest + "\r\n";
    const struct {
        const char* state;
        std::string configuration;  // "" keeps the tool's own
        std::function<void()> arrange;
        const char* kind;  // null: no oddity
        // 0 means that the JSON must give no line for this oddity; real lines count from 1.
        unsigned line;
        const char* text;
    } cases[] = {
        {"EnableYes", section + "Enable=yes\r\nPasswd=" + digest + "\r\n", [] {}, "enable-not-a-number", 0,
         "Enable is not a number and reads as 0"},
        {"EnableWithUnit", section + "Enable=1x\r\nPasswd=" + digest + "\r\n", [] {}, "enable-not-a-number", 0,
         "reads as 1"},
        {"SectionOneLetterShort", "[VelmoraAntiUninstal]\r\n" + keys, [] {}, "section-name-close", 1,
         "a section named nearly"},
        {"SectionLettersSwapped", "; agent\r\n[VelmoraAntiUnisntall]\r\n" + keys, [] {}, "section-name-close", 2,
         "a section named nearly"},
        {"SectionWithBlanks", "[ VelmoraAntiUninstall ]\r\n" + keys, [] {}, "section-name-close", 1,
         "a section named nearly"},
        {"SectionInOtherCase", "[velmoraANTIuninstall]\r\n" + keys, [] {}, nullptr, 0, ""},
        {"HeaderWithoutBracket", "[VelmoraAntiUninstall\r\n" + keys, [] {}, "line-not-a-key", 1,
         "a section header without ']'"},
        {"LineWithoutEquals", section + keys + "Extra\r\n", [] {}, "line-not-a-key", 4, "has no '='"},
        {"LineStartingWithEquals", section + "=1\r\n" + keys, [] {}, "line-not-a-key", 2, "has no '='"},
        {"BlanksAfterVerifier", section + "Enable=1\r\nPasswd=" + digest + "  \r\n", [] {}, "blanks-after-verifier", 0,
         "without them it would be a usable verifier"},
        {"MalformedUnlockKey", section + keys + "UnlockKey=AAAA\r\n", [] {}, "unlock-key-malformed", 0,
         "UnlockKey is stored but malformed"},
        {"AppHomeRelative", "",
         [] {
             AgentKey key;
             // Replaces the absolute path SetUp wrote; the next row's SetUp writes it again.
             ASSERT_EQ(ERROR_SUCCESS, key.WriteString(L"AppHome", L"rallix-test\\agent"));
         },
         "apphome-not-used", 0, "AppHome is not a fully qualified local path"},
        {"AppHomeWithout7z", "", [] { ASSERT_TRUE(DeleteFileW((std::wstring(kInstallFolder) + L"7z.exe").c_str())); },
         "apphome-not-used", 0, "which holds no 7z.exe"},
        {"ArchiveDamaged", "", [this] { DamageTheArchive(); }, "archive", 0, "the archive is cannot be restored"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.state);
        SetUp();
        // Comes before the handwritten configuration so that an archive exists; that archive is
        // then out of date, which is an oddity of its own beside the row's.
        ProtectWith("right");
        if (!row.configuration.empty()) WriteConfiguration(row.configuration);
        // Runs last, so that it changes the state ProtectWith left and is not undone by it.
        row.arrange();
        const JsonStatus json = StatusJson();
        ASSERT_TRUE(json.parsed) << json.text;
        const std::set<std::string> kinds = OddityKinds(json.value);
        const ToolRun text = RunProvision({L"status"});
        if (row.kind == nullptr) {
            // Written by hand, so the archive is out of date, and nothing else is odd.
            EXPECT_EQ(std::set<std::string>{"archive"}, kinds) << json.text;
            EXPECT_EQ(4u, json.exitCode);
            continue;
        }
        // Asks only that the kind is present, since handwritten rows also report the archive.
        EXPECT_EQ(1u, kinds.count(row.kind)) << json.text;
        for (const Json::Value& oddity : json.value["oddities"]) {
            if (oddity["kind"].asString() != row.kind) continue;
            EXPECT_EQ(row.line == 0, oddity["line"].isNull()) << json.text;
            if (row.line != 0) EXPECT_EQ(row.line, oddity["line"].asUInt()) << json.text;
        }
        EXPECT_TRUE(Contains(text.output, std::string("Odd:           "))) << text.output;
        EXPECT_TRUE(Contains(text.output, row.text)) << text.output;
        EXPECT_FALSE(Contains(json.text, digest)) << json.text;
    }
}

// Messages that once said what was not so.
TEST_F(StatusTest, MessagesMatchTheState) {
    // SetUp left no configuration, so there is no password to ask for and no input is given.
    const ToolRun disabled = RunProvision({L"disable"});
    ASSERT_EQ(0u, disabled.exitCode) << disabled.output;
    EXPECT_TRUE(Contains(disabled.output, "Protection is off.")) << disabled.output;
    EXPECT_FALSE(Contains(disabled.output, "stays set")) << "no password is set: " << disabled.output;
    const ToolRun help = RunProvision({L"--help"});
    EXPECT_FALSE(Contains(help.output,
                          "disable                               turns protection off; the password "
                          "stays set"))
        << help.output;
}

}  // namespace
