// The INI syntax in one place: what the first bytes of a stored text say about its form, the
// lines the store reads from it, what kind each line is, where its name and value lie, and
// how names fold. The store (IniFile) and the editor (IniEditor) both read through it.
//
// Contract:
// - Forms: a text that starts with EF BB BF is UTF-8 with its mark, which is no part of the
//   text; FF FE starts UTF-16 LE and FE FF UTF-16 BE; any other text is read byte for byte in
//   the runtime's text mode (TextModeReader). UTF-16 is read as code units, CR LF read as LF and
//   an odd last byte dropped, and converted to the ANSI code page (natively, where there is none,
//   to ISO 8859-1: each unit below 256 is its byte, any other character '?'), as the profile
//   functions of Windows read it. The lines are then the reader's pieces of that text.
// - Lines: a line ends at its first NUL. Leading blanks (space, tab, LF, VT, FF, CR; never a
//   byte of 0x80 and above) are skipped; ';' or '#' then starts a comment; '[' a header, whose
//   name ends before the first ']' that the line end follows, or else before the first ']' (a
//   header without any ']' is broken); every other line may be an entry. An entry splits at its
//   first '=' (none, or one at the start: no entry); one space before the '=' and one after it
//   belong to the syntax; a value that does not start with the line end loses the CRs and LFs
//   at its end.
// - Names fold to their first kIniFoldedNameLength characters with 'A'-'Z' mapped to 'a'-'z';
//   every other byte stays. Two names are one when their folded forms are equal.
// - Pure functions on the caller's bytes, any thread; the conversions report the system's error
//   code and throw std::bad_alloc when memory runs out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "config/ShortText.h"

class TextModeReader;

// ---- Forms of a stored text

enum class IniTextForm { kAnsi, kUtf8WithMark, kUtf16LittleEndian, kUtf16BigEndian };

constexpr size_t kIniLongestMark = 3;  // bytes to look at to tell the form

// Decided on the first bytes alone, so that files and text in memory take the same path.
IniTextForm DetectIniTextForm(const char* head, size_t size);
// Bytes of the mark that starts a text of this form (0 for kAnsi).
size_t IniTextMarkLength(IniTextForm form);
inline bool IsIniUtf16(IniTextForm form) {
    return form == IniTextForm::kUtf16LittleEndian || form == IniTextForm::kUtf16BigEndian;
}

#ifdef _WIN32
using IniWideUnit = wchar_t;
#else
using IniWideUnit = char16_t;
#endif
using IniWideText = std::basic_string<IniWideUnit>;

// The code unit that the two bytes at bytes make in the given byte order.
inline IniWideUnit IniUtf16Unit(const char* bytes, bool bigEndian) {
    const unsigned first = static_cast<unsigned char>(bytes[0]);
    const unsigned second = static_cast<unsigned char>(bytes[1]);
    return static_cast<IniWideUnit>(bigEndian ? first << 8 | second : second << 8 | first);
}

// How many of units[at, count) make its first character: 2 for a surrogate pair, else 1.
inline size_t IniCharacterUnits(const IniWideUnit* units, size_t count, size_t at) {
    const bool pair = units[at] >= 0xD800 && units[at] <= 0xDBFF && at + 1 < count && units[at + 1] >= 0xDC00 &&
                      units[at + 1] <= 0xDFFF;
    return pair ? 2 : 1;
}

// UTF-16 bytes (after the mark) as code units in the given byte order, CR LF read as LF as in
// text mode; an odd last byte is no code unit and is dropped.
void ReadIniUtf16Units(const char* bytes, size_t size, bool bigEndian, IniWideText& units);
// Code units as text in the ANSI code page: 0, or the system's error code.
int IniUnitsToAnsi(const IniWideUnit* units, size_t count, std::string& text);
// ANSI text as code units, for a writer of UTF-16 text: 0, or the system's error code. Text that
// the code page cannot carry through IniUnitsToAnsi unchanged is the caller's to refuse.
int IniAnsiToUnits(const char* text, size_t length, IniWideText& units);

// Readies reader, which has handed out nothing yet, for the lines of its text: a UTF-8 mark is
// skipped; UTF-16 is read whole, converted into storage and the reader restarted on that text.
// False when the text cannot be read to its end or converted: error holds the system's code (the
// failed read's, or the conversion's; 0 when the system gave none). form says which form it is.
bool PrepareIniLines(TextModeReader& reader, std::string& storage, IniTextForm& form, int& error);

// ---- Lines

// Leading white space of a line: space, tab, LF, vertical tab, form feed and CR.
inline bool IsIniBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

inline bool IsIniLineEnd(char c) { return c == '\r' || c == '\n'; }

// What a piece of text read is as a line: its first NUL ends it.
inline size_t IniLineLength(const char* piece, size_t length) { return strnlen(piece, length); }

enum class IniLineKind {
    kBlank,
    kComment,
    kHeader,        // name and nameLength say which section starts
    kBrokenHeader,  // '[' without ']': no section is current after it
    kOther,         // an entry if SplitIniEntry finds one
};

struct IniLine {
    IniLineKind kind;
    const char* text;   // from the first non-blank character
    size_t length;      // to the line's end
    const char* name;   // kHeader: the section name, as written
    size_t nameLength;  // kHeader
};

// line[0, length) holds no NUL.
inline IniLine ReadIniLine(const char* line, size_t length) {
    const char* const end = line + length;
    while (line < end && IsIniBlank(*line)) {
        ++line;
    }
    IniLine read{IniLineKind::kOther, line, static_cast<size_t>(end - line), nullptr, 0};
    if (line == end) {
        read.kind = IniLineKind::kBlank;
    } else if (*line == ';' || *line == '#') {
        read.kind = IniLineKind::kComment;
    } else if (*line == '[') {
        // The name ends at the first ']' that the line end follows, or else at the first ']'.
        const char* name = line + 1;
        const char* close = nullptr;
        for (const char* at = name; (at = FindChar(at, static_cast<size_t>(end - at), ']')) != nullptr; ++at) {
            if (close == nullptr) {
                close = at;
            }
            if (at + 1 < end && IsIniLineEnd(at[1])) {
                close = at;
                break;
            }
        }
        read.kind = close != nullptr ? IniLineKind::kHeader : IniLineKind::kBrokenHeader;
        read.name = name;
        read.nameLength = close != nullptr ? static_cast<size_t>(close - name) : 0;
    }
    return read;
}

struct IniEntryParts {
    const char* key;  // as written
    size_t keyLength;
    const char* value;
    size_t valueLength;
};

// The key and value of an entry line (IniLine::text of a kOther line); false when it is none.
inline bool SplitIniEntry(const char* line, size_t length, IniEntryParts& parts) {
    const char* const end = line + length;
    const char* equals = FindChar(line, length, '=');
    if (equals == nullptr || equals == line) {
        return false;
    }
    const char* keyEnd = equals;
    if (keyEnd[-1] == ' ') {
        --keyEnd;
    }
    const char* value = equals + 1;
    if (value < end && *value == ' ') {
        ++value;
    }
    const char* valueEnd = value;
    if (value < end && !IsIniLineEnd(*value)) {
        valueEnd = end;
        while (IsIniLineEnd(valueEnd[-1])) {
            --valueEnd;
        }
    }
    parts = {line, static_cast<size_t>(keyEnd - line), value, static_cast<size_t>(valueEnd - value)};
    return true;
}

// The length of an entry's value field: the value, and what the store skips after a line end that
// starts the value, up to the CRs and LFs that end the line. A writer replaces that field to give
// the entry another value.
inline size_t IniValueFieldLength(const char* line, size_t length, const IniEntryParts& parts) {
    const char* end = line + length;
    while (end > parts.value && IsIniLineEnd(end[-1])) {
        --end;
    }
    return static_cast<size_t>(end - parts.value);
}

// ---- Names

constexpr size_t kIniFoldedNameLength = 96;

// 'A' to 'Z' become 'a' to 'z' (they differ from them in bit 5 alone); every other byte stays.
inline char FoldAsciiLetter(char c) {
    return static_cast<char>(c | (static_cast<unsigned char>(c - 'A') < 26 ? 0x20 : 0));
}

using IniFoldWord = size_t;  // eight characters natively, four in the 32-bit DLL

// FoldAsciiLetter on every byte of a word: a byte gains bit 5 when it is below 0x80, at least
// 'A' and not above 'Z'. No sum carries into the next byte.
inline IniFoldWord FoldAsciiWord(IniFoldWord word) {
    constexpr IniFoldWord kEveryByte = static_cast<IniFoldWord>(-1) / 0xFF;
    const IniFoldWord low7 = word & (kEveryByte * 0x7F);
    const IniFoldWord atLeastA = low7 + kEveryByte * (0x80 - 'A');
    const IniFoldWord aboveZ = low7 + kEveryByte * (0x80 - 'Z' - 1);
    const IniFoldWord upper = atLeastA & ~aboveZ & ~word & (kEveryByte * 0x80);
    return word | (upper >> 2);
}

// The folded form of name[0, length) into folded, which holds kIniFoldedNameLength + 1
// characters, terminated; returns its length.
inline size_t FoldIniName(const char* name, size_t length, char* folded) {
    const size_t kept = length < kIniFoldedNameLength ? length : kIniFoldedNameLength;
    if (kept >= sizeof(IniFoldWord)) {
        // Whole words, the last one overlapping the one before: no loop over the remainder.
        const size_t last = kept - sizeof(IniFoldWord);
        for (size_t i = 0;; i += sizeof(IniFoldWord)) {
            const size_t at = i < last ? i : last;
            IniFoldWord word;
            std::memcpy(&word, name + at, sizeof(word));
            word = FoldAsciiWord(word);
            std::memcpy(folded + at, &word, sizeof(word));
            if (at == last) {
                break;
            }
        }
    } else {
        for (size_t i = 0; i < kept; ++i) {
            folded[i] = FoldAsciiLetter(name[i]);
        }
    }
    folded[kept] = '\0';
    return kept;
}

// FoldIniName for a terminated name, read no further than its terminator.
inline size_t FoldIniTerminatedName(const char* name, char* folded) {
#ifdef _WIN32
    // The runtime's strnlen is a call and a loop of its own: one loop here does both.
    size_t i = 0;
    for (; i < kIniFoldedNameLength && name[i] != '\0'; ++i) {
        folded[i] = FoldAsciiLetter(name[i]);
    }
    folded[i] = '\0';
    return i;
#else
    return FoldIniName(name, strnlen(name, kIniFoldedNameLength), folded);
#endif
}
