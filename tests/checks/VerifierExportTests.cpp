// VelmoraCheckPasswd of the real rallix.dll against stored verifiers that Python's hashlib
// computed, the verifiers the library's own code makes through CNG, and the table of forms.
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

// Tests stored verifiers at two levels: through the exports of the loaded DLL, and directly
// through the functions that make, parse and classify them. In the fixture tests a verifier must
// go through Store before check is called, since check receives just the password and the verifier
// reaches the DLL through the configuration file. The other tests work on strings in memory and
// write no file. Both vector-driven tests read the same vectors, one for which passwords are
// accepted and one for the kind of each value.
class VerifierExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dll_.IsLoaded()) << "rallix.dll or one of its exports is missing";
        configPath_ = rallix_test::AgentConfigurationPath();
        // An ofstream does not create missing directories, so without this the write in Store
        // would fail silently and need would answer for a file that is not there.
        fs::create_directories(fs::path(configPath_).parent_path());
    }
    void TearDown() override {
        // The error_code overload does not throw. TearDown also runs after a failed SetUp, when
        // configPath_ is still empty and there is nothing to remove.
        std::error_code ignored;
        fs::remove(configPath_, ignored);
    }
    // What NeedToCheckPasswd answers once the configuration holds stored.
    int Store(const std::string& stored) {
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before need reads it. Binary mode keeps "\r\n" from becoming "\r\r\n", and
        // trunc drops what the previous Store wrote.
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
        // These three are refused for well-formed and malformed values alike, so a vector that is
        // to be accepted must not have "not the password" as its password.
        EXPECT_EQ(0, dll_.check("not the password"));
        EXPECT_EQ(0, dll_.check(""));
        EXPECT_EQ(0, dll_.check(nullptr));
    }
}

TEST_F(VerifierExportTest, VerifiersMadeByTheLibraryAreAcceptedByTheExport) {
    const std::string password = "made by CNG";
    // Two different counts show that the requested rounds end up in the text, which a fixed
    // default would not pass.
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
        // The trailing blank must count: the export may not trim what it is given.
        EXPECT_EQ(0, dll_.check("made by CNG "));
    }
}

// Whatever a form writes is of that form and no other, parses, and accepts exactly its password.
TEST(VerifierForms, EveryFormReadsBackWhatItWrites) {
    VerifierSettings settings;
    settings.rounds = kPbkdf2MinRounds;
    for (const VerifierForm& form : VerifierForms()) {
        SCOPED_TRACE(form.name);
        std::string verifier;
        ASSERT_EQ(0, MakeVerifier(form, "typed password", settings, verifier));
        for (const VerifierForm& other : VerifierForms()) {
            // Forms are compared by address, so VerifierForms must give the same table on each
            // call; copies would never match.
            EXPECT_EQ(&other == &form, other.recognises(verifier)) << other.name;
        }
        EXPECT_EQ(&form, FindVerifierForm(verifier));
        VerifierParameters parameters;
        EXPECT_EQ(form.kind, ClassifyVerifier(verifier, &parameters));
        // A form without a readsRounds function has no rounds to report, and its parameters must
        // then show 0.
        EXPECT_EQ(form.readsRounds != nullptr ? kPbkdf2MinRounds : 0u, parameters.rounds);
        EXPECT_EQ(1, CheckUninstallPassword("typed password", verifier));
        EXPECT_EQ(0, CheckUninstallPassword("typed passwore", verifier));
        std::string untouched = "untouched";
        // An empty password is refused by every form, and a refusal leaves the output string as it
        // was.
        EXPECT_NE(0, MakeVerifier(form, "", settings, untouched));
        EXPECT_EQ("untouched", untouched);
    }
    EXPECT_EQ(nullptr, DefaultVerifierForm().option) << "the default form needs no option";
}

TEST(VerifierForms, EveryComputedVectorAndOtherValueHasItsKind) {
    const auto vectors = rallix_test::ReadVerifierVectors(RALLIX_VERIFIER_VECTORS);
    ASSERT_FALSE(vectors.empty()) << "no vectors in " << RALLIX_VERIFIER_VECTORS;
    for (const auto& vector : vectors) {
        SCOPED_TRACE(vector.name + ": " + vector.stored);
        // A vector kind other than "pbkdf2" or "legacy" is expected to be unusable, so a new kind
        // in the vectors needs its own branch here.
        const VerifierKind expected = vector.kind == "pbkdf2"   ? VerifierKind::kPbkdf2Sha256
                                      : vector.kind == "legacy" ? VerifierKind::kLegacyDigest
                                                                : VerifierKind::kUnusable;
        EXPECT_EQ(expected, ClassifyVerifier(vector.stored));
    }
    // An empty value has its own kind, apart from unusable. The near misses of the legacy digest
    // have 31 digits, a 'g' as the 32nd character, and a blank as the 33rd.
    const struct {
        const char* stored;
        VerifierKind kind;
    } cases[] = {
        {"", VerifierKind::kEmpty},
        {"0123456789abcdef0123456789abcdef", VerifierKind::kLegacyDigest},
        {"0123456789abcdef0123456789abcde", VerifierKind::kUnusable},
        {"0123456789abcdef0123456789abcdeg", VerifierKind::kUnusable},
        {"0123456789abcdef0123456789abcdef ", VerifierKind::kUnusable},
        {"$pbkdf2-sha256$", VerifierKind::kUnusable},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(row.kind, ClassifyVerifier(row.stored));
    }
}

TEST(MadeVerifier, EachVerifierHasAFreshSalt) {
    std::set<std::string> salts;
    for (int i = 0; i < 8; ++i) {
        std::string verifier;
        ASSERT_EQ(0, MakePbkdf2Verifier("same password", kPbkdf2MinRounds, verifier));
        Pbkdf2Verifier parsed;
        ASSERT_TRUE(ParsePbkdf2Verifier(verifier, parsed));
        // The salt is raw bytes and may contain zeros, so the string is built from pointer and
        // length. The set drops duplicates, so a size of 8 means that no salt came twice.
        salts.insert(std::string(reinterpret_cast<const char*>(parsed.salt), parsed.saltLength));
    }
    EXPECT_EQ(8u, salts.size());
}

TEST(MadeVerifier, RefusesPasswordsAndRoundsOutsideTheLimits) {
    const NTSTATUS invalid = static_cast<NTSTATUS>(0xC000000DL);
    // These two lengths lie on either side of the limit. Both strings must outlive the table
    // below, which keeps their c_str() pointers.
    const std::string longest(LongestUninstallPassword(), 'x');
    const std::string tooLong = longest + "x";
    // Each refused row breaks one limit and keeps the other argument valid, so a refusal can be
    // traced to that limit.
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
