// The lines of a stored INI text as the store reads them, each with the places in the stored
// bytes that its characters were read from, so that an edit of what the store reads lands there.
//
// Contract:
// - The lines are the store's: the same form decision, conversion and reader (IniGrammar.h,
//   TextModeReader.h), so a text gives the lines that IniFile::ParseText parses.
// - Text mode only drops CRs before LFs, and UTF-16 is read as its units with the CRs of CR LF
//   dropped and then converted one character at a time; so every character read lies in the
//   stored bytes after the one before it. A place is the offset in the stored bytes just before
//   a character; a place inside one stored character (a byte of a code page's multi-byte
//   character) is kNowhere.
// - The stored text must outlive the object, and is never written. One thread; not copyable.
//   Memory runs out with std::bad_alloc.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "config/IniGrammar.h"
#include "config/TextModeReader.h"

class IniStoredLines {
public:
    static constexpr size_t kNowhere = std::string::npos;

    explicit IniStoredLines(const std::string& stored) : stored_(stored) {}
    IniStoredLines(const IniStoredLines&) = delete;
    IniStoredLines& operator=(const IniStoredLines&) = delete;

    // Call once, first. False when the store would not read the text (larger than
    // IniFile::kMaxFileSize, UTF-16 it cannot convert).
    bool Open();

    IniTextForm Form() const { return form_; }
    // Where the text that the store reads starts: after the mark.
    size_t Start() const { return start_; }

    // The next line; false after the last. The store reads Text()[0, Length()) of it (up to a
    // NUL); its piece, as the reader handed it out, is PieceLength() long. Valid until the next call.
    bool Next();
    const char* Text() const { return piece_; }
    size_t Length() const { return length_; }
    size_t PieceLength() const { return places_.size() - 1; }

    // The place before character i of the piece (i up to PieceLength()), and after the piece.
    size_t PlaceBefore(size_t i) const { return places_[i]; }
    size_t PlaceAfterLine() const { return places_.back(); }
    // After the last line: where the text that the store reads ends (before an end-of-file mark
    // and what follows it, or an odd last byte of UTF-16).
    size_t End() const { return IsIniUtf16(form_) ? utf16_.storedAfter : storedCursor_; }

private:
    void PlaceNarrowPiece(const char* piece, size_t length);
    bool MeasureCharacters();
    size_t Utf16PlaceBefore(size_t offset);
    IniWideUnit StoredUnit(size_t index) const;

    const std::string& stored_;
    std::unique_ptr<TextModeReader> reader_;  // its window is too large for every caller's stack
    std::string converted_;                   // UTF-16 text as the store converts it
    IniTextForm form_ = IniTextForm::kAnsi;
    size_t start_ = 0;
    size_t storedCursor_ = 0;  // narrow text: stored bytes placed so far
    const char* piece_ = nullptr;
    size_t length_ = 0;
    size_t pieceStart_ = 0;  // offset of the piece in the text read
    std::vector<size_t> places_;

    // The walk of UTF-16 text: units read, the converted characters they make, stored units.
    struct Utf16Walk {
        IniWideText units;                          // as the store reads them, before conversion
        std::vector<unsigned char> characterBytes;  // converted bytes of each character
        size_t storedUnits = 0;
        size_t character = 0;  // next character to enter
        size_t unit = 0;       // its first unit
        size_t storedUnit = 0;
        size_t characterStart = 0;  // converted bytes of the character entered last
        size_t characterEnd = 0;
        size_t placeOfCharacter = 0;  // stored offset before it
        size_t storedAfter = 0;       // stored offset after it
    } utf16_;
};
