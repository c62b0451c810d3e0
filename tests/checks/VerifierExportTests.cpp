// VelmoraCheckPasswd of the real rallix.dll against stored verifiers that Python's hashlib
// computed, and the verifiers the library's own code makes through CNG.
#include "checks/StoredVerifier.h"
#include "checks/VerifierFormat.h"
#include "tests/support/RallixDll.h"
#include "tests/support/VerifierVectors.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;
using rallix_test::RallixDll;

namespace {

class VerifierExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dll_.IsLoaded()) << "rallix.dll or one of its exports is missing";
        configPath_ = rallix_test::AgentConfigurationPath();
        fs::create_directories(fs::path(configPath_).parent_path());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove(configPath_, ignored);
    }
    // What NeedToCheckPasswd answers once the configuration holds stored.
    int Store(const std::string& stored) {
        std::ofstream(configPath_, std::ios::binary | std::ios::trunc)
            << "[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=" << stored << "\r\n";
        return dll_.need();
    }

    RallixDll dll_;
    std::string configPath_;
};

TEST_F(VerifierExportTest, ComputedVerifiersAcceptTheirPasswordAndMalformedOnesNone) {
    const auto vectors = rallix_test::ReadVerifierVectors(RALLIX_VERIFIER_VECTORS);
    ASSERT_FALSE(vectors.empty()) << "no vectors in " << RALLIX_VERIFIER_VECTORS;
    for (const auto& vector : vectors) {
        SCOPED_TRACE(vector.name + ": " + vector.stored);
        // Whatever its form, a stored value turns the protection on.
        ASSERT_EQ(1, Store(vector.stored));
        EXPECT_EQ(vector.accepted, dll_.check(vector.password.c_str()));
        EXPECT_EQ(0, dll_.check("not the password"));
        EXPECT_EQ(0, dll_.check(""));
        EXPECT_EQ(0, dll_.check(nullptr));
    }
}

TEST_F(VerifierExportTest, VerifiersMadeByTheLibraryAreAcceptedByTheExport) {
    const std::string password = "made by CNG";
    for (uint32_t rounds : {kPbkdf2MinRounds, 4321u}) {
        SCOPED_TRACE(rounds);
        std::string verifier;
        ASSERT_EQ(0, MakePbkdf2Verifier(password.c_str(), rounds, verifier));
        Pbkdf2Verifier parsed;
        ASSERT_TRUE(ParsePbkdf2Verifier(verifier, parsed));
        EXPECT_EQ(rounds, parsed.rounds);
        EXPECT_EQ(kPbkdf2DefaultSaltBytes, parsed.saltLength);
        ASSERT_EQ(1, Store(verifier));
        EXPECT_EQ(1, dll_.check(password.c_str()));
        EXPECT_EQ(0, dll_.check("made by CNG "));
    }
}

TEST(MadeVerifier, EachVerifierHasAFreshSalt) {
    std::set<std::string> salts;
    for (int i = 0; i < 8; ++i) {
        std::string verifier;
        ASSERT_EQ(0, MakePbkdf2Verifier("same password", kPbkdf2MinRounds, verifier));
        Pbkdf2Verifier parsed;
        ASSERT_TRUE(ParsePbkdf2Verifier(verifier, parsed));
        salts.insert(std::string(reinterpret_cast<const char*>(parsed.salt), parsed.saltLength));
    }
    EXPECT_EQ(8u, salts.size());
}

TEST(MadeVerifier, RefusesPasswordsAndRoundsOutsideTheLimits) {
    const NTSTATUS invalid = static_cast<NTSTATUS>(0xC000000DL);
    const std::string longest(LongestUninstallPassword(), 'x');
    const std::string tooLong = longest + "x";
    const struct {
        const char* name;
        const char* password;
        uint32_t rounds;
        NTSTATUS expected;
    } cases[] = {
        {"Null", nullptr, kPbkdf2MinRounds, invalid},          {"Empty", "", kPbkdf2MinRounds, invalid},
        {"Longest", longest.c_str(), kPbkdf2MinRounds, 0},     {"TooLong", tooLong.c_str(), kPbkdf2MinRounds, invalid},
        {"TooFewRounds", "pw", kPbkdf2MinRounds - 1, invalid}, {"TooManyRounds", "pw", kPbkdf2MaxRounds + 1, invalid},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::string verifier = "untouched";
        EXPECT_EQ(row.expected, MakePbkdf2Verifier(row.password, row.rounds, verifier));
        if (row.expected != 0) {
            EXPECT_EQ("untouched", verifier);
        }
    }
}

}  // namespace
