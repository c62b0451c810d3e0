// The one base64 coder of the tree, in the two forms stored values use: the standard RFC 4648
// form with '=' padding, and the modular-crypt form ('.' for '+', no padding).
//
// Contract: pure, no state, any thread; platform-neutral (the DLL may not import crypt32, whose
// coder the platform offers). Decoding is strict and canonical, so a value has one spelling:
// any character outside the form's alphabet (blanks and line ends too), a length no encoder of
// the form writes, padding anywhere but at the end or in the unpadded form, and leftover bits
// that are not zero are refused. On failure out and written are untouched.
#pragma once

#include <cstddef>
#include <string>

struct Base64Form {
    char index62;  // the character for sextet 62 ('/' is always 63)
    bool padded;   // '=' fills the last group to four characters
};

constexpr Base64Form kStandardBase64{'+', true};
constexpr Base64Form kModularCryptBase64{'.', false};

std::string EncodeBase64(const Base64Form& form, const unsigned char* bytes, size_t length);

// True with the bytes in out and their count in written when text decodes strictly and fits
// capacity bytes.
bool DecodeBase64(const Base64Form& form, const char* text, size_t length, unsigned char* out, size_t capacity,
                  size_t& written);
