#include "config/IniEditor.h"

#include "config/IniFile.h"
#include "config/IniGrammar.h"
#include "config/IniStoredLines.h"
#include "config/TextModeReader.h"

#include <cstddef>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

constexpr size_t kNowhere = IniStoredLines::kNowhere;

std::string FoldName(const char* name, size_t length) {
    char folded[kIniFoldedNameLength + 1];
    return std::string(folded, FoldIniName(name, length, folded));
}

bool HoldsLineEndOrNul(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool CanWriteKey(const std::string& key) {
    if (key.empty() || HoldsLineEndOrNul(key) || key.find('=') != std::string::npos) {
        return false;
    }
    const char first = key.front();
    return !IsIniBlank(first) && first != '[' && first != ';' && first != '#' && !IsIniBlank(key.back());
}

bool CanWriteValue(const std::string& value) {
    return !HoldsLineEndOrNul(value) && (value.empty() || value.front() != ' ');
}

// Text in the form of the stored text, for writing into it: false when the store would not
// read it back as given.
bool InStoredForm(IniTextForm form, const std::string& text, std::string& bytes) {
    bytes.clear();
    if (!IsIniUtf16(form)) {
        bytes = text;
        return true;
    }
    IniWideText units;
    std::string back;
    if (IniAnsiToUnits(text.data(), text.size(), units) != 0 || IniUnitsToAnsi(units.data(), units.size(), back) != 0 ||
        back != text) {
        return false;
    }
    const bool bigEndian = form == IniTextForm::kUtf16BigEndian;
    for (IniWideUnit unit : units) {
        const char high = static_cast<char>(static_cast<unsigned>(unit) >> 8);
        const char low = static_cast<char>(static_cast<unsigned>(unit) & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return true;
}

// A character of the stored text at offset, in its form: a byte, or a UTF-16 unit.
unsigned StoredCharacter(const std::string& stored, IniTextForm form, size_t offset) {
    if (IsIniUtf16(form)) {
        return IniUtf16Unit(stored.data() + offset, form == IniTextForm::kUtf16BigEndian);
    }
    return static_cast<unsigned char>(stored[offset]);
}

// The line end of the first line of what the store reads, CR LF when there is none.
std::string FirstLineEnd(const std::string& stored, IniTextForm form, size_t start, size_t end) {
    const size_t width = IsIniUtf16(form) ? 2 : 1;
    for (size_t at = start; at + width <= end; at += width) {
        if (StoredCharacter(stored, form, at) == '\n') {
            return at > start && StoredCharacter(stored, form, at - width) == '\r' ? "\r\n" : "\n";
        }
    }
    return "\r\n";
}

// Whether a line end right after line (as the store reads it) would change what the store reads
// of it: a header whose last ']' the line end would then follow names another section.
bool LineEndChangesLine(const std::string& line, const std::string& lineEnd) {
    const std::string ended = line + lineEnd;
    const IniLine before = ReadIniLine(line.data(), line.size());
    const IniLine after = ReadIniLine(ended.data(), ended.size());
    return before.kind != after.kind ||
           std::string(before.name, before.nameLength) != std::string(after.name, after.nameLength);
}

// Where a found key's value lies in the stored text, or, for a key that is removed, a line of it.
struct ValueSpan {
    size_t start = kNowhere;
    size_t end = kNowhere;
    bool cut = false;         // the reader cut the value's line into pieces after this one
    size_t cutAt = kNowhere;  // where, if it did
    bool removes = false;     // the span is a whole line that goes
    bool Found() const { return start != kNowhere; }
};

// What is asked of one key.
struct WantedKey {
    std::string folded;
    bool remove = false;
};

// A line that added lines may follow: where it ends, and what the store reads of it.
struct LineBefore {
    size_t end = kNowhere;
    std::string text;
    bool cutAtNul = false;
};

// What the store reads of the wanted section in a text.
struct SectionInText {
    std::vector<ValueSpan> values;   // of each wanted key that is set
    std::vector<ValueSpan> removed;  // every line of the keys that are removed
    bool seen = false;
    LineBefore firstBlockEnd;  // the last line of the section's first block: missing keys go after it
    LineBefore lastLine;       // of the text: a missing section goes after it
};

// -1 when a wanted value lies where it cannot be replaced byte for byte, or a line to remove
// cannot go whole.
int ReadWantedSection(IniStoredLines& lines, const std::string& wantedSection, const std::vector<WantedKey>& wantedKeys,
                      SectionInText& found) {
    found.values.assign(wantedKeys.size(), ValueSpan());
    bool inSection = false;     // the current section, as the store tracks it, is the wanted one
    bool inFirstBlock = false;  // below the wanted section's first header, before the next header
    bool previousCut = false;   // the reader cut the line before this piece: the piece continues it
    while (lines.Next()) {
        const bool continues = previousCut;
        const bool cut =
            lines.PieceLength() == TextModeReader::kPieceLength && lines.Text()[lines.PieceLength() - 1] != '\n';
        previousCut = cut;
        const LineBefore thisLine = {lines.PlaceAfterLine(), std::string(lines.Text(), lines.Length()),
                                     lines.Length() < lines.PieceLength()};
        found.lastLine = thisLine;
        const IniLine line = ReadIniLine(lines.Text(), lines.Length());
        switch (line.kind) {
        case IniLineKind::kBlank:
        case IniLineKind::kComment:
            continue;
        case IniLineKind::kBrokenHeader:
            inSection = false;
            inFirstBlock = false;
            continue;
        case IniLineKind::kHeader:
            inSection = FoldName(line.name, line.nameLength) == wantedSection;
            inFirstBlock = inSection && !found.seen;
            if (inFirstBlock) {
                found.seen = true;
                found.firstBlockEnd = found.lastLine;
            }
            continue;
        case IniLineKind::kOther:
            break;
        }
        if (!inSection) {
            continue;
        }
        IniEntryParts entry;
        const bool isEntry = SplitIniEntry(line.text, line.length, entry);
        const std::string key = isEntry ? FoldName(entry.key, entry.keyLength) : std::string();
        bool removed = false;
        for (const WantedKey& wanted : wantedKeys) {
            removed = removed || (isEntry && wanted.remove && key == wanted.folded);
        }
        if (removed) {
            ValueSpan whole;
            whole.start = lines.PlaceBefore(0);
            whole.end = lines.PlaceAfterLine();
            whole.removes = true;
            // A piece of a longer line cannot go alone: the rest would join its neighbours.
            if (cut || continues || whole.start == kNowhere || whole.end == kNowhere) {
                return -1;
            }
            found.removed.push_back(whole);
            continue;
        }
        if (inFirstBlock) {
            found.firstBlockEnd = found.lastLine;
        }
        if (!isEntry) {
            continue;
        }
        const size_t valueAt = static_cast<size_t>(entry.value - lines.Text());
        for (size_t k = 0; k < wantedKeys.size(); ++k) {
            ValueSpan& span = found.values[k];
            if (wantedKeys[k].remove || span.Found() || key != wantedKeys[k].folded) {
                continue;
            }
            span.start = lines.PlaceBefore(valueAt);
            span.end = lines.PlaceBefore(valueAt + IniValueFieldLength(line.text, line.length, entry));
            if (!span.Found() || span.end == kNowhere) {
                return -1;  // the value the store reads starts or ends inside a stored character
            }
            span.cut = cut;
            span.cutAt = lines.PlaceAfterLine();
        }
    }
    for (const ValueSpan& span : found.values) {
        // A value of another length would move where the reader cuts the rest of its line.
        if (span.cut && (span.cutAt == kNowhere || span.cutAt < lines.End())) {
            return -1;
        }
    }
    return 0;
}

// text with the values at their spans (a removed line's value is "") and added at insertAt: the
// spans lie on distinct lines, values after their '=', and insertAt at a line's end, so the edits
// go in the order of their places; a value that ends the last line, where the added lines also
// go, comes before them, and a removed line that starts there after them.
std::string ApplyEdits(const std::string& text, const std::vector<ValueSpan>& spans,
                       const std::vector<std::string>& values, size_t insertAt, const std::string& added) {
    std::vector<size_t> order;
    for (size_t k = 0; k < spans.size(); ++k) {
        if (spans[k].Found()) {
            order.push_back(k);
        }
    }
    for (size_t i = 1; i < order.size(); ++i) {
        for (size_t j = i; j > 0 && spans[order[j]].start < spans[order[j - 1]].start; --j) {
            std::swap(order[j], order[j - 1]);
        }
    }
    std::string result;
    result.reserve(text.size() + added.size() + 64);
    size_t copied = 0;
    auto copyUpTo = [&](size_t position) {
        result.append(text, copied, position - copied);
        copied = position;
    };
    bool insertedAdded = added.empty();
    for (size_t k : order) {
        if (!insertedAdded && (insertAt < spans[k].start || (spans[k].removes && insertAt == spans[k].start))) {
            copyUpTo(insertAt);
            result += added;
            insertedAdded = true;
        }
        copyUpTo(spans[k].start);
        result += values[k];
        copied = spans[k].end;
    }
    if (!insertedAdded) {
        copyUpTo(insertAt);
        result += added;
    }
    copyUpTo(text.size());
    return result;
}

int Assign(const std::string& text, const std::string& section, const std::vector<IniAssignment>& assignments,
           std::string& edited) {
    if (HoldsLineEndOrNul(section) || section.find(']') != std::string::npos) {
        return -1;
    }
    std::vector<WantedKey> wantedKeys;
    for (const IniAssignment& assignment : assignments) {
        if (!CanWriteKey(assignment.key) || (!assignment.remove && !CanWriteValue(assignment.value))) {
            return -1;
        }
        const std::string folded = FoldName(assignment.key.data(), assignment.key.size());
        for (const WantedKey& earlier : wantedKeys) {
            if (earlier.folded == folded) {
                return -1;
            }
        }
        wantedKeys.push_back({folded, assignment.remove});
    }
    IniStoredLines lines(text);
    SectionInText found;
    if (!lines.Open() || ReadWantedSection(lines, FoldName(section.data(), section.size()), wantedKeys, found) != 0) {
        return -1;
    }

    const IniTextForm form = lines.Form();
    const std::string lineEnd = FirstLineEnd(text, form, lines.Start(), lines.End());
    std::string added;
    for (size_t k = 0; k < assignments.size(); ++k) {
        if (!assignments[k].remove && !found.values[k].Found()) {
            added += assignments[k].key + "=" + assignments[k].value + lineEnd;
        }
    }
    LineBefore before = found.firstBlockEnd;
    if (!found.seen && !added.empty()) {
        added = "[" + section + "]" + lineEnd + added;
        before = found.lastLine;
        before.end = lines.End();  // after the last line, before what the store does not read
    }
    if (!added.empty() && before.end == kNowhere) {
        return -1;  // the reader cut the line that the added ones follow inside a stored character
    }
    // The line before the added ones needs a line end of its own; where that would rename the
    // header it ends, a space keeps its last ']' from being followed by the line end.
    const size_t width = IsIniUtf16(form) ? 2 : 1;
    if (!added.empty() && before.end > lines.Start() && StoredCharacter(text, form, before.end - width) != '\n') {
        const bool separate = !before.cutAtNul && LineEndChangesLine(before.text, lineEnd);
        added = (separate ? " " : "") + lineEnd + added;
    }

    std::string addedBytes;
    std::vector<std::string> valueBytes(assignments.size());
    if (!InStoredForm(form, added, addedBytes)) {
        return -1;
    }
    for (size_t k = 0; k < assignments.size(); ++k) {
        if (found.values[k].Found() && !InStoredForm(form, assignments[k].value, valueBytes[k])) {
            return -1;
        }
    }
    std::vector<ValueSpan> spans = found.values;
    spans.insert(spans.end(), found.removed.begin(), found.removed.end());
    valueBytes.resize(spans.size());
    std::string result = ApplyEdits(text, spans, valueBytes, before.end, addedBytes);
    if (result.size() > IniFile::kMaxFileSize) {
        return -1;
    }
    edited.swap(result);
    return 0;
}

int ReadSections(const std::string& text, std::vector<IniReadSection>& sections) {
    IniStoredLines lines(text);
    if (!lines.Open()) {
        return -1;
    }
    std::vector<IniReadSection> read;
    std::unordered_map<std::string, size_t> sectionIndex;        // folded name -> place in read
    std::vector<std::unordered_set<std::string>> keysOfSection;  // folded keys of each
    size_t current = kNowhere;
    while (lines.Next()) {
        const IniLine line = ReadIniLine(lines.Text(), lines.Length());
        if (line.kind == IniLineKind::kBrokenHeader) {
            current = kNowhere;
        } else if (line.kind == IniLineKind::kHeader) {
            const auto found = sectionIndex.emplace(FoldName(line.name, line.nameLength), read.size());
            current = found.first->second;
            if (found.second) {
                read.push_back({std::string(line.name, line.nameLength), {}});
                keysOfSection.emplace_back();
            }
        }
        IniEntryParts entry;
        if (line.kind != IniLineKind::kOther || current == kNowhere || !SplitIniEntry(line.text, line.length, entry)) {
            continue;
        }
        std::string key = FoldName(entry.key, entry.keyLength);
        if (keysOfSection[current].insert(key).second) {
            read[current].entries.push_back({std::move(key), std::string(entry.value, entry.valueLength)});
        }
    }
    sections.swap(read);
    return 0;
}

}  // namespace

// Both catch what the standard library throws when memory runs out: a caller sees -1.
int AssignIniValues(const std::string& text, const std::string& section, const std::vector<IniAssignment>& assignments,
                    std::string& edited) {
    try {
        return Assign(text, section, assignments, edited);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int ReadIniSections(const std::string& text, std::vector<IniReadSection>& sections) {
    try {
        return ReadSections(text, sections);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}
