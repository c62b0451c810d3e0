// Reading and writing the unlock key value, the typed code, the host name and the signed message.
#include "checks/UnlockCodeFormat.h"

#include "checks/Base64Text.h"

#include <cstring>

namespace {

// Turns the configured key, the typed code and the host name into the exact bytes a signature is
// checked over, and back into text. ReadUnlockKeyValue and ReadUnlockCode decode into local
// buffers and fill their out-parameter as the last step; the Format functions write the same
// layouts. UnlockHostName gives the UTF-8 that UnlockMessage puts between its label and the
// expiry. Whoever makes a code and whoever checks it must get identical bytes, so a changed label,
// alphabet, bit order or name rule invalidates existing codes.
const char kCrockfordAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
const char kMessageLabel[] = "rallix-unlock-1";
constexpr size_t kCodeBits = kUnlockCodePayloadBytes * 8;
constexpr size_t kFillingBits = kUnlockCodeSymbols * 5 - kCodeBits;
static_assert(kFillingBits == 3, "552 bits fill 111 symbols but for 3 bits");

// The value of a typed symbol, or -1; I and L read as 1 and O as 0, as a person may type them.
int SymbolValue(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'I' || c == 'L') return 1;
    if (c == 'O') return 0;
    if (c >= '0' && c <= '9') return c - '0';
    // Digits were answered above, so the search starts at the letters. U is not in the alphabet
    // and gives -1, as does a byte outside ASCII.
    for (int value = 10; value < 32; ++value) {
        if (kCrockfordAlphabet[value] == c) return value;
    }
    return -1;
}

void PutBigEndian32(uint32_t value, unsigned char* out) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

}  // namespace

bool ReadUnlockKeyValue(const std::string& value, UnlockPublicKey& key) {
    if (value.size() != kUnlockKeyValueLength) {
        return false;
    }
    unsigned char der[kUnlockKeyDerBytes];
    size_t written = 0;
    // 124 characters can stand for 91, 92 or 93 bytes depending on the padding, so the length test
    // above does not settle the decoded count.
    if (!DecodeBase64(kStandardBase64, value.data(), value.size(), der, sizeof(der), written) ||
        written != kUnlockKeyDerBytes) {
        return false;
    }
    constexpr size_t prefixBytes = sizeof(kUnlockKeyDerPrefix);
    // 04 marks the uncompressed point; 02 and 03 (compressed) would not fill the length anyway.
    if (std::memcmp(der, kUnlockKeyDerPrefix, prefixBytes) != 0 || der[prefixBytes] != 0x04) {
        return false;
    }
    std::memcpy(key.point, der + prefixBytes + 1, kUnlockPointBytes);
    return true;
}

std::string UnlockKeyDer(const UnlockPublicKey& key) {
    std::string der(reinterpret_cast<const char*>(kUnlockKeyDerPrefix), sizeof(kUnlockKeyDerPrefix));
    der += '\x04';
    der.append(reinterpret_cast<const char*>(key.point), kUnlockPointBytes);
    return der;
}

std::string FormatUnlockKeyValue(const UnlockPublicKey& key) {
    const std::string der = UnlockKeyDer(key);
    return EncodeBase64(kStandardBase64, reinterpret_cast<const unsigned char*>(der.data()), der.size());
}

bool ReadUnlockCode(const char* typed, UnlockCode& code) {
    if (typed == nullptr) {
        return false;
    }
    unsigned char payload[kUnlockCodePayloadBytes] = {};
    size_t symbols = 0;
    uint32_t bits = 0;
    size_t bitCount = 0;
    size_t produced = 0;
    for (const char* p = typed; *p != '\0'; ++p) {
        if (*p == '-' || *p == ' ') continue;
        const int value = SymbolValue(*p);
        if (value < 0 || symbols == kUnlockCodeSymbols) {
            return false;
        }
        ++symbols;
        // Bits already used drift off the top, since no more than 12 are still wanted. A code
        // starting 04 gives bits 4 and bitCount 10, so the first byte is 4 >> 2 = 1, the version.
        bits = (bits << 5) | static_cast<uint32_t>(value);
        bitCount += 5;
        // 110 symbols make 68 bytes with 6 bits over; the last symbol raises that to 11, which
        // yields byte 69 and leaves 3.
        if (bitCount >= 8 && produced < kUnlockCodePayloadBytes) {
            bitCount -= 8;
            payload[produced++] = static_cast<unsigned char>(bits >> bitCount);
        }
    }
    // After the last whole byte only the filling bits are left.
    if (symbols != kUnlockCodeSymbols || bitCount != kFillingBits || (bits & ((1u << kFillingBits) - 1)) != 0 ||
        payload[0] != kUnlockCodeVersion) {
        return false;
    }
    // Widening first matters: an unsigned char promotes to int, and shifting 128 or more left by
    // 24 would overflow it.
    code.expiryMinutes = (uint32_t{payload[1]} << 24) | (uint32_t{payload[2]} << 16) | (uint32_t{payload[3]} << 8) |
                         uint32_t{payload[4]};
    std::memcpy(code.signature, payload + 5, kUnlockSignatureBytes);
    return true;
}

std::string FormatUnlockCode(const UnlockCode& code) {
    unsigned char payload[kUnlockCodePayloadBytes];
    payload[0] = kUnlockCodeVersion;
    PutBigEndian32(code.expiryMinutes, payload + 1);
    std::memcpy(payload + 5, code.signature, kUnlockSignatureBytes);

    std::string text;
    text.reserve(kUnlockCodeSymbols + kUnlockCodeSymbols / kUnlockCodeGroupSymbols);
    uint32_t bits = 0;
    size_t bitCount = 0;
    size_t symbols = 0;
    const auto put = [&](uint32_t value) {
        if (symbols > 0 && symbols % kUnlockCodeGroupSymbols == 0) text += '-';
        text += kCrockfordAlphabet[value & 31];
        ++symbols;
    };
    for (unsigned char byte : payload) {
        bits = (bits << 8) | byte;
        bitCount += 8;
        while (bitCount >= 5) {
            bitCount -= 5;
            put(bits >> bitCount);
        }
    }
    // 552 bits are 110 symbols and 2 bits; shifting those up by 3 makes the last symbol, which
    // stands alone after the 22nd '-'.
    put(bits << (5 - bitCount));  // the filling bits are 0
    return text;
}

// The locale plays no part, so every computer gets the same result, and a second pass changes
// nothing: ReadThisComputerUnlockName applies this and UnlockHostName applies it again.
std::u16string UpperCaseAsciiLetters(const std::u16string& name) {
    std::u16string upper = name;
    for (char16_t& c : upper) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return upper;
}

bool UnlockHostName(const std::u16string& name, std::string& utf8) {
    if (name.empty()) {
        return false;
    }
    const std::u16string upper = UpperCaseAsciiLetters(name);
    std::string encoded;
    for (size_t i = 0; i < upper.size(); ++i) {
        uint32_t c = upper[i];
        if (c == 0) {
            return false;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            // Only a high surrogate followed by a low one is a character.
            if (c >= 0xDC00 || i + 1 == upper.size() || upper[i + 1] < 0xDC00 || upper[i + 1] > 0xDFFF) {
                return false;
            }
            // D83D DE00 becomes 10000 + F400 + 200 = 1F600 (hexadecimal). The ++i consumes the low
            // half, which would otherwise be refused as unpaired on the next round.
            c = 0x10000 + ((c - 0xD800) << 10) + (upper[++i] - 0xDC00);
        }
        if (c < 0x80) {
            encoded += static_cast<char>(c);
        } else if (c < 0x800) {
            encoded += static_cast<char>(0xC0 | (c >> 6));
            encoded += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            encoded += static_cast<char>(0xE0 | (c >> 12));
            encoded += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            encoded += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            encoded += static_cast<char>(0xF0 | (c >> 18));
            encoded += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            encoded += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            encoded += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    utf8 = encoded;
    return true;
}

// The name cannot hold a 0 byte once UnlockHostName has passed it, so the 0 after it marks its end
// without doubt, and two different pairs of name and expiry cannot give the same bytes. For "PC1"
// the message is 16 + 3 + 1 + 4 = 24 bytes.
std::string UnlockMessage(const std::string& hostName, uint32_t expiryMinutes) {
    std::string message(kMessageLabel, sizeof(kMessageLabel));  // with its 0 byte
    message += hostName;
    message += '\0';
    unsigned char expiry[4];
    PutBigEndian32(expiryMinutes, expiry);
    message.append(reinterpret_cast<const char*>(expiry), sizeof(expiry));
    return message;
}

// At the limit a code is still open: with now 1000, E 45640 (1000 + 44640) is kOpen, 45641 is
// kTooFarAhead and 1000 is kExpired.
UnlockWindow UnlockCodeWindow(uint32_t expiryMinutes, uint32_t nowMinutes) {
    if (expiryMinutes <= nowMinutes) {
        return UnlockWindow::kExpired;
    }
    // In 64 bits: near the end of the 32-bit range now + 31 days does not fit.
    if (uint64_t{expiryMinutes} > uint64_t{nowMinutes} + kUnlockLongestValidityMinutes) {
        return UnlockWindow::kTooFarAhead;
    }
    return UnlockWindow::kOpen;
}
