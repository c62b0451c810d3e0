// The account-file cases and the outside JSON corpus, whose folder the build fixes
// (RALLIX_JSON_CORPUS_DIR).
#include "tests/support/AdminAccountCases.h"

#include "tests/support/TextBytes.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

namespace rallix_test {

// Puts pwdJson into the document as raw JSON, with no quoting or escaping, so the caller picks the
// value's type: 12345 becomes a number, null a JSON null, and a string must bring its own quotes.
std::string AccountWithPwd(const std::string& pwdJson) {
    return R"({"admin": {"name": "root", "login_safe": {"pwd": )" + pwdJson + R"(, "salt": ""}}})";
}

// Builds the whole table anew on each call. A row that tries "wrong" and expects 0 shows that the
// digest was read and compared, because the rows whose digest cannot be read expect 1 for the same
// password.
std::vector<AccountCase> AccountCases() {
    // The quotes are part of the value, so it can be joined as a JSON string into an account, an
    // array or an object.
    const std::string digest = std::string("\"") + kAdminDigest + "\"";
    std::string upperDigest = digest;
    // Changes only the hex letters, so 'c' becomes 'C' while digits and the quotes stay. The row
    // that uses it expects 0: the stored digest is compared with letter case.
    for (char& c : upperDigest) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    return {
        {"MatchingDigest", AccountWithPwd(digest), kAdminPassword, 1},
        {"DifferentPassword", AccountWithPwd(digest), "Admin-secret", 0},
        {"PasswordWithTrailingBlank", AccountWithPwd(digest), "admin-secret ", 0},
        {"UpperCaseStoredDigest", AccountWithPwd(upperDigest), kAdminPassword, 0},
        {"NumericPwd", AccountWithPwd("12345"), kAdminPassword, 0},
        {"BooleanPwd", AccountWithPwd("true"), kAdminPassword, 0},
        {"CommentsAroundMatchingDigest",
         "// account of the console\n{\"admin\": /* who */ {\"login_safe\": {\"pwd\": " + digest + "}}}\n",
         kAdminPassword, 1},
        {"CommentsAroundOtherDigest",
         "// account of the console\n{\"admin\": /* who */ {\"login_safe\": {\"pwd\": " + digest + "}}}\n", "wrong", 0},
        {"Utf8MarkBeforeMatchingDigest", kUtf8Mark + AccountWithPwd(digest), kAdminPassword, 1},
        {"Utf8MarkBeforeOtherDigest", kUtf8Mark + AccountWithPwd(digest), "wrong", 0},
        {"Utf8MarkAndCrLfLineEnds",
         kUtf8Mark + std::string("{\r\n\"admin\": {\"login_safe\":\r\n{\"pwd\": ") + digest + "}}}\r\n", "wrong", 0},
        // One mark, and only at the very start; what follows otherwise is no JSON.
        {"Utf8MarkTwice", kUtf8Mark + std::string(kUtf8Mark) + AccountWithPwd(digest), "wrong", 1},
        {"Utf8MarkAfterBlank", " " + (kUtf8Mark + AccountWithPwd(digest)), "wrong", 1},
        // The JSON reader takes UTF-8 only, so a UTF-16 file does not parse.
        {"Utf16Document", Utf16LittleEndianWithMark(AsciiUnits(AccountWithPwd(digest))), "wrong", 1},
        {"NotJson", "admin=secret\n", kAdminPassword, 1},
        {"EmptyFile", "", kAdminPassword, 1},
        {"AdminNull", R"({"admin": null})", kAdminPassword, 1},
        {"AdminMissing", R"({"user": {"login_safe": {"pwd": "x"}}})", kAdminPassword, 1},
        {"LoginSafeEmptyObject", R"({"admin": {"login_safe": {}}})", kAdminPassword, 1},
        {"LoginSafeNull", R"({"admin": {"login_safe": null}})", kAdminPassword, 1},
        {"PwdNull", AccountWithPwd("null"), kAdminPassword, 1},
        // Documents of the wrong shape hold no digest that could be read.
        {"RootArray", "[" + AccountWithPwd(digest) + "]", "wrong", 1},
        {"RootString", "\"admin\"", "wrong", 1},
        {"AdminString", R"({"admin": "root"})", "wrong", 1},
        {"LoginSafeArray", R"({"admin": {"login_safe": ["pwd"]}})", "wrong", 1},
        {"PwdArray", AccountWithPwd("[" + digest + "]"), "wrong", 1},
        {"PwdObject", AccountWithPwd("{\"md5\": " + digest + "}"), "wrong", 1},
        {"NestingBeyondReaderLimit", std::string(100000, '['), "wrong", 1},
        {"NestingWithinReaderLimit", std::string(900, '[') + std::string(900, ']'), "wrong", 1},
    };
}

// Returns an empty string when the folder is there, otherwise a message that names the path.
std::string MissingJsonCorpus() {
    std::error_code error;
    // With the error code this overload does not throw; a path that cannot be examined gives false
    // and is reported as missing too.
    if (std::filesystem::is_directory(RALLIX_JSON_CORPUS_DIR, error)) return std::string();
    return std::string("the outside JSON corpus (JSONTestSuite) is missing: no folder ") + RALLIX_JSON_CORPUS_DIR +
           "; set RALLIX_TESTDATA_DIR to the folder that holds JSONTestSuite";
}

// Only the exact value "true" counts; "1", "TRUE" or an unset variable gives false.
bool RunsUnderCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// Needs the folder to exist, as MissingJsonCorpus can tell beforehand: this iterator throws when
// it cannot open it. A folder without matching entries returns 0.
int ForEachCorpusDocument(const std::function<void(const std::filesystem::path&)>& check) {
    int documents = 0;
    // Subfolders are not entered, and the order of entries is unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(RALLIX_JSON_CORPUS_DIR)) {
        // The extension is compared exactly, so "a.JSON" is skipped and not counted.
        if (entry.path().extension() != ".json") continue;
        check(entry.path());
        ++documents;
    }
    return documents;
}

}  // namespace rallix_test
