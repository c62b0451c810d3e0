// Read-only INI store: loads one file into sections and keys, answers lookups without
// regard to ASCII case, and parses again on reload only when the file's modification time changed.
//
// Contract:
// - Names match on their folded form (IniGrammar.h: the first 96 characters, ASCII letters in
//   lower case), which IniName.h hashes for the tables. Lookups allocate nothing.
// - States: empty (constructed without a path, or closed), loaded (read to its end, every
//   section and entry held, and a non-zero modification time obtained), failed (path
//   recorded, modTime 0; may hold the sections read before the failure). A parse that runs
//   out of memory fails: a store never loads with a section or an entry dropped for want of
//   memory. Results are 0 or negative; nothing is printed.
// - Size: a file larger than kMaxFileSize is not read at all, and no file is read past that
//   size even where its size lies (a file that grows, a link to a device): both fail with
//   LoadError ERROR_FILE_TOO_LARGE (natively EFBIG).
// - The store owns every section, entry and text (general heap, one block each). Pointers the
//   getters return stay valid until the next Reload that re-parses, Clear or Close.
// - Paths longer than kMaxPathLength are recorded cut to that length but never opened (-1),
//   so a cut path never reads some other file.
// - Text and syntax are IniGrammar.h's: the forms a text can take, the lines read from each
//   (TextModeReader.h: the runtime's text mode, lines in pieces of kLineBufferSize - 2
//   characters), and what each line is, on every platform alike. Lines before the first
//   header, and after a header without ']' until the next header, belong to no section and are
//   dropped; the first occurrence of a key in a section wins; a repeated header merges into the
//   first section of that name.
// - Sizing: a new section's key table starts at the size of the largest section before it,
//   but at most kLargestKeyTableHint buckets, and grows as its keys arrive.
// - One thread at a time; no locks. Not copyable. The destructor releases like Close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/HashTable.h"

class TextModeReader;

// One heap block: the value pointer, then the text "key = value" with its terminator.
struct IniEntry {
    char* value;  // points into the text, just after " = "
    // The text follows the entry in the same allocation.

    const char* Text() const { return reinterpret_cast<const char*>(this + 1); }
    char* Text() { return reinterpret_cast<char*>(this + 1); }
};

struct IniSection {
    char* name = nullptr;  // as written in the first header, not cut; owned; null if the copy failed
    HashTable keys;        // folded key -> IniEntry*, file order; buckets come with the first key
};

class IniFile {
public:
    static constexpr size_t kMaxPathLength = 254;  // longest path kept in the store
    static constexpr size_t kFoldedNameLength = 96;
    static constexpr int kLineBufferSize = 65536;          // each read takes at most kLineBufferSize - 2
    static constexpr uint64_t kMaxFileSize = 64ull << 20;  // larger configurations are not read
    static constexpr int32_t kLargestKeyTableHint = 983;   // buckets a new key table starts with at most

    IniFile();
    explicit IniFile(const char* path);  // Reload(path)
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // 0 when the loaded file is unchanged (path null or equal to the stored one ignoring ASCII
    // case, same modification time); otherwise empties the store and returns Load's result for
    // path, or for the stored path when path is null.
    int Reload(const char* path);
    // Expects an empty store. 0 read to its end; -1 cannot be opened or read to its end (or
    // path too long, or larger than kMaxFileSize; LoadError says why); -2 no memory for a
    // section, a key table or an entry (LoadError ERROR_NOT_ENOUGH_MEMORY, natively ENOMEM;
    // the file is closed, sections so far stay).
    int Load(const char* path);
    bool IsLoaded() const;
    // Why the last Load or ParseText failed: the system's error code, on Windows the Win32
    // error (the runtime's _doserrno, e.g. 2 not found, 32 sharing violation, 8 no memory,
    // 223 too large), elsewhere errno; 0 when it read its file, and also when the cause is
    // unknown.
    int LoadError() const { return loadError; }

    IniSection* FindSection(const char* name) const;
    IniEntry* FindKey(const IniSection* section, const char* key) const;

    // Found: the stored value, or, with a destination of length > 0, a terminated copy of at
    // most length - 1 characters in it (returned). Missing: copies the default into the
    // destination when both are given and returns "" (never the destination, never null).
    const char* GetString(const char* section, const char* key, char* destination, int length,
                          const char* defaultValue) const;
    // The value read as a decimal integer like atol (leading white space, sign, stops at the
    // first non-digit, out-of-range values saturate), or defaultValue when missing or empty.
    int32_t GetInt(const char* section, const char* key, int32_t defaultValue) const;
    // The folded key names of the section, in order of first appearance; empty when missing.
    std::vector<std::string> GetKeys(const char* section) const;
    // How many sections the store holds (a repeated header adds none).
    uint32_t SectionCount() const { return sections.count; }

    void Clear();  // releases all sections and entries
    void Close();  // Clear, then forget path and modTime; harmless when repeated

    // Parses text as a file holding these bytes would be (same marks, same text-mode rules,
    // same line pieces) into the store, leaving path and modTime alone, so the store does not
    // count as loaded. Lets tests and the fuzzer reach the line handling without a file. 0; -1
    // longer than kMaxFileSize, or UTF-16 text that cannot be converted (no memory); -2 as for
    // Load. LoadError says why, as for Load.
    int ParseText(const char* text, size_t length);

private:
    // FindKey(FindSection(section), key), with both names hashed side by side.
    const IniEntry* FindEntry(const char* section, const char* key) const;
    // The marks, then the lines of what reader delivers: 0, -1 with loadError set, or -2.
    int ParseStoredText(TextModeReader& reader);
    int ParseLines(TextModeReader& reader);
    bool ParseLine(const char* text, size_t length, IniSection*& current);

    // Parse steps. Names and values are [text, text + length), without NUL bytes. AddEntry
    // (and ParseEntryLine, which also gives -1 for a line that is no entry) returns 0 or one
    // of these; only the last leaves the store whole.
    static constexpr int kNoMemoryForKeyTable = -2;
    static constexpr int kNoMemoryForEntry = -3;  // the entry's record or its table node
    static constexpr int kKeyAlreadyPresent = -4;
    IniSection* AddSection(const char* name, size_t length);
    int ParseEntryLine(IniSection* section, const char* line, size_t length, int32_t& hint);
    int AddEntry(IniSection* section, const char* key, size_t keyLength, const char* value, size_t valueLength,
                 int32_t& hint);

    char path[256];          // last path given to Load, cut to kMaxPathLength
    int32_t modTime;         // low 32 bits of the file's modification time; 0: not loaded
    HashTable sections;      // folded name -> IniSection*, order of first appearance
    int32_t entryTableHint;  // size hint for new key tables; grows with the largest section
    bool pathWasCut;         // the recorded path is a cut copy and must not be opened
    int loadError;           // system error code of the last failed open or read; 0 otherwise
};
