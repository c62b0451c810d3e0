// What CheckUninstallText reports beside its answer: the stored password's form, and for a text
// tried as a code the verdict, its expiry and the name it was checked for, with the codes that
// Python's cryptography signed for this computer's name and the real clock.
#include "checks/PasswdDigest.h"
#include "checks/UninstallCheck.h"
#include "tests/support/UnlockVectors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace rallix_test;

namespace {

// Calls CheckUninstallText directly with a stored verifier, a stored key and a typed text, and
// compares both the answer and the outcome it fills. The fixture loads the key and code rows and
// this computer's name before each test, and the tests combine them with verifiers made from
// kPassword. Outcomes are often filled with stale values first, so that a field the call leaves
// alone shows up as a failure. The rows for this computer are checked against the real clock, so
// the code valid for an hour must be used within that hour.
constexpr const char* kPassword = "typed at the uninstaller";

class UninstallCheckTest : public ::testing::Test {
protected:
    // A fatal failure here keeps gtest from running the test body, so the tests can rely on both
    // lists and computer_ being filled.
    void SetUp() override {
        keys_ = ReadUnlockKeyVectors(RALLIX_UNLOCK_VECTORS);
        codes_ = ReadUnlockCodeVectors(RALLIX_UNLOCK_VECTORS);
        ASSERT_FALSE(keys_.empty() || codes_.empty()) << "no unlock vectors in " << RALLIX_UNLOCK_VECTORS;
        ASSERT_EQ(0u, ReadThisComputerUnlockName(computer_));
    }
    std::string Key(const std::string& name) const { return FindUnlockKey(keys_, name).value; }
    const UnlockCodeVector& Code(const std::string& name) const {
        for (const UnlockCodeVector& code : codes_) {
            if (code.name == name) return code;
        }
        // Static, so the reference returned for a missing row stays valid. The failure added below
        // does not stop the test, which goes on with an empty row.
        static const UnlockCodeVector none;
        ADD_FAILURE() << "no code row " << name;
        return none;
    }

    std::vector<UnlockKeyVector> keys_;
    std::vector<UnlockCodeVector> codes_;
    std::wstring computer_;
};

// The password is tried first and the code after it, so a password row ends with kNotACode, and a
// code row reports the stored form with passwordAccepted false. An empty or unusable verifier does
// not stop a good code.
TEST_F(UninstallCheckTest, OutcomeSaysWhichStoredFormDecidedAndHow) {
    const std::string legacy = PasswdDigest(kPassword, PasswdSalt);
    std::string pbkdf2;
    // The round count is expected back in the outcome, so it has to come out of the verifier text.
    // The legacy digest has none and reports 0.
    ASSERT_EQ(0, MakePbkdf2Verifier(kPassword, kPbkdf2MinRounds, pbkdf2));
    const std::string valid = Code("ThisComputerValidForAnHour").typed;
    const uint32_t validUntil = Code("ThisComputerValidForAnHour").expiryMinutes;
    const std::string fleet = Key("FleetKey");

    const struct {
        const char* name;
        std::string verifier;
        std::string key;
        std::string typed;
        int answer;
        VerifierKind form;
        uint32_t rounds;
        bool passwordAccepted;
        UnlockCodeResult code;
        // The expiry is known as soon as the text reads as a code, so it is reported for refusals
        // too, even with no key stored. It is 0 when the text is no code, as for the version two
        // row.
        uint32_t expiry;
        // CodeWithoutKey expects false because the check ends before a name is needed, while a
        // malformed key is found out only after the name was read.
        bool nameRead;  // a key is stored and the text reads as a code
    } cases[] = {
        {"LegacyPassword", legacy, fleet, kPassword, 1, VerifierKind::kLegacyDigest, 0, true,
         UnlockCodeResult::kNotACode, 0, false},
        {"Pbkdf2Password", pbkdf2, fleet, kPassword, 1, VerifierKind::kPbkdf2Sha256, kPbkdf2MinRounds, true,
         UnlockCodeResult::kNotACode, 0, false},
        {"WrongPasswordThatIsNoCode", pbkdf2, fleet, "typed at the uninstaller ", 0, VerifierKind::kPbkdf2Sha256,
         kPbkdf2MinRounds, false, UnlockCodeResult::kNotACode, 0, false},
        {"CodeAccepted", legacy, fleet, valid, 1, VerifierKind::kLegacyDigest, 0, false, UnlockCodeResult::kAccepted,
         validUntil, true},
        {"CodeWithNoPasswordStored", "", fleet, valid, 1, VerifierKind::kEmpty, 0, false, UnlockCodeResult::kAccepted,
         validUntil, true},
        {"CodeWithAnUnusableVerifier", "$pbkdf2-sha256$", fleet, valid, 1, VerifierKind::kUnusable, 0, false,
         UnlockCodeResult::kAccepted, validUntil, true},
        {"CodeWithoutKey", legacy, "", valid, 0, VerifierKind::kLegacyDigest, 0, false, UnlockCodeResult::kNoKey,
         validUntil, false},
        {"CodeWithAMalformedKey", legacy, Key("Truncated"), valid, 0, VerifierKind::kLegacyDigest, 0, false,
         UnlockCodeResult::kMalformedKey, validUntil, true},
        {"CodeWithAnotherKey", legacy, Key("OtherKey"), valid, 0, VerifierKind::kLegacyDigest, 0, false,
         UnlockCodeResult::kWrongSignature, validUntil, true},
        {"ExpiredCode", legacy, fleet, Code("ThisComputerExpired").typed, 0, VerifierKind::kLegacyDigest, 0, false,
         UnlockCodeResult::kExpired, Code("ThisComputerExpired").expiryMinutes, true},
        {"CodeTooFarAhead", legacy, fleet, Code("ThisComputerValidForThirtyOneDaysAndAnHour").typed, 0,
         VerifierKind::kLegacyDigest, 0, false, UnlockCodeResult::kTooFarAhead,
         Code("ThisComputerValidForThirtyOneDaysAndAnHour").expiryMinutes, true},
        {"CodeForAnotherComputer", legacy, fleet, Code("ThisComputerForAnotherComputer").typed, 0,
         VerifierKind::kLegacyDigest, 0, false, UnlockCodeResult::kWrongSignature,
         Code("ThisComputerForAnotherComputer").expiryMinutes, true},
        {"VersionTwo", legacy, fleet, Code("ThisComputerVersionTwo").typed, 0, VerifierKind::kLegacyDigest, 0, false,
         UnlockCodeResult::kNotACode, 0, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        UninstallCheckOutcome outcome;
        // Neither value is right for any row, so the call must overwrite or clear both: a legacy
        // row expects 0 rounds, and a row without a name read expects an empty string.
        outcome.rounds = 7;
        outcome.signedComputerName = L"left from before";
        EXPECT_EQ(row.answer, CheckUninstallText(row.typed.c_str(), row.verifier, row.key, &outcome));
        // Leaving out the outcome must not change the answer.
        EXPECT_EQ(row.answer, CheckUninstallText(row.typed.c_str(), row.verifier, row.key));
        EXPECT_EQ(row.form, outcome.passwordForm);
        EXPECT_EQ(row.rounds, outcome.rounds);
        EXPECT_EQ(row.passwordAccepted, outcome.passwordAccepted);
        EXPECT_EQ(UnlockCodeResultName(row.code), std::string(UnlockCodeResultName(outcome.code.result)));
        EXPECT_EQ(row.expiry, outcome.code.expiryMinutes);
        EXPECT_TRUE(outcome.signedComputerName == (row.nameRead ? computer_ : std::wstring()));
    }
}

// A name read ahead is the one the signature is checked for; "" has this computer's read.
TEST_F(UninstallCheckTest, NameReadAheadIsTheOneChecked) {
    const std::string legacy = PasswdDigest(kPassword, PasswdSalt);
    const std::string fleet = Key("FleetKey");
    const std::string elsewhere = Code("ThisComputerForAnotherComputer").typed;
    const std::string here = Code("ThisComputerValidForAnHour").typed;
    const struct {
        const char* name;
        std::wstring readAhead;
        // A reference to one of the strings above, which outlive the table.
        const std::string& typed;
        int answer;
        // Reported for a refused code too: this computer's code checked for RECEPTION-PC2 gives 0,
        // yet the outcome names RECEPTION-PC2, not computer_.
        std::wstring checkedFor;
    } cases[] = {
        {"TheOtherComputersName", L"RECEPTION-PC2", elsewhere, 1, L"RECEPTION-PC2"},
        {"TheOtherComputersNameForThisOnesCode", L"RECEPTION-PC2", here, 0, L"RECEPTION-PC2"},
        {"NoneReadAhead", L"", here, 1, computer_},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        UninstallCheckOutcome outcome;
        // The code for the other computer is accepted here, though the same key and code end in
        // kWrongSignature in the test above, where this computer's own name is used. Only the name
        // passed in makes the difference.
        EXPECT_EQ(row.answer, CheckUninstallText(row.typed.c_str(), legacy, fleet, row.readAhead, &outcome));
        EXPECT_TRUE(outcome.signedComputerName == row.checkedFor);
    }
}

TEST_F(UninstallCheckTest, NullTextIsRefusedAsNoCode) {
    UninstallCheckOutcome outcome;
    // Both fields start as if something had been accepted, so the refusal must reset them.
    outcome.passwordAccepted = true;
    outcome.code.result = UnlockCodeResult::kAccepted;
    EXPECT_EQ(0, CheckUninstallText(nullptr, PasswdDigest(kPassword, PasswdSalt), Key("FleetKey"), &outcome));
    EXPECT_FALSE(outcome.passwordAccepted);
    EXPECT_EQ(UnlockCodeResult::kNotACode, outcome.code.result);
    // The form comes from the stored verifier alone, so it is reported even when there is no text
    // to try.
    EXPECT_EQ(VerifierKind::kLegacyDigest, outcome.passwordForm);
}

}  // namespace
