// File contents in the encodings Windows tools write, built byte by byte for the tests of
// the store, the account check and the exports.
#pragma once

#include <string>

namespace rallix_test {

// The bytes of a UTF-16 LE file holding text, its mark FF FE first.
std::string Utf16LittleEndianWithMark(const std::u16string& text);
// The same text as UTF-16 BE, its mark FE FF first.
std::string Utf16BigEndianWithMark(const std::u16string& text);

// ASCII text as UTF-16 code units, for building text to pass to the function above.
std::u16string AsciiUnits(const std::string& ascii);

}  // namespace rallix_test
