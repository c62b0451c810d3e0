#include "checks/AdminAccount.h"

#include "checks/PasswdDigest.h"
#include "config/SystemErrors.h"

#include <json/json.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int kRefused = 0;
constexpr int kAllowed = 1;

const Json::Value* FindMember(const Json::Value& object, const char* name) {
    return object.find(name, name + std::strlen(name));
}

// The digest member, or null when the document does not hold one. A member of the wrong
// kind (an array where an object belongs, a pwd that is an object) holds no digest either.
const Json::Value* FindStoredDigest(const Json::Value& root) {
    if (!root.isObject()) return nullptr;
    const Json::Value* admin = FindMember(root, "admin");
    if (admin == nullptr || !admin->isObject()) return nullptr;
    const Json::Value* loginSafe = FindMember(*admin, "login_safe");
    if (loginSafe == nullptr || !loginSafe->isObject()) return nullptr;
    const Json::Value* pwd = FindMember(*loginSafe, "pwd");
    if (pwd == nullptr || pwd->isNull() || pwd->isArray() || pwd->isObject()) return nullptr;
    return pwd;
}

enum class FileRead { kRead, kMissing, kUnreadable };

// No file is there when it is not found, or when the name could not name one at all (the
// caller's folder is outside input); any other failure is a file that exists but cannot be
// read.
bool LastErrorMeansMissing() {
#ifdef _WIN32
    switch (LastRuntimeFileError()) {
    case 2:    // ERROR_FILE_NOT_FOUND
    case 3:    // ERROR_PATH_NOT_FOUND
    case 15:   // ERROR_INVALID_DRIVE
    case 123:  // ERROR_INVALID_NAME
    case 161:  // ERROR_BAD_PATHNAME
    case 206:  // ERROR_FILENAME_EXCED_RANGE
        return true;
    default:
        return false;
    }
#else
    return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG;
#endif
}

// Text mode, shared for reading and writing (the runtime's default), as the component keeps
// the file open.
FileRead ReadTextFile(const std::string& path, std::string& text) {
    ClearRuntimeFileError();
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return LastErrorMeansMissing() ? FileRead::kMissing : FileRead::kUnreadable;
    bool readToEnd = false;
    try {
        char chunk[4096];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, got);
        readToEnd = !std::ferror(file);
    } catch (const std::bad_alloc&) {}
    std::fclose(file);
    return readToEnd ? FileRead::kRead : FileRead::kUnreadable;
}

// The answer, with the outcome noted where the caller asked for it.
int Decided(AdminCheckOutcome decided, AdminCheckOutcome* outcome) {
    if (outcome != nullptr) *outcome = decided;
    return decided == AdminCheckOutcome::kMatched || decided == AdminCheckOutcome::kNothingToCheck ? kAllowed
                                                                                                   : kRefused;
}

}  // namespace

std::string AdminAccountFilePath(const char* folder) {
    return std::string(folder) + "\\" + "dc\\config\\sys_account.js";
}

int CheckAdminAccountFile(const char* password, const std::string& accountFilePath,
                          AdminCheckOutcome* outcome) noexcept {
    if (password == nullptr || *password == '\0') return Decided(AdminCheckOutcome::kEmptyArgument, outcome);
    std::string document;
    switch (ReadTextFile(accountFilePath, document)) {
    case FileRead::kMissing:
        return Decided(AdminCheckOutcome::kNothingToCheck, outcome);
    case FileRead::kUnreadable:
        return Decided(AdminCheckOutcome::kUnreadable, outcome);
    case FileRead::kRead:
        break;
    }
    return CheckAdminAccountDocument(password, document.data(), document.size(), outcome);
}

int CheckAdminAccountDocument(const char* password, const char* data, size_t size,
                              AdminCheckOutcome* outcome) noexcept {
    if (password == nullptr || *password == '\0') return Decided(AdminCheckOutcome::kEmptyArgument, outcome);
    if (data == nullptr) {
        data = "";
        size = 0;
    }
    static const char kUtf8Mark[] = "\xEF\xBB\xBF";
    if (size >= sizeof(kUtf8Mark) - 1 && std::memcmp(data, kUtf8Mark, sizeof(kUtf8Mark) - 1) == 0) {
        data += sizeof(kUtf8Mark) - 1;
        size -= sizeof(kUtf8Mark) - 1;
    }
    try {
        Json::Value root;
        Json::Reader reader;
        if (!reader.parse(data, data + size, root, true)) return Decided(AdminCheckOutcome::kNothingToCheck, outcome);
        const Json::Value* stored = FindStoredDigest(root);
        if (stored == nullptr) return Decided(AdminCheckOutcome::kNothingToCheck, outcome);
        // Numbers and booleans convert to their text, which never equals a digest.
        const std::string storedText = stored->asString();
        const std::string typed = PasswdDigest(password, "");
        return Decided(
            !typed.empty() && typed == storedText ? AdminCheckOutcome::kMatched : AdminCheckOutcome::kMismatch,
            outcome);
    } catch (...) {
        // The reader throws past its nesting limit; such a file is unreadable, like any
        // other document that does not parse.
        return Decided(AdminCheckOutcome::kNothingToCheck, outcome);
    }
}
