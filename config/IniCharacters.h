// The character classes of the INI syntax, shared by the store and the editor so that both
// read a line alike. Locale-free: bytes of 0x80 and above are never blank and never fold.
#pragma once

// Leading white space of a line: space, tab, LF, vertical tab, form feed and CR.
inline bool IsIniBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

inline bool IsIniLineEnd(char c) { return c == '\r' || c == '\n'; }

// 'A' to 'Z' become 'a' to 'z'; every other byte stays.
inline char FoldAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
