// Differential libFuzzer target for the fleet key file, which the administrator's tool reads:
// the input is taken both as DER and as PEM text.
//
// Findings: a crash or sanitizer report; a key read from DER or PEM that does not write and read
// back to itself; a 138-byte DER read that is not exactly what the writer writes; DER the reader
// takes that OpenSSL does not parse as a PKCS#8 id-ecPublicKey key.
#include "tools/FleetKeyFormat.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void Finding(const char* what, size_t size) {
    std::fprintf(stderr, "FleetKeyFuzzer: %s for input of %zu bytes\n", what, size);
    std::abort();
}

void ExpectRoundTrip(const FleetPrivateKey& key, size_t size) {
    const std::string der = FleetKeyDer(key);
    FleetPrivateKey again;
    if (ReadFleetKeyDer(reinterpret_cast<const unsigned char*>(der.data()), der.size(), again) !=
            FleetKeyFileResult::kRead ||
        std::memcmp(&key, &again, sizeof(key)) != 0) {
        Finding("written DER does not read back", size);
    }
    if (ReadFleetKeyPem(FleetKeyPem(key), again) != FleetKeyFileResult::kRead ||
        std::memcmp(&key, &again, sizeof(key)) != 0) {
        Finding("written PEM does not read back", size);
    }
}

bool OpensslReadsAnEcPkcs8Key(const uint8_t* data, size_t size) {
    const unsigned char* cursor = data;
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(size));
    if (info == nullptr) return false;
    const ASN1_OBJECT* algorithm = nullptr;
    const bool whole = cursor == data + size;
    const bool ec = PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info) == 1 &&
                    OBJ_obj2nid(algorithm) == NID_X9_62_id_ecPublicKey;
    PKCS8_PRIV_KEY_INFO_free(info);
    return whole && ec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FleetPrivateKey key;
    if (ReadFleetKeyDer(data, size, key) == FleetKeyFileResult::kRead) {
        ExpectRoundTrip(key, size);
        if (size == FleetKeyDer(key).size() && std::memcmp(FleetKeyDer(key).data(), data, size) != 0) {
            Finding("DER read is not the form the writer writes", size);
        }
        if (!OpensslReadsAnEcPkcs8Key(data, size)) Finding("OpenSSL does not read the DER as an EC key", size);
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (ReadFleetKeyPem(text, key) == FleetKeyFileResult::kRead) ExpectRoundTrip(key, size);
    return 0;
}
