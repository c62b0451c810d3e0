// libFuzzer target for what a person types or a computer is called: the typed unlock code, read
// before any password check may cost anything, and the host name rule.
//
// Findings: a crash or sanitizer report; a code that does not print and read back to itself; a
// text read as a code whose symbols, normalised here independently (no '-' or ' ', upper case,
// I and L as 1, O as 0), are not exactly the printed symbols; a name whose UTF-8 does not decode
// back to its UTF-16 with the ASCII letters upper-cased.
#include "checks/UnlockCodeFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void Finding(const char* what, size_t size) {
    std::fprintf(stderr, "UnlockCodeFuzzer: %s for input of %zu bytes\n", what, size);
    std::abort();
}

std::string Normalised(const std::string& typed) {
    std::string symbols;
    for (char c : typed) {
        if (c == '-' || c == ' ') continue;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == 'I' || c == 'L') c = '1';
        if (c == 'O') c = '0';
        symbols += c;
    }
    return symbols;
}

// The code units a well-formed UTF-8 text holds, or "\xFFFF" when it is not well formed.
std::u16string Utf16Of(const std::string& utf8) {
    std::u16string units;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || i + length > utf8.size()) return u"\xFFFF";
        uint32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) return u"\xFFFF";
            c = (c << 6) | (next & 0x3F);
        }
        if (c >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(c);
        }
        i += length;
    }
    return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader takes a C string, as the export hands it over.
    const std::string typed(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    UnlockCode code;
    if (ReadUnlockCode(typed.c_str(), code)) {
        const std::string printed = FormatUnlockCode(code);
        UnlockCode again;
        if (!ReadUnlockCode(printed.c_str(), again) || std::memcmp(&code, &again, sizeof(code)) != 0) {
            Finding("printed code does not read back", size);
        }
        if (Normalised(typed) != Normalised(printed)) Finding("code read from other symbols than it prints", size);
    }

    std::u16string name(size / 2, u'\0');
    for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    std::string utf8;
    if (UnlockHostName(name, utf8) && Utf16Of(utf8) != UpperCaseAsciiLetters(name)) {
        Finding("host name's UTF-8 is not its upper-cased UTF-16", size);
    }
    return 0;
}
