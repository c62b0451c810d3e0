// libFuzzer target for the administrator account check: any bytes, as the file layer hands
// them over, give 0 or 1 without a fault, and an empty password is always refused.
//
// Input: the account document, then optionally a NUL byte and the password. The split is at
// the last NUL, so NUL bytes inside the document never move it; an input without one is all
// document, checked with the password whose digest the starting documents store.
#include "checks/AdminAccount.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kInputPassword = "admin-secret";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t documentSize = size;
    std::string password = kInputPassword;
    for (size_t i = size; i > 0; --i) {
        if (bytes[i - 1] == '\0') {
            documentSize = i - 1;
            password.assign(bytes + i, size - i);
            break;
        }
    }
    // The document gets a buffer of exactly its size, so ASan sees any read past its end.
    char* document = static_cast<char*>(std::malloc(documentSize == 0 ? 1 : documentSize));
    if (document == nullptr) {
        return 0;
    }
    std::memcpy(document, bytes, documentSize);

    const int result = CheckAdminAccountDocument(password.c_str(), document, documentSize);
    if (result != 0 && result != 1) {
        std::abort();
    }
    if (password.empty() && result != 0) {
        std::abort();
    }
    std::free(document);
    return 0;
}
