// Reads the stored verifiers that make-verifier-vectors.py computed with Python's hashlib when
// the tests started, for the native format tests and the tests of the real DLL.
#pragma once

#include <string>
#include <vector>

namespace rallix_test {

struct VerifierVector {
    std::string name;
    std::string password;  // bytes as given to the check
    std::string stored;    // the Passwd value
    int accepted = 0;      // the check's answer for password
    std::string kind;      // "pbkdf2", "legacy" or "unusable"
};

std::string BytesFromHex(const std::string& hex);

// Empty when the file is missing or a line does not have its five fields.
std::vector<VerifierVector> ReadVerifierVectors(const char* path);

}  // namespace rallix_test
