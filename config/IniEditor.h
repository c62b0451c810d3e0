// Changes values in the text of an INI file so that the read-only store (IniFile) reads the
// new values back, while every other byte of the text stays as it was.
//
// Contract: pure text work, no files, no state, any thread; platform-neutral.
// - Lines are classified exactly as IniFile::Load does (comments, headers, entries, lines
//   before the first header, broken headers, repeated headers that merge into one section),
//   so the line changed for a key is the one whose value the store returns: the first
//   occurrence of the key in the section, wherever the section's headers repeat.
// - A found key keeps its spelling, the blanks around its '=' and its line end; only the value
//   is replaced. A missing key is added after the last entry of the section's first block (after
//   its header when it has none); a missing section is added at the end of the text. New lines
//   take the line end of the text's first line (CR LF when the text has none).
// - Results are 0 or negative, as in the store; edited is untouched on failure.
// - Not mirrored: lines longer than the store's read pieces and text after a byte that ends
//   text-mode reading. A caller writing a file reads it back through the store to be sure.
#pragma once

#include <string>
#include <vector>

struct IniAssignment {
    std::string key;
    std::string value;
};

// 0 with edited holding text with every assignment applied in section; -1 when the section or a
// key or value cannot be written so that the store reads it back as given (a line end or NUL
// anywhere; an empty key; a key that holds '=', starts with a blank, '[', ';' or '#', or ends
// with a blank; a value that starts with a space; a section name that holds ']').
int AssignIniValues(const std::string& text, const std::string& section, const std::vector<IniAssignment>& assignments,
                    std::string& edited);
