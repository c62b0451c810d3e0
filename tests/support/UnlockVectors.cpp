// Parsing the tab-separated unlock vectors.
#include "tests/support/UnlockVectors.h"

#include "tests/support/VerifierVectors.h"

#include <fstream>
#include <sstream>

namespace rallix_test {

namespace {

// Turns tab-separated tables into typed vectors for the tests. Each reader takes its rows from
// ReadTable, which is all or nothing: one line with the wrong number of fields, a blank line
// included, discards the whole table. An empty field in the middle of a line is kept, but an empty
// last field is not counted.
std::vector<std::vector<std::string>> ReadTable(const std::string& path, size_t fields) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> row;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) row.push_back(field);
        if (row.size() != fields) return {};
        rows.push_back(row);
    }
    return rows;
}

// Four hex digits make one code unit, high digits first: "00410042" gives "AB". Fewer than four
// digits left at the end are ignored.
std::u16string Utf16FromHex(const std::string& hex) {
    std::u16string text;
    for (size_t i = 0; i + 3 < hex.size(); i += 4) {
        text += static_cast<char16_t>(std::stoul(hex.substr(i, 4), nullptr, 16));
    }
    return text;
}

}  // namespace

std::vector<UnlockKeyVector> ReadUnlockKeyVectors(const std::string& folder) {
    std::vector<UnlockKeyVector> keys;
    for (const auto& row : ReadTable(folder + "/unlock-keys.tsv", 4)) {
        // The braces fill the members in their declared order, so the file's columns and the
        // struct must keep the same order.
        keys.push_back({row[0], row[1], row[2], row[3]});
    }
    return keys;
}

std::vector<UnlockCodeVector> ReadUnlockCodeVectors(const std::string& folder) {
    std::vector<UnlockCodeVector> codes;
    for (const auto& row : ReadTable(folder + "/unlock-codes.tsv", 7)) {
        UnlockCodeVector code;
        code.name = row[0];
        code.key = row[1];
        code.thisComputer = row[2] == "this-computer";
        // For this computer the host and time columns are not parsed, and both members keep their
        // defaults.
        if (!code.thisComputer) {
            code.host = Utf16FromHex(row[2]);
            code.now = static_cast<uint32_t>(std::stoul(row[3]));
        }
        // Hex lets the typed text hold tabs and line ends without breaking the table.
        code.typed = BytesFromHex(row[4]);
        code.result = row[5];
        code.expiryMinutes = static_cast<uint32_t>(std::stoul(row[6]));
        codes.push_back(code);
    }
    return codes;
}

std::vector<KeyFileVector> ReadKeyFileVectors(const std::string& folder) {
    std::vector<KeyFileVector> files;
    for (const auto& row : ReadTable(folder + "/key-files.tsv", 4)) files.push_back({row[0], row[1], row[2], row[3]});
    return files;
}

// The first match wins, and the result is a copy that does not depend on the list.
UnlockKeyVector FindUnlockKey(const std::vector<UnlockKeyVector>& keys, const std::string& name) {
    for (const UnlockKeyVector& key : keys) {
        if (key.name == name) return key;
    }
    return {};
}

}  // namespace rallix_test
