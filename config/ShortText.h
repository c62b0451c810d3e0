// Word-at-a-time helpers for the short texts of a configuration: finding a character and
// copying a name or value without a call into the C runtime for each one.
//
// Under Windows the runtime's memchr and memcpy are calls whose setup costs more than the work
// on texts of a few dozen characters, which is what every line of a configuration is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The first c in text[0, length), or null.
inline const char* FindChar(const char* text, size_t length, char c) {
#ifdef _WIN32
    using Word = size_t;
    const Word ones = static_cast<Word>(-1) / 0xFF;
    const Word pattern = ones * static_cast<unsigned char>(c);
    size_t i = 0;
    for (; i + sizeof(Word) <= length; i += sizeof(Word)) {
        Word word;
        std::memcpy(&word, text + i, sizeof(word));
        word ^= pattern;
        // The lowest marked byte is always a true match; higher marks may be borrows.
        const Word marks = (word - ones) & ~word & (ones << 7);
        if (marks != 0) {
            const int bit = sizeof(Word) == 8 ? __builtin_ctzll(marks) : __builtin_ctz(static_cast<unsigned>(marks));
            return text + i + static_cast<size_t>(bit / 8);
        }
    }
    for (; i < length; ++i) {
        if (text[i] == c) {
            return text + i;
        }
    }
    return nullptr;
#else
    return static_cast<const char*>(std::memchr(text, c, length));
#endif
}

// memcpy for blocks that do not overlap, in words, the last one overlapping the one before.
inline void CopyText(char* dest, const char* source, size_t length) {
    using Word = size_t;
    if (length < sizeof(Word)) {
        for (size_t i = 0; i < length; ++i) {
            dest[i] = source[i];
        }
        return;
    }
    const size_t last = length - sizeof(Word);
    for (size_t i = 0;; i += sizeof(Word)) {
        const size_t at = i < last ? i : last;
        Word word;
        std::memcpy(&word, source + at, sizeof(word));
        std::memcpy(dest + at, &word, sizeof(word));
        if (at == last) {
            return;
        }
    }
}

// memmove for a block that moves towards lower addresses (dest <= source), a word at a time:
// each word is read before any write can reach it.
inline void MoveTextDown(char* dest, const char* source, size_t length) {
    using Word = size_t;
    size_t i = 0;
    for (; i + sizeof(Word) <= length; i += sizeof(Word)) {
        Word word;
        std::memcpy(&word, source + i, sizeof(word));
        std::memcpy(dest + i, &word, sizeof(word));
    }
    for (; i < length; ++i) {
        dest[i] = source[i];
    }
}
