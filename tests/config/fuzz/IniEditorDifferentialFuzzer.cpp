// libFuzzer target that holds the store and the editor to one reading of any text: the same bytes
// give the same sections, keys and values through IniFile::ParseText and ReadIniSections; after
// AssignIniValues sets Enable and Passwd, the store reads exactly those values, every other
// section, key and value reads as before, and every other line is byte for byte what it was; and
// after it removes a key, the store finds that key in the section no more, everything else reads
// as before, and the text is what it was without some of the key's lines.
#include "config/IniEditor.h"
#include "config/IniFile.h"
#include "config/IniGrammar.h"
#include "config/TextModeReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

namespace {

const char kSection[] = "VelmoraAntiUninstall";

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "IniEditorDifferentialFuzzer: %s\n", what);
    std::abort();
}

std::string Folded(const std::string& name) {
    std::string folded = name.substr(0, IniFile::kFoldedNameLength);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// The store holds exactly what the editor read: the same sections, names, keys in order, values.
void ExpectStoreHolds(const IniFile& store, const std::vector<IniReadSection>& sections) {
    if (store.SectionCount() != sections.size()) Fail("the store and the editor read different numbers of sections");
    for (const IniReadSection& section : sections) {
        const IniSection* held = store.FindSection(section.name.c_str());
        if (held == nullptr || held->name == nullptr || section.name != held->name) {
            Fail("a section the editor read is not the store's");
        }
        std::vector<std::string> keys;
        for (const IniReadEntry& entry : section.entries) keys.push_back(entry.key);
        if (store.GetKeys(section.name.c_str()) != keys) Fail("the store and the editor read different keys");
        for (const IniReadEntry& entry : section.entries) {
            const IniEntry* value = store.FindKey(held, entry.key.c_str());
            if (value == nullptr || entry.value != value->value) Fail("the store and the editor read different values");
        }
    }
}

struct Assigned {
    const char* enable;
    const char* passwd;
};
const Assigned kAssignments[] = {
    {"1", "$pbkdf2-sha256$600000$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo"},
    {"0", "0123456789abcdef0123456789abcdef"},
    {"", "a = b ; c"},
    {"1", ""},
    {"17", "[x]=#y"},
};

// The text as characters in its own form: bytes, or UTF-16 units after the mark. The tail is
// what the store never reads (from an end-of-file mark on, or an odd last byte of UTF-16).
struct Characters {
    std::string mark;
    std::vector<unsigned> body;
    std::string tail;
};

Characters SplitForm(const std::string& text) {
    Characters split;
    const bool utf16 = text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0;
    if (utf16) {
        const bool big = text[0] == '\xFE';
        split.mark = text.substr(0, 2);
        size_t i = 2;
        for (; i + 1 < text.size(); i += 2) {
            const unsigned a = static_cast<unsigned char>(text[i]);
            const unsigned b = static_cast<unsigned char>(text[i + 1]);
            split.body.push_back(big ? a << 8 | b : b << 8 | a);
        }
        split.tail = text.substr(i);
        return split;
    }
    const size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    split.mark = text.substr(0, start);
    const size_t end = std::min(text.find('\x1A', start), text.size());
    for (size_t i = start; i < end; ++i) split.body.push_back(static_cast<unsigned char>(text[i]));
    split.tail = text.substr(end);
    return split;
}

using Line = std::vector<unsigned>;

std::vector<Line> SplitLines(const std::vector<unsigned>& body) {
    std::vector<Line> lines;
    Line line;
    for (unsigned c : body) {
        line.push_back(c);
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

Line Ascii(const std::string& text) { return Line(text.begin(), text.end()); }

Line Joined(Line a, const Line& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// edited is before with only its value changed to one assigned: the same text up to the first
// '=' (and the one space after it that the syntax takes), then the value, then the rest as it was.
bool OnlyValueChanged(const Line& before, const Line& edited, const std::vector<Line>& values) {
    size_t prefix = 0;
    while (prefix < before.size() && before[prefix] != '=') ++prefix;
    if (prefix == before.size()) return false;
    ++prefix;
    if (prefix < before.size() && before[prefix] == ' ') ++prefix;
    if (edited.size() < prefix || !std::equal(before.begin(), before.begin() + prefix, edited.begin())) return false;
    for (const Line& value : values) {
        if (edited.size() < prefix + value.size()) continue;
        const size_t rest = edited.size() - prefix - value.size();
        if (rest > before.size() - prefix) continue;
        if (std::equal(value.begin(), value.end(), edited.begin() + prefix) &&
            std::equal(before.end() - rest, before.end(), edited.end() - rest)) {
            return true;
        }
    }
    return false;
}

// Every line of before is in edited, in order, as it was, or with its value changed (at most one
// line per assignment), the last one perhaps with a line end added (after a space); every other
// line of edited is one the editor adds: the header or an assignment.
void ExpectOtherLinesKept(const std::string& text, const std::string& edited, const Assigned& assigned) {
    const Characters before = SplitForm(text);
    const Characters after = SplitForm(edited);
    if (after.mark != before.mark || after.tail != before.tail) Fail("the mark or the unread tail changed");
    const std::vector<Line> o = SplitLines(before.body);
    const std::vector<Line> e = SplitLines(after.body);
    const std::vector<Line> values = {Ascii(assigned.enable), Ascii(assigned.passwd)};
    std::vector<Line> added;
    for (const char* end : {"\n", "\r\n"}) {
        added.push_back(Ascii(std::string("[") + kSection + "]" + end));
        added.push_back(Ascii(std::string("Enable=") + assigned.enable + end));
        added.push_back(Ascii(std::string("Passwd=") + assigned.passwd + end));
    }
    const size_t n = o.size();
    const size_t m = e.size();
    if (m < n || m > n + 3) Fail("the edit changed the number of lines by more than it adds");
    // reached[i][d][c]: the first i lines of before match the first i + d of edited, c of them
    // with a changed value. Added lines raise d; the states are visited in the order they grow.
    const size_t spare = m - n;
    std::vector<char> reached((n + 1) * (spare + 1) * 3, 0);
    auto at = [&](size_t i, size_t d, size_t c) -> char& { return reached[(i * (spare + 1) + d) * 3 + c]; };
    at(0, 0, 0) = 1;
    for (size_t i = 0; i <= n; ++i) {
        for (size_t d = 0; d <= spare; ++d) {
            for (size_t c = 0; c < 3; ++c) {
                if (!at(i, d, c)) continue;
                const size_t j = i + d;
                if (j < m && d < spare) {
                    for (const Line& line : added) {
                        if (e[j] == line) at(i, d + 1, c) = 1;
                    }
                }
                if (i == n || j >= m) continue;
                std::vector<Line> forms = {o[i]};
                if (i + 1 == n && o[i].back() != '\n') {
                    // A space first where the line end would rename the header that the line is.
                    for (const char* end : {"\n", "\r\n", " \n", " \r\n"}) forms.push_back(Joined(o[i], Ascii(end)));
                }
                for (const Line& form : forms) {
                    if (e[j] == form) at(i + 1, d, c) = 1;
                    if (c < 2 && OnlyValueChanged(form, e[j], values)) at(i + 1, d, c + 1) = 1;
                }
            }
        }
    }
    for (size_t c = 0; c < 3; ++c) {
        if (at(n, spare, c)) return;
    }
    Fail("a line the edit had to keep changed");
}

// The edited text reads as before, apart from Enable and Passwd in the section.
void ExpectOnlyAssignedChanged(const std::vector<IniReadSection>& before, const std::vector<IniReadSection>& after,
                               const Assigned& assigned) {
    const std::string wanted = Folded(kSection);
    size_t wantedSeen = 0;
    auto withoutAssigned = [](const IniReadSection& section) {
        std::vector<IniReadEntry> kept;
        for (const IniReadEntry& entry : section.entries) {
            if (entry.key != "enable" && entry.key != "passwd") kept.push_back(entry);
        }
        return kept;
    };
    size_t a = 0;
    for (const IniReadSection& section : before) {
        if (a >= after.size() || after[a].name != section.name) Fail("a section changed its name or place");
        const std::vector<IniReadEntry> was =
            Folded(section.name) == wanted ? withoutAssigned(section) : section.entries;
        const std::vector<IniReadEntry> is =
            Folded(section.name) == wanted ? withoutAssigned(after[a]) : after[a].entries;
        if (was.size() != is.size()) Fail("the keys of a section changed");
        for (size_t k = 0; k < was.size(); ++k) {
            if (was[k].key != is[k].key || was[k].value != is[k].value) Fail("a key or value changed");
        }
        wantedSeen += Folded(section.name) == wanted ? 1 : 0;
        ++a;
    }
    if (a + (wantedSeen == 0 ? 1 : 0) != after.size()) Fail("the edit added a section it did not need");
    for (const IniReadSection& section : after) {
        if (Folded(section.name) != wanted) continue;
        std::string enable = "<missing>";
        std::string passwd = "<missing>";
        for (const IniReadEntry& entry : section.entries) {
            if (entry.key == "enable") enable = entry.value;
            if (entry.key == "passwd") passwd = entry.value;
        }
        if (enable != assigned.enable || passwd != assigned.passwd) Fail("the assigned values do not read back");
    }
}

// line (in its own form) starts with key, letter case aside, after the grammar's blanks, and then
// has '=' after blanks: a line the editor may remove for key.
bool IsLineOfKey(const Line& line, const std::string& key) {
    const auto fold = [](unsigned c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    const auto blank = [&](size_t at) { return line[at] < 0x80 && IsIniBlank(static_cast<char>(line[at])); };
    size_t i = 0;
    while (i < line.size() && blank(i)) ++i;
    for (char c : key) {
        if (i >= line.size() || fold(line[i]) != fold(static_cast<unsigned char>(c))) return false;
        ++i;
    }
    while (i < line.size() && blank(i)) ++i;
    return i < line.size() && line[i] == '=';
}

void ExpectOnlyKeyRemoved(const std::string& text, const std::vector<IniReadSection>& before, const std::string& key) {
    std::string edited;
    if (AssignIniValues(text, kSection, {IniRemoval(key)}, edited) != 0) {
        // Only a line the store reads in pieces cannot go whole.
        if (text.size() <= TextModeReader::kPieceLength) Fail("the editor refused a removal");
        return;
    }
    IniFile store;
    std::vector<IniReadSection> after;
    if (store.ParseText(edited.data(), edited.size()) != 0 || ReadIniSections(edited, after) != 0) {
        Fail("the text after a removal did not parse");
    }
    ExpectStoreHolds(store, after);
    const std::string wanted = Folded(kSection);
    if (after.size() != before.size()) Fail("a removal added or dropped a section");
    for (size_t s = 0; s < before.size(); ++s) {
        if (after[s].name != before[s].name) Fail("a removal changed a section's name or place");
        std::vector<IniReadEntry> was;
        for (const IniReadEntry& entry : before[s].entries) {
            if (Folded(before[s].name) != wanted || entry.key != Folded(key)) was.push_back(entry);
        }
        if (was.size() != after[s].entries.size()) Fail("a removal changed other keys, or left the key");
        for (size_t k = 0; k < was.size(); ++k) {
            if (was[k].key != after[s].entries[k].key || was[k].value != after[s].entries[k].value) {
                Fail("a removal changed another key or value");
            }
        }
    }
    const Characters was = SplitForm(text);
    const Characters is = SplitForm(edited);
    if (is.mark != was.mark || is.tail != was.tail) Fail("a removal changed the mark or the unread tail");
    const std::vector<Line> o = SplitLines(was.body);
    const std::vector<Line> e = SplitLines(is.body);
    size_t j = 0;
    for (const Line& line : o) {
        if (j < e.size() && e[j] == line) {
            ++j;
        } else if (!IsLineOfKey(line, key)) {
            Fail("a removal took out a line that is not the key's");
        }
    }
    if (j != e.size()) Fail("a removal changed a line it kept");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    IniFile store;
    std::vector<IniReadSection> read;
    // An input of a fuzzer's size always fits in memory: any failure is a fault.
    if (store.ParseText(text.data(), text.size()) != 0 || ReadIniSections(text, read) != 0) {
        Fail("a text of a fuzzer's size did not parse");
    }
    ExpectStoreHolds(store, read);

    const Assigned& assigned = kAssignments[size % (sizeof(kAssignments) / sizeof(kAssignments[0]))];
    std::string edited;
    if (AssignIniValues(text, kSection, {{"Enable", assigned.enable}, {"Passwd", assigned.passwd}}, edited) != 0) {
        Fail("the editor refused a text the store reads");
    }
    IniFile editedStore;
    std::vector<IniReadSection> editedRead;
    if (editedStore.ParseText(edited.data(), edited.size()) != 0 || ReadIniSections(edited, editedRead) != 0) {
        Fail("the edited text did not parse");
    }
    ExpectStoreHolds(editedStore, editedRead);
    const IniSection* section = editedStore.FindSection(kSection);
    const IniEntry* enable = editedStore.FindKey(section, "Enable");
    const IniEntry* passwd = editedStore.FindKey(section, "Passwd");
    if (enable == nullptr || passwd == nullptr || std::strcmp(enable->value, assigned.enable) != 0 ||
        std::strcmp(passwd->value, assigned.passwd) != 0) {
        Fail("the store does not read the assigned values");
    }
    ExpectOnlyAssignedChanged(read, editedRead, assigned);
    ExpectOtherLinesKept(text, edited, assigned);
    ExpectOnlyKeyRemoved(text, read, size % 2 == 0 ? "Passwd" : "Enable");
    return 0;
}
