#include "config/IniStoredLines.h"

#include "config/IniFile.h"

bool IniStoredLines::Open() {
    if (stored_.size() > IniFile::kMaxFileSize) {
        return false;
    }
    reader_ = std::make_unique<TextModeReader>(stored_.data(), stored_.size(), TextModeReader::Translation::kTextMode);
    int error = 0;
    if (!PrepareIniLines(*reader_, converted_, form_, error)) {
        return false;
    }
    start_ = IniTextMarkLength(form_);
    storedCursor_ = start_;
    return !IsIniUtf16(form_) || MeasureCharacters();
}

bool IniStoredLines::Next() {
    const char* piece = nullptr;
    size_t length = 0;
    if (!reader_->Next(piece, length)) {
        return false;
    }
    piece_ = piece;
    length_ = IniLineLength(piece, length);
    places_.resize(length + 1);
    if (IsIniUtf16(form_)) {
        for (size_t i = 0; i <= length; ++i) {
            places_[i] = Utf16PlaceBefore(pieceStart_ + i);
        }
    } else {
        PlaceNarrowPiece(piece, length);
    }
    pieceStart_ += length;
    return true;
}

// Each character lies at the first stored byte from the cursor on that equals it: a byte passed
// over is a CR that text mode dropped.
void IniStoredLines::PlaceNarrowPiece(const char* piece, size_t length) {
    places_[0] = storedCursor_;
    for (size_t i = 0; i < length; ++i) {
        while (storedCursor_ < stored_.size() && stored_[storedCursor_] != piece[i]) {
            ++storedCursor_;
        }
        storedCursor_ += storedCursor_ < stored_.size() ? 1 : 0;
        places_[i + 1] = storedCursor_;
    }
}

IniWideUnit IniStoredLines::StoredUnit(size_t index) const {
    return IniUtf16Unit(stored_.data() + start_ + 2 * index, form_ == IniTextForm::kUtf16BigEndian);
}

// How many bytes each character of the UTF-16 text became. The walk relies on the characters'
// conversions adding up to what the store converted as a whole; a text where they do not (no
// code page in use does that) is not opened.
bool IniStoredLines::MeasureCharacters() {
    const size_t size = stored_.size() - start_;
    ReadIniUtf16Units(stored_.data() + start_, size, form_ == IniTextForm::kUtf16BigEndian, utf16_.units);
    utf16_.storedUnits = size / 2;
    utf16_.storedAfter = start_;
    std::string joined;
    std::string one;
    for (size_t at = 0; at < utf16_.units.size();) {
        const size_t count = IniCharacterUnits(utf16_.units.data(), utf16_.units.size(), at);
        if (IniUnitsToAnsi(utf16_.units.data() + at, count, one) != 0 || one.empty() || one.size() > 255) {
            return false;
        }
        utf16_.characterBytes.push_back(static_cast<unsigned char>(one.size()));
        joined += one;
        at += count;
    }
    return joined == converted_;
}

// Offsets only grow from call to call.
size_t IniStoredLines::Utf16PlaceBefore(size_t offset) {
    Utf16Walk& walk = utf16_;
    while (offset >= walk.characterEnd && walk.character < walk.characterBytes.size()) {
        walk.characterStart = walk.characterEnd;
        walk.characterEnd += walk.characterBytes[walk.character];
        walk.placeOfCharacter = walk.storedAfter;
        // A stored unit passed over is the CR of a CR LF.
        for (size_t n = IniCharacterUnits(walk.units.data(), walk.units.size(), walk.unit); n > 0; --n, ++walk.unit) {
            while (walk.storedUnit < walk.storedUnits && StoredUnit(walk.storedUnit) != walk.units[walk.unit]) {
                ++walk.storedUnit;
            }
            walk.storedUnit += walk.storedUnit < walk.storedUnits ? 1 : 0;
        }
        walk.storedAfter = start_ + 2 * walk.storedUnit;
        ++walk.character;
    }
    if (offset == walk.characterStart && walk.character > 0) {
        return walk.placeOfCharacter;
    }
    return offset >= walk.characterEnd ? walk.storedAfter : kNowhere;
}
