// Account-file documents and the answer each must give, shared by the tests of the
// platform-neutral check and of the exported function in the real DLL, and the walk over the
// outside JSON corpus (JSONTestSuite's test_parsing documents).
//
// The corpus lies in RALLIX_TESTDATA_DIR, by default ../shared/testdata beside the checkout. A
// test that needs it begins with RALLIX_REQUIRE_JSON_CORPUS(): without the corpus the test is
// skipped with a message naming the folder looked in, and under CI=true it fails instead.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace rallix_test {

// MD5 of "admin-secret" (md5sum), the digest the management component stores.
constexpr const char* kAdminPassword = "admin-secret";
constexpr const char* kAdminDigest = "fa0deb5e70ca0c27c04b717a9c60d657";

struct AccountCase {
    const char* name;
    std::string document;  // written as the account file; empty name: no file at all
    const char* password;
    int expected;
};

std::string AccountWithPwd(const std::string& pwdJson);

// The byte-order mark that many Windows editors put before UTF-8 text.
constexpr const char* kUtf8Mark = "\xef\xbb\xbf";

std::vector<AccountCase> AccountCases();

// Empty when the corpus is there; otherwise what is missing and where it was looked for.
std::string MissingJsonCorpus();

// The continuous-integration run (CI=true), where a missing corpus is a failure.
bool RunsUnderCi();

// Calls check on every document of the outside JSON corpus and returns how many there
// were. None of them holds admin.login_safe.pwd.
int ForEachCorpusDocument(const std::function<void(const std::filesystem::path&)>& check);
constexpr int kCorpusDocuments = 318;

}  // namespace rallix_test

// Ends the running test when the corpus is missing: skipped, or failed under CI=true.
#define RALLIX_REQUIRE_JSON_CORPUS()                                        \
    do {                                                                    \
        const std::string rallixMissing = rallix_test::MissingJsonCorpus(); \
        if (!rallixMissing.empty()) {                                       \
            if (rallix_test::RunsUnderCi()) FAIL() << rallixMissing;        \
            GTEST_SKIP() << rallixMissing;                                  \
        }                                                                   \
    } while (false)
