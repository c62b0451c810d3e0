// The unlock code check with the system's CNG, against keys and codes that Python's
// cryptography made: every row's answer and its E, every stored key value with a good code, the
// fingerprint against Python's SHA-256, this computer's name and the clock.
#include "checks/UnlockCodeVerifier.h"
#include "tests/support/UnlockVectors.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

// Drives VerifyUnlockCode and ClassifyUnlockKey with rows from the vector file and compares the
// verdicts with what each row states. Most inputs are fixed: a row brings its own host name and
// minute, so its answer does not change with the machine or the day. Rows marked for this computer
// take the live name and clock instead. Host names are stored as UTF-16 and copied unit by unit,
// which keeps surrogate pairs whole because wchar_t has 16 bits on Windows.
std::wstring WideOf(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// Wine's ntdll exports wine_get_version and Windows' does not. The module is loaded in every
// process, so the handle needs no loading or freeing.
bool RunningUnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

class UnlockCodeVerifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        keys = rallix_test::ReadUnlockKeyVectors(RALLIX_UNLOCK_VECTORS);
        codes = rallix_test::ReadUnlockCodeVectors(RALLIX_UNLOCK_VECTORS);
        ASSERT_FALSE(keys.empty() || codes.empty()) << "no unlock vectors in " << RALLIX_UNLOCK_VECTORS;
    }
    const rallix_test::UnlockCodeVector& Code(const std::string& name) const {
        for (const auto& code : codes) {
            if (code.name == name) return code;
        }
        // Static, so that the reference handed back for a missing row does not dangle.
        static const rallix_test::UnlockCodeVector none;
        ADD_FAILURE() << "no code row " << name;
        return none;
    }
    std::vector<rallix_test::UnlockKeyVector> keys;
    std::vector<rallix_test::UnlockCodeVector> codes;
};

TEST_F(UnlockCodeVerifierTest, EveryCodeGetsTheAnswerAndTheExpiryOfItsRow) {
    // Without this flag a vector file holding only fixed rows would pass, and the live name and
    // clock would go untested.
    bool sawThisComputer = false;
    for (const auto& vector : codes) {
        SCOPED_TRACE(vector.name + ": " + vector.typed);
        const rallix_test::UnlockKeyVector key = rallix_test::FindUnlockKey(keys, vector.key);
        // A row naming an unknown key must stop the test here, or it would be checked against an
        // empty value and look like a wrong verdict.
        ASSERT_FALSE(key.name.empty()) << "no key row " << vector.key;
        std::wstring computer = WideOf(vector.host);
        uint32_t now = vector.now;
        if (vector.thisComputer) {
            ASSERT_EQ(0u, ReadThisComputerUnlockName(computer));
            now = NowInUtcMinutes();
            sawThisComputer = true;
        }
        UnlockCodeVerdict why;
        // A start value other than 0 shows that the expiry is written even for a text that is no
        // code, where 0 is expected.
        why.expiryMinutes = 1;
        const bool accepted = VerifyUnlockCode(key.value, vector.typed.c_str(), computer, now, &why);
        EXPECT_EQ(vector.result, UnlockCodeResultName(why.result));
        EXPECT_EQ(vector.result == "accepted", accepted);
        EXPECT_EQ(vector.expiryMinutes, why.expiryMinutes);
    }
    EXPECT_TRUE(sawThisComputer) << "the vectors hold no code made for this computer's name";
}

// One good code is held against each stored value, so the key alone decides the result. Only the
// key that signed it may accept it; another usable key ends in kWrongSignature.
TEST_F(UnlockCodeVerifierTest, EveryStoredKeyValueWithAGoodCode) {
    const rallix_test::UnlockCodeVector& code = Code("ValidForADay");
    for (const auto& key : keys) {
        SCOPED_TRACE(key.name + ": " + key.value);
        UnlockPublicKey read;
        const UnlockKeyState state = ClassifyUnlockKey(key.value, &read);
        UnlockCodeVerdict why;
        VerifyUnlockCode(key.value, code.typed.c_str(), WideOf(code.host), code.now, &why);
        if (key.state == "off-curve" && RunningUnderWine()) {
            // Wine difference: CNG imports a point off the curve (Windows refuses it), so only the
            // signature refuses the code.
            EXPECT_EQ(UnlockKeyState::kUsable, state);
            EXPECT_EQ(UnlockCodeResult::kWrongSignature, why.result);
            continue;
        }
        if (key.state == "absent") {
            EXPECT_EQ(UnlockKeyState::kAbsent, state);
            EXPECT_EQ(UnlockCodeResult::kNoKey, why.result);
        } else if (key.state == "usable") {
            EXPECT_EQ(UnlockKeyState::kUsable, state);
            EXPECT_EQ(key.name == code.key ? UnlockCodeResult::kAccepted : UnlockCodeResult::kWrongSignature,
                      why.result);
            std::string fingerprint;
            ASSERT_EQ(0, UnlockKeyFingerprint(read, fingerprint));
            EXPECT_EQ(key.fingerprint, fingerprint);
        } else {
            // Covers values in the wrong text form and points that CNG will not import: both count
            // as malformed.
            EXPECT_EQ(UnlockKeyState::kMalformed, state);
            EXPECT_EQ(UnlockCodeResult::kMalformedKey, why.result);
        }
        // The code is read before the key is looked at, so its expiry is reported even when the
        // key is absent or malformed.
        EXPECT_EQ(code.expiryMinutes, why.expiryMinutes);
    }
}

TEST_F(UnlockCodeVerifierTest, TextThatIsNoCodeIsRefusedFirstWhateverTheKey) {
    const rallix_test::UnlockCodeVector& code = Code("ValidForADay");
    // The cast gives the list a single element type; a bare nullptr beside the literals would not
    // compile.
    for (const char* typed : {"correct horse", "", static_cast<const char*>(nullptr)}) {
        // A readable code would end in kNoKey or kMalformedKey with these values, so kNotACode
        // shows that the text is judged first.
        for (const std::string& value : {std::string(), std::string("not a key")}) {
            UnlockCodeVerdict why;
            why.result = UnlockCodeResult::kAccepted;
            EXPECT_FALSE(VerifyUnlockCode(value, typed, WideOf(code.host), code.now, &why));
            EXPECT_EQ(UnlockCodeResult::kNotACode, why.result);
            EXPECT_EQ(0u, why.expiryMinutes);
        }
    }
    // No verdict wanted, and a computer name no code can be made for.
    const std::string fleet = rallix_test::FindUnlockKey(keys, "FleetKey").value;
    EXPECT_TRUE(VerifyUnlockCode(fleet, code.typed.c_str(), WideOf(code.host), code.now, nullptr));
    UnlockCodeVerdict why;
    // The same key and code were accepted just above, so the empty name alone causes the refusal,
    // and it is reported as kCheckFailed, not as a wrong signature.
    EXPECT_FALSE(VerifyUnlockCode(fleet, code.typed.c_str(), L"", code.now, &why));
    EXPECT_EQ(UnlockCodeResult::kCheckFailed, why.result);
}

TEST(ThisComputer, NameIsTheNetBiosNameUpperCasedAndTheClockIsUtc) {
    std::wstring name;
    ASSERT_EQ(0u, ReadThisComputerUnlockName(name));
    ASSERT_FALSE(name.empty());
    EXPECT_LE(name.size(), static_cast<size_t>(MAX_COMPUTERNAME_LENGTH));
    for (wchar_t c : name) EXPECT_FALSE(c >= L'a' && c <= L'z') << "a lower-case letter in the name";

    // The C runtime's clock is an independent reading of the same UTC time.
    const uint64_t before = static_cast<uint64_t>(std::time(nullptr)) / 60;
    const uint32_t now = NowInUtcMinutes();
    const uint64_t after = static_cast<uint64_t>(std::time(nullptr)) / 60;
    EXPECT_LE(before, now);
    EXPECT_GE(after, now);
}

}  // namespace
