// Base64 in the standard and the modular-crypt forms, decoded strictly.
#include "checks/Base64Text.h"

#include <cstdint>

namespace {

// Returns 0 to 63, or -1 for a character outside the form's alphabet. '=' also gives -1, which is
// how DecodeBase64 refuses padding it did not strip.
int SextetOf(const Base64Form& form, char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == form.index62) {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Only the low six bits count, so EncodeBase64 can pass a shifted group without masking it.
char CharacterOf(const Base64Form& form, uint32_t sextet) {
    static const char kFirst62[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    sextet &= 63;
    return sextet < 62 ? kFirst62[sextet] : (sextet == 62 ? form.index62 : '/');
}

}  // namespace

std::string EncodeBase64(const Base64Form& form, const unsigned char* bytes, size_t length) {
    std::string text;
    text.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text += CharacterOf(form, group >> 18);
        text += CharacterOf(form, group >> 12);
        text += CharacterOf(form, group >> 6);
        text += CharacterOf(form, group);
    }
    const size_t rest = length - i;
    if (rest > 0) {
        // The absent bytes count as zero, which leaves the spare bits zero as DecodeBase64
        // demands. The single byte 0xFF gives sextets 63 and 48, so "/w", or "/w==" when padded.
        const uint32_t group = (uint32_t{bytes[i]} << 16) | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
        text += CharacterOf(form, group >> 18);
        text += CharacterOf(form, group >> 12);
        if (rest == 2) text += CharacterOf(form, group >> 6);
        if (form.padded) text.append(3 - rest, '=');
    }
    return text;
}

// Every check runs before the first write to out, so a refused text leaves no partial result.
bool DecodeBase64(const Base64Form& form, const char* text, size_t length, unsigned char* out, size_t capacity,
                  size_t& written) {
    if (text == nullptr) {
        return false;
    }
    if (form.padded) {
        // The padding makes whole groups; without it the last group is 2 or 3 characters.
        if (length % 4 != 0) {
            return false;
        }
        // At most two '=' are stripped. "A===" becomes "A=", and the alphabet check below refuses
        // it.
        size_t padding = 0;
        while (padding < 2 && padding < length && text[length - 1 - padding] == '=') ++padding;
        length -= padding;
        if ((padding == 1 && length % 4 != 3) || (padding == 2 && length % 4 != 2)) {
            return false;
        }
    }
    // One leftover character holds six bits, too few for a byte.
    if (length % 4 == 1) {
        return false;
    }
    // A last group of 2 or 3 characters yields 1 or 2 bytes: 22 characters give 5 * 3 + 1 = 16.
    const size_t decodedLength = length / 4 * 3 + (length % 4 == 0 ? 0 : length % 4 - 1);
    // Empty text passes even with a null out, and written becomes 0.
    if (decodedLength > capacity || (decodedLength > 0 && out == nullptr)) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (SextetOf(form, text[i]) < 0) {
            return false;
        }
    }
    // The last character of a short group carries bits beyond the data; an encoder leaves them 0.
    if (length % 4 == 2 && (SextetOf(form, text[length - 1]) & 0x0f) != 0) {
        return false;
    }
    if (length % 4 == 3 && (SextetOf(form, text[length - 1]) & 0x03) != 0) {
        return false;
    }

    size_t produced = 0;
    uint32_t bits = 0;
    int bitCount = 0;
    for (size_t i = 0; i < length; ++i) {
        // Bytes already written stay in the upper bits until the unsigned shift drops them. At
        // most 12 bits are pending here, so none are lost.
        bits = (bits << 6) | static_cast<uint32_t>(SextetOf(form, text[i]));
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            // For "TWE", bitCount reaches 12 and then 10, giving 0x4D and 0x61; the mask removes
            // the earlier byte.
            out[produced++] = static_cast<unsigned char>((bits >> bitCount) & 0xff);
        }
    }
    written = produced;
    return true;
}
