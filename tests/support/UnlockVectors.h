// Reads the unlock keys, codes and key files that make-unlock-vectors.py computed with Python's
// cryptography and openssl when the tests started.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rallix_test {

struct UnlockKeyVector {
    std::string name;
    std::string value;        // the UnlockKey value
    std::string state;        // "usable", "absent", "malformed", "unimportable" or "off-curve"
    std::string fingerprint;  // of a usable key, as sha256sum of its DER begins
};

struct UnlockCodeVector {
    std::string name;
    std::string key;             // the name of the key row it is checked with
    bool thisComputer = false;   // for the name GetComputerNameW gives, at the real time
    std::u16string host;         // the computer's name otherwise
    uint32_t now = 0;            // the time of the check otherwise
    std::string typed;           // the typed text
    std::string result;          // UnlockCodeResultName of the answer
    uint32_t expiryMinutes = 0;  // E when the text reads as a code
};

struct KeyFileVector {
    std::string name;
    std::string file;       // below the vectors' folder
    std::string result;     // "read", "not-pem", "encrypted", "traditional-ec-key", "other-key-type",
                            // "other-curve", "no-public-key" or "malformed"
    std::string unlockKey;  // the public half's UnlockKey value, "-" when the file is refused
};

// Empty when a file is missing or a line does not have its fields.
std::vector<UnlockKeyVector> ReadUnlockKeyVectors(const std::string& folder);
std::vector<UnlockCodeVector> ReadUnlockCodeVectors(const std::string& folder);
std::vector<KeyFileVector> ReadKeyFileVectors(const std::string& folder);

// The row named name, or a row with an empty name when there is none.
UnlockKeyVector FindUnlockKey(const std::vector<UnlockKeyVector>& keys, const std::string& name);

}  // namespace rallix_test
