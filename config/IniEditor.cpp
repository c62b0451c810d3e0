// Value changes in INI text, with every line classified as IniFile::Load classifies it so that
// the store reads back exactly the values written.
#include "config/IniEditor.h"

#include "config/IniGrammar.h"
#include "config/IniFile.h"

#include <cstring>

namespace {

std::string FoldName(const char* name, size_t length) {
    std::string folded;
    for (size_t i = 0; i < length && i < IniFile::kFoldedNameLength; ++i) {
        folded += FoldAsciiLetter(name[i]);
    }
    return folded;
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

struct Line {
    size_t start;  // first byte
    size_t end;    // one past the last byte, its '\n' included
};

std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t newline = text.find('\n', start);
        const size_t end = newline == std::string::npos ? text.size() : newline + 1;
        lines.push_back({start, end});
        start = end;
    }
    return lines;
}

// Where a found key's value lies in the text.
struct ValueSpan {
    size_t start = std::string::npos;
    size_t end = std::string::npos;
    bool Found() const { return start != std::string::npos; }
};

}  // namespace

int AssignIniValues(const std::string& text, const std::string& section, const std::vector<IniAssignment>& assignments,
                    std::string& edited) {
    if (HoldsLineEndOrNul(section) || section.find(']') != std::string::npos) {
        return -1;
    }
    for (const IniAssignment& assignment : assignments) {
        if (!CanWriteKey(assignment.key) || !CanWriteValue(assignment.value)) {
            return -1;
        }
    }

    const std::string wantedSection = FoldName(section.data(), section.size());
    std::vector<std::string> wantedKeys;
    for (const IniAssignment& assignment : assignments) {
        wantedKeys.push_back(FoldName(assignment.key.data(), assignment.key.size()));
    }
    std::vector<ValueSpan> spans(assignments.size());

    const std::vector<Line> lines = SplitLines(text);
    bool sectionSeen = false;
    bool inSection = false;     // the current section, as the store tracks it, is the wanted one
    bool inFirstBlock = false;  // below the wanted section's first header, before the next header
    size_t insertAfter = 0;     // line after which missing keys go
    for (size_t index = 0; index < lines.size(); ++index) {
        // The store sees each line as a C string, so a NUL ends what it reads of the line.
        const char* begin = text.data() + lines[index].start;
        const size_t length = strnlen(begin, lines[index].end - lines[index].start);
        size_t at = 0;
        while (at < length && IsIniBlank(begin[at])) {
            ++at;
        }
        if (at == length || begin[at] == ';' || begin[at] == '#') {
            continue;
        }
        if (begin[at] == '[') {
            const char* name = begin + at + 1;
            const size_t nameRoom = length - at - 1;
            size_t nameLength = 0;
            while (nameLength < nameRoom &&
                   !(name[nameLength] == ']' && nameLength + 1 < nameRoom && IsIniLineEnd(name[nameLength + 1]))) {
                ++nameLength;
            }
            if (nameLength == nameRoom) {
                const void* bracket = std::memchr(name, ']', nameRoom);
                nameLength =
                    bracket == nullptr ? nameRoom : static_cast<size_t>(static_cast<const char*>(bracket) - name);
                if (bracket == nullptr) {
                    inSection = false;
                    inFirstBlock = false;
                    continue;
                }
            }
            inSection = FoldName(name, nameLength) == wantedSection;
            inFirstBlock = inSection && !sectionSeen;
            if (inFirstBlock) {
                sectionSeen = true;
                insertAfter = index;
            }
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (inFirstBlock) {
            insertAfter = index;
        }
        const char* entry = begin + at;
        const size_t entryLength = length - at;
        const void* equalsAt = std::memchr(entry, '=', entryLength);
        if (equalsAt == nullptr || equalsAt == entry) {
            continue;
        }
        const size_t equals = static_cast<size_t>(static_cast<const char*>(equalsAt) - entry);
        const size_t keyLength = entry[equals - 1] == ' ' ? equals - 1 : equals;
        const std::string key = FoldName(entry, keyLength);
        size_t valueStart = equals + 1;
        if (valueStart < entryLength && entry[valueStart] == ' ') {
            ++valueStart;
        }
        size_t valueEnd = entryLength;
        while (valueEnd > valueStart && IsIniLineEnd(entry[valueEnd - 1])) {
            --valueEnd;
        }
        for (size_t k = 0; k < wantedKeys.size(); ++k) {
            if (!spans[k].Found() && key == wantedKeys[k]) {
                const size_t offset = lines[index].start + at;
                spans[k].start = offset + valueStart;
                spans[k].end = offset + valueEnd;
            }
        }
    }

    const size_t firstNewline = text.find('\n');
    const std::string lineEnd =
        (firstNewline != std::string::npos && (firstNewline == 0 || text[firstNewline - 1] != '\r')) ? "\n" : "\r\n";
    std::string added;
    for (size_t k = 0; k < assignments.size(); ++k) {
        if (!spans[k].Found()) {
            added += assignments[k].key + "=" + assignments[k].value + lineEnd;
        }
    }
    size_t insertAt = text.size();
    if (!sectionSeen) {
        added = "[" + section + "]" + lineEnd + added;
    } else if (!added.empty()) {
        insertAt = lines[insertAfter].end;
    }
    // The line before the added ones needs a line end of its own.
    if (!added.empty() && insertAt > 0 && text[insertAt - 1] != '\n') {
        added = lineEnd + added;
    }

    std::string result;
    result.reserve(text.size() + added.size() + 64);
    size_t copied = 0;
    auto copyUpTo = [&](size_t position) {
        result.append(text, copied, position - copied);
        copied = position;
    };
    // Value spans lie on distinct lines, and the insertion point is at a line's end, so the
    // edits can be applied in the order of their positions.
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
    bool insertedAdded = added.empty();
    for (size_t k : order) {
        if (!insertedAdded && insertAt <= spans[k].start) {
            copyUpTo(insertAt);
            result += added;
            insertedAdded = true;
        }
        copyUpTo(spans[k].start);
        result += assignments[k].value;
        copied = spans[k].end;
    }
    if (!insertedAdded) {
        copyUpTo(insertAt);
        result += added;
    }
    copyUpTo(text.size());
    edited.swap(result);
    return 0;
}
