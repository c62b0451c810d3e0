// Runs password digests inside one function so that callgrind can count the instructions of
// one digest: scripts/count-digest-instructions.sh. Arguments: message length, count.
#include <cstdlib>
#include <cstring>
#include <string>

#include "checks/PasswdDigest.h"

// The only function whose instructions are counted; the digests' hex text and returned
// strings are included, as they are in every use.
extern "C" __attribute__((noinline)) void MeasuredDigests(const char* password, long count) {
    for (long i = 0; i < count; ++i) {
        const std::string digest = PasswdDigest(password, PasswdSalt);
        if (digest.empty()) {
            std::abort();
        }
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const size_t length = std::strtoul(argv[1], nullptr, 10);
    const long count = std::strtol(argv[2], nullptr, 10);
    const size_t saltLength = std::strlen(PasswdSalt);
    if (length <= saltLength || length > kPasswdMessageCapacity || count <= 0) {
        return 2;
    }
    std::string password;
    for (size_t i = 0; i < length - saltLength; ++i) {
        password += static_cast<char>('!' + (i * 37 + 11) % 94);
    }
    // Once outside the counted function, so that lazy symbol binding is not counted.
    MeasuredDigests(password.c_str(), 1);
    MeasuredDigests(password.c_str(), count);
    return 0;
}
