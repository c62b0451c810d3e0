#include "checks/AdminAccount.h"

#include "checks/PasswdDigest.h"

#include <json/json.h>

#include <cstring>
#include <fstream>
#include <iterator>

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

}  // namespace

std::string AdminAccountFilePath(const char* folder) {
    return std::string(folder) + "\\" + "dc\\config\\sys_account.js";
}

int CheckAdminAccountFile(const char* password, const std::string& accountFilePath) noexcept {
    if (password == nullptr || *password == '\0') return kRefused;
    try {
        std::string document;
        {
            // Text mode, shared for reading and writing, as the component keeps it open.
            std::ifstream file(accountFilePath);
            if (!file.is_open()) return kAllowed;
            document.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        return CheckAdminAccountDocument(password, document.data(), document.size());
    } catch (...) {
        return kAllowed;
    }
}

int CheckAdminAccountDocument(const char* password, const char* data, size_t size) noexcept {
    if (password == nullptr || *password == '\0') return kRefused;
    if (data == nullptr) size = 0;
    const char* begin = data == nullptr ? "" : data;
    try {
        Json::Value root;
        Json::Reader reader;
        if (!reader.parse(begin, begin + size, root, true)) return kAllowed;
        const Json::Value* stored = FindStoredDigest(root);
        if (stored == nullptr) return kAllowed;
        // Numbers and booleans convert to their text, which never equals a digest.
        const std::string storedText = stored->asString();
        const std::string typed = PasswdDigest(password, "");
        return (!typed.empty() && typed == storedText) ? kAllowed : kRefused;
    } catch (...) {
        // The reader throws past its nesting limit; such a file is unreadable, like any
        // other document that does not parse.
        return kAllowed;
    }
}
