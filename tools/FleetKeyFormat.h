// The fleet signing key's file: an unencrypted PKCS#8 PEM private key of P-256, the form
// `openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256` writes.
//
// Contract: pure, no state, any thread; platform-neutral, so the native fuzzer reaches the reader.
// The reader accepts exactly two DER forms and nothing else: PrivateKeyInfo version 0 with the
// AlgorithmIdentifier id-ecPublicKey + prime256v1, whose OCTET STRING holds the SEC1 ECPrivateKey
// (version 1, the 32-byte scalar, then the public key [1]), with or without the curve again as
// parameters [0] (OpenSSL 3 leaves them out, OpenSSL 1.1 writes them). Around the DER it follows
// RFC 7468: text before the BEGIN line and after the END line is ignored, lines may end in CR LF,
// and the base64 between is strict. On failure the key is untouched. The key, the DER and the
// PEM are secrets: callers wipe them (SecureWipe) when done.
#pragma once

#include "checks/UnlockCodeFormat.h"

#include <cstddef>
#include <string>

struct FleetPrivateKey {
    unsigned char scalar[kUnlockCoordinateBytes] = {};  // d, big-endian
    UnlockPublicKey publicKey;                          // d times the base point, as the file holds it
};

enum class FleetKeyFileResult {
    kRead,
    kNotPem,            // no "-----BEGIN ... -----" line at all
    kEncrypted,         // ENCRYPTED PRIVATE KEY: decrypt it first
    kTraditionalEcKey,  // a SEC1 "EC PRIVATE KEY" file (openssl ecparam -genkey): convert to PKCS#8
    kOtherKeyType,      // RSA, DSA, Ed25519, a public key... anything but an EC private key
    kOtherCurve,        // an EC key on another curve, or with explicit curve parameters
    kNoPublicKey,       // P-256 but without the public key, which the tool needs
    kMalformed,         // none of the forms above: bad base64, other DER, trailing bytes
};

// Reads the PEM text of a key file.
FleetKeyFileResult ReadFleetKeyPem(const std::string& text, FleetPrivateKey& key);

// Reads the DER of a PrivateKeyInfo.
FleetKeyFileResult ReadFleetKeyDer(const unsigned char* der, size_t length, FleetPrivateKey& key);

// The 138-byte DER that OpenSSL 3 writes (no parameters in the ECPrivateKey), and its PEM with
// 64-character lines and LF line ends.
std::string FleetKeyDer(const FleetPrivateKey& key);
std::string FleetKeyPem(const FleetPrivateKey& key);

// What was wrong and what to do, one sentence for the tool's message ("" for kRead).
const char* DescribeFleetKeyFileResult(FleetKeyFileResult result);
