// Parsing the tab-separated verifier vectors: name, password in hex, stored value, answer, kind.
#include "tests/support/VerifierVectors.h"

#include <fstream>
#include <sstream>

namespace rallix_test {

// Decodes hex columns and reads the verifier table, giving up the whole table at the first line
// without five fields. Two digits make one byte, so "4100" gives 41 00, and an odd last digit is
// ignored.
std::string BytesFromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

std::vector<VerifierVector> ReadVerifierVectors(const char* path) {
    std::vector<VerifierVector> vectors;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() != 5) return {};
        // Only the exact text "1" counts as accepted; anything else is stored as 0.
        vectors.push_back({fields[0], BytesFromHex(fields[1]), fields[2], fields[3] == "1", fields[4]});
    }
    return vectors;
}

}  // namespace rallix_test
