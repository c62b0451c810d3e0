// rallix-provision's unlock commands end to end against the real rallix.dll, 7-Zip and the host:
// a stored fleet key lets the host accept a fresh code for this computer and refuse one for
// another name; a malformed key is refused unwritten; clear and a restore do what they say.
// The keys openssl made come from the unlock_command_keys fixture (unlock-command-keys.sh).
#include "checks/UnlockCodeVerifier.h"
#include "config/IniFile.h"
#include "tests/support/RallixDll.h"
#include "tests/support/RecoveryScene.h"
#include "tests/support/RestrictedToken.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"
#include "tests/tools/ToolTestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace rallix_test;

namespace {

// Runs the built rallix-provision and rallix-host as child processes and holds what they print and
// store against what the DLL answers when asked directly. A scene is first protected with the
// password, then a public key is stored with that password on standard input, and then codes
// signed with the matching private key file are tried through the host and through dll_.check. The
// configuration and its archive on disk are the state that these steps share, so their order
// matters. Refusals are proved by comparing the bytes of both files before and after.
constexpr char kPassword[] = "right";

std::wstring Tool(const wchar_t* name) { return TestExecutableFolder() + name + L".exe"; }

std::wstring ConfigurationFile() { return Widen(AgentConfigurationPath().c_str()); }

std::wstring FixtureFile(const char* name) { return Widen(RALLIX_UNLOCK_COMMAND_KEYS) + L"\\" + Widen(name); }

// Counts lines from 0 and returns them without the line break. For "a\nb" and index 1 the break is
// found at 1, start becomes 2 and the result is "b". Too high an index gives an empty string. On a
// last line without a break the length wraps to a huge count, which substr cuts to the end of the
// text.
std::string Line(const std::string& text, size_t index) {
    size_t start = 0;
    for (size_t i = 0; i < index && start != std::string::npos; ++i) {
        start = text.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return std::string();
    return text.substr(start, text.find('\n', start) - start);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Parses the bytes on disk instead of asking the tool, so an expectation does not rest on the
// tool's own report.
std::string StoredUnlockKey() {
    const std::string bytes = ReadWholeFile(ConfigurationFile());
    IniFile store;
    store.ParseText(bytes.data(), bytes.size());
    return store.GetString("VelmoraAntiUninstall", "UnlockKey", nullptr, 0, nullptr);
}

std::wstring ThisComputer() {
    std::wstring name;
    // EXPECT, since ASSERT cannot be used in a function that returns a value; after a failure the
    // test goes on with whatever name holds.
    EXPECT_EQ(0u, ReadThisComputerUnlockName(name));
    return name;
}

// Cuts each wide character down to one char, so it is right for ASCII names only.
std::string Narrow(const std::wstring& ascii) { return std::string(ascii.begin(), ascii.end()); }

class UnlockToolTest : public ToolSceneTest {
protected:
    static ToolRun Provision(const std::vector<std::wstring>& arguments, const std::string& input = std::string(),
                             HANDLE token = nullptr) {
        // The streams are kept apart so that the first line of output is the key or the code,
        // whatever is said on standard error.
        return RunProgram(Tool(L"rallix-provision"), arguments, input, token, ErrorStream::kApart);
    }
    void Protect() {
        // Entered twice, as the new password and its repetition. A failed ASSERT below leaves this
        // helper only, not the test that called it.
        const std::string twice = std::string(kPassword) + "\n" + kPassword + "\n";
        const ToolRun run = Provision({L"set-password", L"--rounds", L"1000"}, twice);
        ASSERT_EQ(0u, run.exitCode) << run.output << run.error;
    }
    void StoreKey(const std::string& value) {
        const ToolRun run = Provision({L"unlock-key", L"set", Widen(value.c_str())}, std::string(kPassword) + "\n");
        ASSERT_EQ(0u, run.exitCode) << run.output << run.error;
        // Compared in full, so value must carry no line break, not even one from the end of a
        // fixture file.
        ASSERT_EQ(value, StoredUnlockKey());
        EXPECT_TRUE(Contains(run.output, "Codes for this computer are made for: " + Narrow(ThisComputer())))
            << run.output;
    }
    // The code's first line; none without administrator rights needed.
    static std::string Code(const std::wstring& key, const std::wstring& host, HANDLE token = nullptr) {
        // Signing reads no password, hence the empty input. A failed run is reported but still
        // returns its first line, which may be empty.
        const ToolRun run = Provision({L"unlock-code", L"--key", key, L"--host", host, L"--valid", L"2h"}, "", token);
        EXPECT_EQ(0u, run.exitCode) << run.output << run.error;
        return Line(run.output, 0);
    }
    static ToolRun Uninstall(const std::string& typed) {
        // The same answer three times, so that a prompt repeated after a refusal gets it again
        // instead of the end of the input.
        return RunProgram(Tool(L"rallix-host"), {L"check"}, typed + "\n" + typed + "\n" + typed + "\n");
    }
};

// A key from each maker: the tool's own (made and used without administrator rights) and
// openssl genpkey's; the host shows the name to read out and takes what was made for it.
TEST_F(UnlockToolTest, AStoredKeyOpensThisComputerWithAFreshCodeAndNoOther) {
    TokenWithoutAdministrators user(TokenPrimary);
    ASSERT_NE(nullptr, user.Get());
    const std::wstring madeKey = ToolScratchFolder() + L"\\fleet.pem";
    const struct {
        const char* maker;
        std::wstring key;
        // A function and not a string, so that the key is made inside the loop, after SetUp and
        // Protect have run for its row.
        std::function<std::string()> value;
    } cases[] = {
        {"unlock-key new", madeKey,
         [&] {
             const ToolRun made = Provision({L"unlock-key", L"new", L"--out", madeKey}, "", user.Get());
             EXPECT_EQ(0u, made.exitCode) << made.output << made.error;
             return Line(made.output, 0);
         }},
        {"openssl genpkey", FixtureFile("openssl.pem"),
         [] { return ReadWholeFile(FixtureFile("openssl-unlock-key.txt")); }},
    };
    const std::wstring name = ThisComputer();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.maker);
        // The framework has already called this once before the body; calling it for each row
        // keeps the key stored by one row out of the next.
        SetUp();
        Protect();
        // Must come before Code: for the first row, value() is what writes the key file that Code
        // then signs with.
        StoreKey(row.value());
        const std::string code = Code(row.key, name, user.Get());
        ASSERT_FALSE(code.empty());

        const ToolRun opened = Uninstall(code);
        EXPECT_EQ(0u, opened.exitCode) << opened.output;
        EXPECT_TRUE(Contains(opened.output, "This computer: " + Narrow(name))) << opened.output;
        // The host has already accepted this code, so these two lines also show that using a code
        // neither switches the protection off nor spends the code.
        EXPECT_EQ(1, dll_.need());
        EXPECT_EQ(1, dll_.check(code.c_str()));

        // Same key and same length of validity, so the added X in the name is the only reason left
        // for the refusal.
        const ToolRun refused = Uninstall(Code(row.key, name + L"X"));
        EXPECT_EQ(2u, refused.exitCode) << refused.output;
        EXPECT_EQ(1, dll_.check(kPassword)) << "the password works beside the key";
    }
}

TEST_F(UnlockToolTest, RecoveryBringsTheKeyBackAndClearRemovesIt) {
    Protect();
    const std::string value = ReadWholeFile(FixtureFile("openssl-unlock-key.txt"));
    StoreKey(value);
    // Signed once and tried three times below: accepted after the restore, refused after clear and
    // after the second restore. It is valid for two hours, so the refusals come from the missing
    // key and not from its age.
    const std::string code = Code(FixtureFile("openssl.pem"), ThisComputer());

    RemoveTree(AgentTempFolder() + L"\\zu");
    ASSERT_FALSE(FileExists(ConfigurationFile()));
    // This call is what brings the file back, so it has to come before the stored key is read.
    EXPECT_EQ(1, dll_.need()) << "restored from the archive";
    EXPECT_EQ(value, StoredUnlockKey());
    EXPECT_EQ(1, dll_.check(code.c_str()));

    const ToolRun cleared = Provision({L"unlock-key", L"clear"}, std::string(kPassword) + "\n");
    ASSERT_EQ(0u, cleared.exitCode) << cleared.output << cleared.error;
    EXPECT_EQ(1, dll_.need());
    // Searches the whole file, so an UnlockKey line left with an empty value would fail too.
    EXPECT_FALSE(Contains(ReadWholeFile(ConfigurationFile()), "UnlockKey")) << ReadWholeFile(ConfigurationFile());
    EXPECT_EQ(0, dll_.check(code.c_str()));
    EXPECT_EQ(1, dll_.check(kPassword));
    // Forces a restore once more: had clear changed the configuration alone, the archive would
    // bring the key back and the code would be accepted again.
    RemoveTree(AgentTempFolder() + L"\\zu");
    EXPECT_EQ(1, dll_.need());
    EXPECT_EQ(0, dll_.check(code.c_str())) << "the archive holds the configuration without the key";
}

TEST_F(UnlockToolTest, SetRefusesAValueThatIsNoUsableKeyAndWritesNothing) {
    Protect();
    const std::string good = ReadWholeFile(FixtureFile("openssl-unlock-key.txt"));
    // The slicing below relies on this length. 36 characters are 27 bytes, the prefix and the 04;
    // 84 times A are 63 zero bytes and "AA==" is one more, together the 64 bytes of the point. 36
    // + 84 + 4 is 124 again, so zeroPoint has the length of a good value.
    ASSERT_EQ(124u, good.size());
    // The prefix and the 04 are the first 36 characters; the point (0, 0) is on no curve. (Wine's
    // CNG imports a point off the curve that Windows refuses, so no such row here.)
    const std::string zeroPoint = good.substr(0, 36) + std::string(84, 'A') + "AA==";
    const std::string configuration = ReadWholeFile(ConfigurationFile());
    const std::string archive = ReadWholeFile(ConfigArchivePath());
    // Two empty reads would compare equal, and the check on the archive would then prove nothing.
    ASSERT_FALSE(archive.empty());
    // Shortened keeps 120 characters, which are 30 whole groups of four, so it still decodes and
    // is refused for what it holds. NotBase64 keeps the length and spoils one character.
    // OtherCurve is a key of a different curve.
    const struct {
        const char* name;
        std::string value;
    } cases[] = {
        {"Shortened", good.substr(0, 120)},
        {"NotBase64", "!" + good.substr(1)},
        {"ZeroPoint", zeroPoint},
        {"OtherCurve", ReadWholeFile(FixtureFile("p384-unlock-key.txt"))},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The password is the right one, which leaves the value as the only cause of the refusal.
        const ToolRun run = Provision({L"unlock-key", L"set", Widen(row.value.c_str())}, std::string(kPassword) + "\n");
        EXPECT_EQ(2u, run.exitCode) << run.output << run.error;
        EXPECT_TRUE(Contains(run.error, "is not an UnlockKey value")) << run.error;
        EXPECT_TRUE(Contains(run.error, "nothing was changed")) << run.error;
        EXPECT_EQ(configuration, ReadWholeFile(ConfigurationFile()));
        EXPECT_EQ(archive, ReadWholeFile(ConfigArchivePath()));
    }
}

}  // namespace
