// UTF-16 file contents for the tests.
#include "tests/support/TextBytes.h"

namespace rallix_test {

// Splits each code unit into two bytes by mask and shift, so the result does not depend on the
// machine's byte order: 20AC becomes AC 20 here and 20 AC in the big-endian form.
std::string Utf16LittleEndianWithMark(const std::u16string& text) {
    std::string bytes = "\xff\xfe";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xff);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

std::string Utf16BigEndianWithMark(const std::u16string& text) {
    std::string bytes = "\xfe\xff";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xff);
    }
    return bytes;
}

std::u16string AsciiUnits(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace rallix_test
