// Reads the stored verifiers that make-verifier-vectors.py computed with Python's hashlib when
// the tests started, for the native format tests and the tests of the real DLL.
#pragma once

#include <fstream>
#include <sstream>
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

inline std::string BytesFromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Empty when the file is missing or a line does not have its five fields.
inline std::vector<VerifierVector> ReadVerifierVectors(const char* path) {
    std::vector<VerifierVector> vectors;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() != 5) return {};
        vectors.push_back({fields[0], BytesFromHex(fields[1]), fields[2], fields[3] == "1", fields[4]});
    }
    return vectors;
}

}  // namespace rallix_test
