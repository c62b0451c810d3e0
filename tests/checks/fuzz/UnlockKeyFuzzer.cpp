// Differential libFuzzer target for the UnlockKey value, which comes from a configuration file:
// any bytes read strictly or not at all, and the standard base64 beneath agrees with OpenSSL's.
//
// Findings: a crash or sanitizer report; a key value that does not write back to exactly its
// text (the form is canonical); base64 that decodes but does not encode back, or that OpenSSL
// decodes to other bytes.
#include "checks/Base64Text.h"
#include "checks/UnlockCodeFormat.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Finding(const char* what, size_t size) {
    std::fprintf(stderr, "UnlockKeyFuzzer: %s for input of %zu bytes\n", what, size);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    UnlockPublicKey key;
    if (ReadUnlockKeyValue(input, key)) {
        if (FormatUnlockKeyValue(key) != input) Finding("key value does not write back", size);
        if (UnlockKeyDer(key).size() != kUnlockKeyDerBytes) Finding("key's DER has another length", size);
    }

    unsigned char decoded[512];
    size_t written = 0;
    if (DecodeBase64(kStandardBase64, input.data(), input.size(), decoded, sizeof(decoded), written)) {
        if (written > sizeof(decoded)) Finding("decoder wrote past its capacity", size);
        if (EncodeBase64(kStandardBase64, decoded, written) != input) Finding("base64 does not encode back", size);
        // OpenSSL decodes whole groups and counts the padding as zero bytes.
        std::vector<unsigned char> reference(input.size() / 4 * 3 + 1);
        const int produced = EVP_DecodeBlock(reference.data(), data, static_cast<int>(size));
        if (produced < 0 || static_cast<size_t>(produced) < written ||
            std::memcmp(reference.data(), decoded, written) != 0) {
            Finding("OpenSSL decodes the base64 otherwise", size);
        }
    }
    return 0;
}
