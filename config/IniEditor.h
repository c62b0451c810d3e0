// Changes values in the text of an INI file so that the read-only store (IniFile) reads the
// new values back, while every other byte of the text stays as it was.
//
// Contract: pure text work, no files, no state, any thread; platform-neutral.
// - The text is read as the store reads a file of these bytes, through the same grammar and
//   reader (IniStoredLines.h): its form (a UTF-8 mark, UTF-16 LE or BE), text-mode line
//   ends and end-of-file mark, line pieces, NULs, comments, headers, entries, lines before the
//   first header, broken headers, and repeated headers that merge into one section. So the line
//   changed for a key is the one whose value the store returns: the first occurrence of the key
//   in the section, wherever the section's headers repeat.
// - The result keeps the text's form: a mark stays, UTF-16 stays UTF-16 in its byte order, and
//   new text is written in that form. A found key keeps its spelling, the blanks around its '='
//   and its line end; only the value is replaced (with what the store skips after a CR that
//   starts it). A missing key is added after the last entry of
//   the section's first block (after its header when it has none); a missing section is added
//   after the last line the store reads (before an end-of-file mark or an odd last byte of
//   UTF-16). New lines take the line end of the text's first line (CR LF when it has none); a
//   last line without one gets one, after a space where the line end would rename its header.
// - A removal takes out every line of the key in the section, wherever the section's headers
//   repeat, each with its line end, so that the store finds the key no more; a key that is not
//   there is nothing to remove, and a missing section is not added for it.
// - Results are 0 or negative, as in the store (-1 also when memory runs out); edited is
//   untouched on failure.
#pragma once

#include <string>
#include <vector>

struct IniAssignment {
    std::string key;
    std::string value;    // what the key is set to; unused by a removal
    bool remove = false;  // the key is removed instead of set
};

inline IniAssignment IniRemoval(const std::string& key) { return {key, std::string(), true}; }

// 0 with edited holding text with every assignment applied in section; -1 when two assignments name
// one key, when a key's line cannot be removed whole (one the reader cuts into pieces), and when
// the section or a key or value cannot be written so that the store reads it back as given (a line
// end or NUL anywhere; an empty key; a key that holds '=', starts with a blank, '[', ';' or '#', or
// ends with a blank; a value that starts with a space; a section name that holds ']'; in UTF-16
// text, a name or value that the ANSI code page does not carry there and back unchanged, or a value
// the store reads cut inside a character; a value whose line the store reads in pieces), and when
// the text, or the edited text, is one the store does not read (larger than IniFile::kMaxFileSize,
// UTF-16 that cannot be converted).
int AssignIniValues(const std::string& text, const std::string& section, const std::vector<IniAssignment>& assignments,
                    std::string& edited);

// What the editor reads in a text, which is what the store holds after parsing the same bytes:
// for the tests and the differential fuzzer.
struct IniReadEntry {
    std::string key;  // folded
    std::string value;
};
struct IniReadSection {
    std::string name;  // as written in its first header
    std::vector<IniReadEntry> entries;
};
// 0 with the sections in order of first appearance, each with its keys in order of first
// appearance; -1 when the text is one the store does not read (see AssignIniValues).
int ReadIniSections(const std::string& text, std::vector<IniReadSection>& sections);
