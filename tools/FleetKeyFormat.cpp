// Reading and writing the fleet key file: PEM around PKCS#8 around SEC1, P-256 only.
#include "tools/FleetKeyFormat.h"

#include "checks/Base64Text.h"
#include "checks/SecretBytes.h"

#include <cstring>

namespace {

// PrivateKeyInfo up to the scalar: SEQUENCE, version 0, { id-ecPublicKey, prime256v1 }, OCTET
// STRING { SEQUENCE { version 1, OCTET STRING of 32 bytes: the scalar follows.
constexpr unsigned char kHeadWithoutParameters[] = {
    0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
    0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x04, 0x6d, 0x30, 0x6b, 0x02, 0x01, 0x01, 0x04, 0x20};
constexpr unsigned char kHeadWithParameters[] = {
    0x30, 0x81, 0x93, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
    0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x04, 0x79, 0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};
// The same without the public key, which some tools leave out: the lengths differ.
constexpr unsigned char kHeadWithoutParametersOrPoint[] = {
    0x30, 0x41, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08,
    0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x04, 0x27, 0x30, 0x25, 0x02, 0x01, 0x01, 0x04, 0x20};
constexpr unsigned char kHeadWithParametersWithoutPoint[] = {
    0x30, 0x4d, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08,
    0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x04, 0x33, 0x30, 0x31, 0x02, 0x01, 0x01, 0x04, 0x20};
// [0] { prime256v1 } after the scalar.
constexpr unsigned char kCurveParameters[] = {0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
// [1] { BIT STRING, no unused bits, 04 }: X and Y follow.
constexpr unsigned char kPointHead[] = {0xa1, 0x44, 0x03, 0x42, 0x00, 0x04};

constexpr unsigned char kEcPublicKeyOid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr unsigned char kPrime256v1Oid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

constexpr size_t kScalarBytes = kUnlockCoordinateBytes;
constexpr size_t kLongestDer =
    sizeof(kHeadWithParameters) + kScalarBytes + sizeof(kCurveParameters) + sizeof(kPointHead) + kUnlockPointBytes;
// Far more than any P-256 key file holds; a larger block is not one.
constexpr size_t kLongestBase64 = 4096;

const char kBeginMark[] = "-----BEGIN ";
const char kEndMark[] = "-----END ";
const char kMarkClose[] = "-----";

struct Bytes {
    const unsigned char* data;
    size_t length;
};

// One DER element with a definite length (at most two length bytes); advances past it.
bool NextElement(Bytes& rest, unsigned char& tag, Bytes& content) {
    if (rest.length < 2) return false;
    size_t length = rest.data[1];
    size_t header = 2;
    if (length & 0x80) {
        const size_t lengthBytes = length & 0x7f;
        if (lengthBytes == 0 || lengthBytes > 2 || rest.length < 2 + lengthBytes) return false;
        length = 0;
        for (size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | rest.data[2 + i];
        header += lengthBytes;
    }
    if (rest.length - header < length) return false;
    tag = rest.data[0];
    content = {rest.data + header, length};
    rest = {rest.data + header + length, rest.length - header - length};
    return true;
}

bool Equals(const Bytes& bytes, const unsigned char* expected, size_t length) {
    return bytes.length == length && std::memcmp(bytes.data, expected, length) == 0;
}

// Which key the AlgorithmIdentifier names, as far as the structure can be walked: only for the
// message; acceptance compares whole forms.
FleetKeyFileResult ClassifyAlgorithm(const unsigned char* der, size_t length) {
    Bytes rest = {der, length};
    unsigned char tag = 0;
    Bytes info, version, algorithm, oid, parameters;
    if (!NextElement(rest, tag, info) || tag != 0x30 || !NextElement(info, tag, version) || tag != 0x02 ||
        !NextElement(info, tag, algorithm) || tag != 0x30 || !NextElement(algorithm, tag, oid) || tag != 0x06) {
        return FleetKeyFileResult::kMalformed;
    }
    if (!Equals(oid, kEcPublicKeyOid, sizeof(kEcPublicKeyOid))) {
        return FleetKeyFileResult::kOtherKeyType;
    }
    if (!NextElement(algorithm, tag, parameters) || tag != 0x06 ||
        !Equals(parameters, kPrime256v1Oid, sizeof(kPrime256v1Oid))) {
        return FleetKeyFileResult::kOtherCurve;
    }
    return FleetKeyFileResult::kMalformed;
}

bool StartsWith(const unsigned char* der, size_t length, const unsigned char* head, size_t headLength) {
    return length >= headLength && std::memcmp(der, head, headLength) == 0;
}

// The line from start to the next LF (or the end), without its CR and trailing blanks.
std::string LineAt(const std::string& text, size_t start, size_t& next) {
    size_t end = text.find('\n', start);
    next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    while (end > start && (text[end - 1] == '\r' || text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.substr(start, end - start);
}

bool EndsWith(const std::string& text, const char* tail) {
    const size_t length = std::strlen(tail);
    return text.size() >= length && text.compare(text.size() - length, length, tail) == 0;
}

FleetKeyFileResult ResultOfLabel(const std::string& label) {
    if (label == "PRIVATE KEY") return FleetKeyFileResult::kRead;
    if (label == "ENCRYPTED PRIVATE KEY") return FleetKeyFileResult::kEncrypted;
    // openssl ecparam -genkey writes the parameters block first unless told -noout.
    if (label == "EC PRIVATE KEY" || label == "EC PARAMETERS") return FleetKeyFileResult::kTraditionalEcKey;
    return FleetKeyFileResult::kOtherKeyType;
}

}  // namespace

FleetKeyFileResult ReadFleetKeyDer(const unsigned char* der, size_t length, FleetPrivateKey& key) {
    if (der == nullptr) {
        return FleetKeyFileResult::kMalformed;
    }
    const unsigned char* scalar = nullptr;
    const unsigned char* point = nullptr;
    if (length == sizeof(kHeadWithoutParameters) + kScalarBytes + sizeof(kPointHead) + kUnlockPointBytes &&
        StartsWith(der, length, kHeadWithoutParameters, sizeof(kHeadWithoutParameters))) {
        scalar = der + sizeof(kHeadWithoutParameters);
        point = scalar + kScalarBytes;
    } else if (length == kLongestDer && StartsWith(der, length, kHeadWithParameters, sizeof(kHeadWithParameters)) &&
               std::memcmp(der + sizeof(kHeadWithParameters) + kScalarBytes, kCurveParameters,
                           sizeof(kCurveParameters)) == 0) {
        scalar = der + sizeof(kHeadWithParameters);
        point = scalar + kScalarBytes + sizeof(kCurveParameters);
    } else if ((length == sizeof(kHeadWithoutParametersOrPoint) + kScalarBytes &&
                StartsWith(der, length, kHeadWithoutParametersOrPoint, sizeof(kHeadWithoutParametersOrPoint))) ||
               (length == sizeof(kHeadWithParametersWithoutPoint) + kScalarBytes + sizeof(kCurveParameters) &&
                StartsWith(der, length, kHeadWithParametersWithoutPoint, sizeof(kHeadWithParametersWithoutPoint)) &&
                std::memcmp(der + sizeof(kHeadWithParametersWithoutPoint) + kScalarBytes, kCurveParameters,
                            sizeof(kCurveParameters)) == 0)) {
        return FleetKeyFileResult::kNoPublicKey;
    } else {
        return ClassifyAlgorithm(der, length);
    }
    if (std::memcmp(point, kPointHead, sizeof(kPointHead)) != 0) {
        return FleetKeyFileResult::kMalformed;
    }
    std::memcpy(key.scalar, scalar, kScalarBytes);
    std::memcpy(key.publicKey.point, point + sizeof(kPointHead), kUnlockPointBytes);
    return FleetKeyFileResult::kRead;
}

FleetKeyFileResult ReadFleetKeyPem(const std::string& text, FleetPrivateKey& key) {
    size_t next = 0;
    std::string line;
    bool begun = false;
    while (next < text.size()) {
        line = LineAt(text, next, next);
        if (line.compare(0, sizeof(kBeginMark) - 1, kBeginMark) == 0) {
            begun = true;
            break;
        }
    }
    if (!begun) {
        return FleetKeyFileResult::kNotPem;
    }
    if (!EndsWith(line, kMarkClose) || line.size() < sizeof(kBeginMark) - 1 + sizeof(kMarkClose) - 1) {
        return FleetKeyFileResult::kMalformed;
    }
    const std::string label =
        line.substr(sizeof(kBeginMark) - 1, line.size() - (sizeof(kBeginMark) - 1) - (sizeof(kMarkClose) - 1));
    const FleetKeyFileResult labelled = ResultOfLabel(label);
    if (labelled != FleetKeyFileResult::kRead) {
        return labelled;
    }

    const std::string endLine = std::string(kEndMark) + label + kMarkClose;
    std::string base64;
    bool ended = false;
    while (next < text.size() && base64.size() <= kLongestBase64) {
        line = LineAt(text, next, next);
        if (line == endLine) {
            ended = true;
            break;
        }
        base64 += line;
        SecureWipe(&line[0], line.size());
    }
    FleetKeyFileResult result = FleetKeyFileResult::kMalformed;
    // Room for the other keys too (RSA, P-384, explicit parameters), so that they are named.
    unsigned char der[kLongestBase64 / 4 * 3];
    size_t derLength = 0;
    if (ended && !base64.empty() &&
        DecodeBase64(kStandardBase64, base64.data(), base64.size(), der, sizeof(der), derLength)) {
        result = ReadFleetKeyDer(der, derLength, key);
        SecureWipe(der, derLength);
    }
    SecureWipe(&base64[0], base64.size());
    return result;
}

std::string FleetKeyDer(const FleetPrivateKey& key) {
    std::string der(reinterpret_cast<const char*>(kHeadWithoutParameters), sizeof(kHeadWithoutParameters));
    der.append(reinterpret_cast<const char*>(key.scalar), kScalarBytes);
    der.append(reinterpret_cast<const char*>(kPointHead), sizeof(kPointHead));
    der.append(reinterpret_cast<const char*>(key.publicKey.point), kUnlockPointBytes);
    return der;
}

std::string FleetKeyPem(const FleetPrivateKey& key) {
    std::string der = FleetKeyDer(key);
    std::string base64 = EncodeBase64(kStandardBase64, reinterpret_cast<const unsigned char*>(der.data()), der.size());
    SecureWipe(&der[0], der.size());
    std::string pem = "-----BEGIN PRIVATE KEY-----\n";
    for (size_t i = 0; i < base64.size(); i += 64) {
        pem.append(base64, i, 64);
        pem += '\n';
    }
    pem += "-----END PRIVATE KEY-----\n";
    SecureWipe(&base64[0], base64.size());
    return pem;
}

const char* DescribeFleetKeyFileResult(FleetKeyFileResult result) {
    switch (result) {
    case FleetKeyFileResult::kRead:
        return "";
    case FleetKeyFileResult::kNotPem:
        return "is not a PEM private key file (no -----BEGIN PRIVATE KEY----- line)";
    case FleetKeyFileResult::kEncrypted:
        return "is an encrypted key: decrypt it first (openssl pkey -in FILE -out PLAIN.pem)";
    case FleetKeyFileResult::kTraditionalEcKey:
        return "is an EC PRIVATE KEY file, not PKCS#8: convert it (openssl pkcs8 -topk8 -nocrypt -in FILE -out "
               "KEY.pem)";
    case FleetKeyFileResult::kOtherKeyType:
        return "is not an EC private key: a fleet key is P-256 (unlock-key new, or openssl genpkey -algorithm EC "
               "-pkeyopt ec_paramgen_curve:P-256)";
    case FleetKeyFileResult::kOtherCurve:
        return "is an EC key on another curve: a fleet key is P-256 (prime256v1)";
    case FleetKeyFileResult::kNoPublicKey:
        return "holds no public key: rewrite it with openssl pkey -in FILE -out KEY.pem";
    case FleetKeyFileResult::kMalformed:
        return "is not a P-256 key in the form openssl genpkey writes (damaged, or other DER)";
    }
    return "cannot be read";
}
