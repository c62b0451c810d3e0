// Unlock codes through the real rallix.dll: NeedToCheckPasswd reads UnlockKey beside Passwd and
// VelmoraCheckPasswd accepts a code only once the password failed. The codes are those Python's
// cryptography signed for the name GetComputerNameW gives and the real clock, codes signed here
// at the edges of the window, and the key of a configuration restored from its archive.
#include "checks/PasswdDigest.h"
#include "checks/UnlockCodeFormat.h"
#include "checks/UnlockCodeVerifier.h"
#include "tests/support/ExportSceneTest.h"
#include "tests/support/UnlockVectors.h"
#include "tools/UnlockKeys.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

using namespace rallix_test;

namespace {

constexpr const char* kPassword = "typed at the uninstaller";

std::string Passwd(const std::string& password) { return "Passwd=" + PasswdDigest(password.c_str(), PasswdSalt); }

std::string Section(std::initializer_list<std::string> lines) {
    std::string text = "[VelmoraAntiUninstall]\r\n";
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

class UnlockCodeExportTest : public ExportSceneTest {
protected:
    void SetUp() override {
        ExportSceneTest::SetUp();
        if (HasFatalFailure()) return;
        keys_ = ReadUnlockKeyVectors(RALLIX_UNLOCK_VECTORS);
        codes_ = ReadUnlockCodeVectors(RALLIX_UNLOCK_VECTORS);
        ASSERT_FALSE(keys_.empty() || codes_.empty()) << "no unlock vectors in " << RALLIX_UNLOCK_VECTORS;
        fleetKey_ = "UnlockKey=" + Key("FleetKey");
        validCode_ = Code("ThisComputerValidForAnHour");
    }

    std::string Key(const std::string& name) const {
        const UnlockKeyVector key = FindUnlockKey(keys_, name);
        EXPECT_FALSE(key.name.empty()) << "no key row " << name;
        return key.value;
    }
    std::string Code(const std::string& name) const {
        for (const UnlockCodeVector& code : codes_) {
            if (code.name == name) return code.typed;
        }
        ADD_FAILURE() << "no code row " << name;
        return std::string();
    }

    // NeedToCheckPasswd's answer once the configuration holds bytes.
    int Read(const std::string& bytes) {
        EXPECT_TRUE(WriteFileBytes(ConfigPath(), bytes));
        return Need();
    }
    int Check(const std::string& typed) { return dll_.check(typed.c_str()); }

    std::vector<UnlockKeyVector> keys_;
    std::vector<UnlockCodeVector> codes_;
    std::string fleetKey_;   // the UnlockKey line of the key the codes were signed with
    std::string validCode_;  // for this computer, valid for an hour after the vectors were made
};

// Rows for another computer or another time are left out unless their text is no code at all,
// whose answer depends on neither.
TEST_F(UnlockCodeExportTest, EveryRowGetsItsAnswer) {
    size_t checkedForThisComputer = 0;
    for (const UnlockCodeVector& row : codes_) {
        if (!row.thisComputer && row.result != "not-a-code") continue;
        SCOPED_TRACE(row.name + ": " + row.typed);
        ASSERT_EQ(1, Read(Section({"Enable=1", Passwd(kPassword), "UnlockKey=" + Key(row.key)})));
        EXPECT_EQ(row.result == "accepted" ? 1 : 0, Check(row.typed));
        EXPECT_EQ(1, Check(kPassword));
        if (row.thisComputer) ++checkedForThisComputer;
    }
    EXPECT_GE(checkedForThisComputer, 20u) << "the vectors hold too few codes made for this computer";
}

// Signed here at the moment of the check, for a key made here: the window's edges are minutes,
// which codes signed when the tests started cannot hit.
TEST_F(UnlockCodeExportTest, WindowEdgesByTheSystemClock) {
    FleetPrivateKey key;
    ASSERT_EQ(0, MakeFleetKey(key));
    std::wstring computer;
    ASSERT_EQ(0u, ReadThisComputerUnlockName(computer));
    std::string signedName;
    std::wstring shownName;
    ASSERT_TRUE(PrepareUnlockHostName(computer, signedName, shownName));
    ASSERT_EQ(1, Read(Section({"Enable=1", Passwd(kPassword), "UnlockKey=" + FormatUnlockKeyValue(key.publicKey)})));

    const struct {
        const char* name;
        int64_t ahead;  // E minus now, in minutes
        int accepted;
    } cases[] = {
        {"ThirtyOneDays", kUnlockLongestValidityMinutes, 1},
        {"ThirtyOneDaysAndAMinute", kUnlockLongestValidityMinutes + 1, 0},
        {"OneMinute", 1, 1},
        {"ThisMinute", 0, 0},
        {"AMinuteAgo", -1, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        int answer = -1;
        // The export reads the clock itself: an answer counts only when the minute did not turn
        // between signing and the end of the check.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const uint32_t now = NowInUtcMinutes();
            UnlockCode code;
            ASSERT_EQ(0, SignUnlockCode(key, signedName, static_cast<uint32_t>(now + row.ahead), code));
            answer = Check(FormatUnlockCode(code));
            if (NowInUtcMinutes() == now) break;
            answer = -1;
        }
        EXPECT_EQ(row.accepted, answer);
    }
}

// Every stored value but the fleet key refuses the fleet's code, and none refuses the password.
TEST_F(UnlockCodeExportTest, PasswordOpensWhateverTheStoredKey) {
    std::vector<std::pair<std::string, std::string>> configurations = {
        {"NoUnlockKeyLine", Section({"Enable=1", Passwd(kPassword)})}};
    for (const UnlockKeyVector& key : keys_) {
        configurations.push_back({key.name, Section({"Enable=1", Passwd(kPassword), "UnlockKey=" + key.value})});
    }
    for (const auto& [name, bytes] : configurations) {
        SCOPED_TRACE(name);
        ASSERT_EQ(1, Read(bytes));
        EXPECT_EQ(1, Check(kPassword));
        // Wine difference: Wine imports the point off the curve that Windows refuses; the code
        // is refused all the same, by its signature.
        EXPECT_EQ(name == "FleetKey" ? 1 : 0, Check(validCode_));
        EXPECT_EQ(0, Check("not the password"));
    }
}

// The key is kept whatever Enable says, as the verifier is: the host asks for nothing then, and
// a check asked all the same answers by what was read.
TEST_F(UnlockCodeExportTest, UnlockKeyAloneLeavesProtectionOff) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"WithoutPasswd", Section({"Enable=1", fleetKey_})},
        {"WithAnEmptyPasswd", Section({"Enable=1", "Passwd=", fleetKey_})},
        {"WithoutEnable", Section({Passwd(kPassword), fleetKey_})},
        {"Disabled", Section({"Enable=0", Passwd(kPassword), fleetKey_})},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, Read(row.bytes));
        EXPECT_EQ(1, Check(validCode_));
    }
}

// Each read replaces the key of the read before, or drops it, as it replaces the verifier.
TEST_F(UnlockCodeExportTest, EveryReadReplacesTheKey) {
    const std::string otherKey = "UnlockKey=" + Key("OtherKey");
    const struct {
        const char* name;
        std::string bytes;
        int acceptsCode;
    } steps[] = {
        {"FleetKey", Section({"Enable=1", Passwd(kPassword), fleetKey_}), 1},
        {"NoUnlockKeyLine", Section({"Enable=1", Passwd(kPassword)}), 0},
        {"FleetKeyAgain", Section({"Enable=1", Passwd(kPassword), fleetKey_}), 1},
        {"OtherKey", Section({"Enable=1", Passwd(kPassword), otherKey}), 0},
        {"KeyNameInLowerCase", Section({"Enable=1", Passwd(kPassword), "unlockkey=" + Key("FleetKey")}), 1},
        {"EmptyValue", Section({"Enable=1", Passwd(kPassword), "UnlockKey="}), 0},
        {"FirstOneWins", Section({"Enable=1", Passwd(kPassword), fleetKey_, otherKey}), 1},
        {"FirstOneWinsOtherKey", Section({"Enable=1", Passwd(kPassword), otherKey, fleetKey_}), 0},
        {"InAnotherSection", Section({"Enable=1", Passwd(kPassword)}) + "[Other]\r\n" + fleetKey_ + "\r\n", 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(1, Read(step.bytes));
        EXPECT_EQ(step.acceptsCode, Check(validCode_));
        EXPECT_EQ(1, Check(kPassword));
    }
}

// The password is checked first, exactly: a password that reads as a code opens as the password,
// while its lower-case spelling, which reads as the same code, is refused by the signature.
TEST_F(UnlockCodeExportTest, PasswordThatReadsAsACodeIsThePassword) {
    const std::string password = Code("ThisComputerPasswordThatReadsAsACode");
    std::string lowerCase = password;
    for (char& c : lowerCase) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    ASSERT_EQ(1, Read(Section({"Enable=1", Passwd(password), fleetKey_})));
    EXPECT_EQ(1, Check(password));
    EXPECT_EQ(0, Check(lowerCase));
    EXPECT_EQ(1, Check(validCode_));
}

// The archive's configuration holds the fleet key: deleting the configuration brings it back.
TEST_F(UnlockCodeExportTest, RestoredConfigurationBringsItsKey) {
    ASSERT_EQ(1, Read(Section({"Enable=1", Passwd(kPassword)})));
    ASSERT_EQ(0, Check(validCode_));
    ASSERT_TRUE(DeleteFileW(ConfigPath().c_str()));

    EXPECT_EQ(1, Need());
    EXPECT_NE(std::string::npos, ReadWholeFile(ConfigPath()).find(fleetKey_)) << "not restored from the archive";
    EXPECT_EQ(1, Check(validCode_));
    EXPECT_EQ(1, Check(RALLIX_TEST_USER_PASSWORD));
    EXPECT_EQ(0, Check(kPassword));
    EXPECT_TRUE(WorkingFolderIsEmpty());
}

// A read that gets no configuration keeps the key read last, with the verifier.
TEST_F(UnlockCodeExportTest, FailedReadKeepsTheKeyReadLast) {
    const struct {
        const char* name;
        bool restoreFails;  // deleted, and the archive does not open; else held without sharing
    } cases[] = {{"RestoreFails", true}, {"HeldWithoutSharing", false}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        PlaceArchive(row.restoreFails ? "wrong-password.7z" : "good.7z");
        ASSERT_EQ(1, Read(Section({"Enable=1", Passwd(kPassword), fleetKey_})));
        ASSERT_EQ(1, Check(validCode_));

        velmoralib::UniqueHandle held;
        if (row.restoreFails) {
            ASSERT_TRUE(DeleteFileW(ConfigPath().c_str()));
        } else {
            ASSERT_TRUE(WriteFileBytes(ConfigPath(), Section({"Enable=1", Passwd("another password")})));
            held.Reset(CreateFileW(ConfigPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
            ASSERT_TRUE(held.IsValid());
        }
        EXPECT_EQ(1, Need());
        held.Reset();
        EXPECT_EQ(1, Check(validCode_));
        EXPECT_EQ(1, Check(kPassword));
        EXPECT_EQ(0, Check(RALLIX_TEST_USER_PASSWORD));
    }
}

}  // namespace
