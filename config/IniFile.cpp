/*
 * Reads an INI file or text into a hash table of sections, each with its own hash table of
 * entries, and answers lookups from it. Reload decides whether a read is needed and Load opens the
 * file; Load and ParseText both hand a reader to ParseStoredText, which feeds ParseLines,
 * ParseLine and AddEntry line by line. Names are folded before they are hashed, for storing and
 * for finding alike, so lookups ignore ASCII case. The modification time doubles as the loaded
 * flag: 0 means that no file counts as loaded. Pointers that the lookups return point into the
 * store and end with the next Clear, which Reload, Close and the destructor run.
 */
#include "config/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "config/IniGrammar.h"
#include "config/IniName.h"
#include "config/ShortText.h"
#include "config/SystemErrors.h"
#include "config/TextModeReader.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

static_assert(TextModeReader::kPieceLength == IniFile::kLineBufferSize - 2, "one fgets call into the line buffer");
static_assert(IniFile::kFoldedNameLength == kIniFoldedNameLength, "the store keys names as the grammar folds them");

// Compares up to the shared NUL or limit bytes, whichever comes first, so "Cfg.INI" equals
// "cfg.ini" and texts that agree in the first limit bytes count as equal.
bool EqualIgnoringAsciiCase(const char* a, const char* b, size_t limit) {
    for (size_t i = 0; i < limit; ++i) {
        if (FoldAsciiLetter(a[i]) != FoldAsciiLetter(b[i])) {
            return false;
        }
        if (a[i] == '\0') {
            return true;
        }
    }
    return true;
}

// Low 32 bits of the modification time in seconds since 1970, or 0 when the status cannot be read.
int32_t ReadModificationTime(const char* path) {
#ifdef _WIN32
    struct _stat64i32 status;
    if (_stat64i32(path, &status) != 0) {
        return 0;
    }
#else
    struct stat status;
    if (stat(path, &status) != 0) {
        return 0;
    }
#endif
    // The casts go through unsigned types so that a later or negative time keeps its low 32 bits
    // instead of being clamped.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(status.st_mtime)));
}

// An entry and its text share one malloc block, so a single free releases both.
void ReleaseHeapBlock(void* block) { std::free(block); }

// The section was built by placement new in calloc memory, so its destructor is called by hand and
// the block freed afterwards; name and keys must go first, while the section can still be read.
void ReleaseSection(void* value) {
    IniSection* section = static_cast<IniSection*>(value);
    std::free(section->name);
    HashTable::Destroy(section->keys, ReleaseHeapBlock);
    section->~IniSection();
    std::free(section);
}

// Reads leading blanks, one optional sign and then digits up to the first other character: "12abc"
// gives 12 and "abc" gives 0.
int32_t ParseDecimal(const char* text) {
    while (IsIniBlank(*text)) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    int64_t magnitude = 0;
    // INT32_MIN is widened before it is negated, since 2147483648 does not fit 32 bits.
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    for (; *text >= '0' && *text <= '9'; ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        // Clamping at each digit keeps the next multiplication by 10 far inside 64 bits, so
        // "99999999999" ends as 2147483647 however many digits follow.
        if (magnitude > limit) {
            magnitude = limit;
        }
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

int OpenForReading(const char* path) {
#ifdef _WIN32
    // The same open as fopen's "r"; the text-mode rules are the reader's.
    return _open(path, _O_RDONLY | _O_BINARY);
#else
    // O_CLOEXEC keeps the descriptor from leaking into programs the process starts.
    return open(path, O_RDONLY | O_CLOEXEC);
#endif
}

void CloseFile(int fd) {
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
}

// Whether the size the file reports exceeds the largest configuration read. Devices and pipes
// report none; the reader's limit holds for them.
bool ReportsSizeAbove(int fd, uint64_t limit) {
#ifdef _WIN32
    struct _stat64 status;
    if (_fstat64(fd, &status) != 0) {
        return false;
    }
#else
    struct stat status;
    if (fstat(fd, &status) != 0) {
        return false;
    }
#endif
    // The sign is tested first, because a negative size would turn into a huge unsigned one.
    return status.st_size > 0 && static_cast<uint64_t>(status.st_size) > limit;
}

}  // namespace

IniFile::IniFile() : path{}, modTime(0), sections(), entryTableHint(10), pathWasCut(false), loadError(0) {}

// A failure is not reported from here; it shows in IsLoaded and loadError.
IniFile::IniFile(const char* path) : IniFile() {
    if (path != nullptr) {
        Reload(path);
    }
}

IniFile::~IniFile() { Close(); }

bool IniFile::IsLoaded() const { return path[0] != '\0' && modTime != 0; }

// A null newPath means the current path. An unchanged file is skipped only after a load that left
// a modification time; after a failed one, modTime is 0 and the file is read again.
int IniFile::Reload(const char* newPath) {
    const bool sameFile =
        modTime != 0 && (newPath == nullptr || EqualIgnoringAsciiCase(newPath, path, sizeof(path) - 1));
    if (sameFile && ReadModificationTime(path) == modTime) {
        return 0;
    }

    // The path is copied aside because it is wiped below, and Load then writes it anew from its
    // argument.
    char previousPath[sizeof(path)];
    std::memcpy(previousPath, path, sizeof(path));
    const bool previousWasCut = pathWasCut;
    // The old sections go before the new file is opened, so a failed load does not bring them
    // back.
    Clear();
    std::memset(path, 0, sizeof(path));
    modTime = 0;
    pathWasCut = false;
    loadError = 0;
    if (newPath != nullptr) {
        return Load(newPath);
    }
    if (previousWasCut) {
        // Keep the failed state the cut path had instead of opening the shorter path.
        std::memcpy(path, previousPath, sizeof(path));
        pathWasCut = true;
        loadError = kSystemPathTooLongError;
        return -1;
    }
    return Load(previousPath);
}

// Expects a cleared store: it sets path, pathWasCut and loadError, and sets modTime only after a
// complete parse.
int IniFile::Load(const char* newPath) {
    if (newPath == nullptr) {
        newPath = "";
    }
    // The scan goes one byte past the limit, which tells a path of exactly kMaxPathLength from a
    // longer one without reading all of the latter.
    const size_t length = strnlen(newPath, kMaxPathLength + 1);
    const size_t kept = length > kMaxPathLength ? kMaxPathLength : length;
    std::memcpy(path, newPath, kept);
    path[kept] = '\0';
    pathWasCut = length > kMaxPathLength;
    loadError = 0;
    if (pathWasCut) {
        loadError = kSystemPathTooLongError;
        return -1;
    }

    // Cleared first so that an error left by an earlier call is not taken for this one's.
    ClearRuntimeFileError();
    const int file = OpenForReading(path);
    if (file < 0) {
        loadError = LastRuntimeFileError();
        return -1;
    }
    if (ReportsSizeAbove(file, kMaxFileSize)) {
        CloseFile(file);
        loadError = kSystemFileTooLargeError;
        return -1;
    }
    int result = 0;
    {
        // The limit holds also where the size lies: a file that grows, a link to a device.
        TextModeReader reader(file, kMaxFileSize);
        result = ParseStoredText(reader);
    }
    // The reader's scope has ended by now, so nothing still uses the descriptor.
    CloseFile(file);
    if (result != 0) {
        return result;
    }
    ClearRuntimeFileError();
    modTime = ReadModificationTime(path);
    // The sections stay and the result is 0, but IsLoaded is false and the next Reload reads the
    // file again.
    if (modTime == 0) {
        loadError = LastRuntimeFileError();
    }
    return 0;
}

// Adds to what the store already holds, without a Clear, and leaves path and modTime alone, so
// IsLoaded does not change.
int IniFile::ParseText(const char* text, size_t length) {
    if (length > kMaxFileSize) {
        loadError = kSystemFileTooLargeError;
        return -1;
    }
    TextModeReader reader(text, length, TextModeReader::Translation::kTextMode);
    return ParseStoredText(reader);
}

int IniFile::ParseStoredText(TextModeReader& reader) {
    std::string converted;  // UTF-16 text in the ANSI code page; the reader reads it from here
    IniTextForm form = IniTextForm::kAnsi;
    int error = 0;
    if (!PrepareIniLines(reader, converted, form, error)) {
        loadError = error;
        return -1;
    }
    // Runs while converted is alive, since the reader may point into it. Sections parsed before a
    // failure stay in the table.
    const int result = ParseLines(reader);
    // A read that fails part way ends the lines like the end of the file would.
    if (result == 0 && reader.Failed()) {
        loadError = reader.Error();
        return -1;
    }
    return result;
}

int IniFile::ParseLines(TextModeReader& reader) {
    // Null until the first header, so entries above it are dropped.
    IniSection* current = nullptr;
    const char* piece = nullptr;
    size_t length = 0;
    while (reader.Next(piece, length)) {
        if (reader.SawNul()) {
            length = IniLineLength(piece, length);  // only a text that holds a NUL needs the search
        }
        if (!ParseLine(piece, length, current)) {
            loadError = kSystemNoMemoryError;
            // -2 sets exhausted memory apart from the -1 of text that cannot be read.
            return -2;
        }
    }
    return 0;
}

// Returns false only when memory runs out. Lines without an entry and repeated keys are passed
// over and parsing goes on.
bool IniFile::ParseLine(const char* text, size_t length, IniSection*& current) {
    const IniLine line = ReadIniLine(text, length);
    switch (line.kind) {
    case IniLineKind::kBlank:
    case IniLineKind::kComment:
        return true;
    case IniLineKind::kBrokenHeader:
        // Entries below a broken header belong to no section until the next good header.
        current = nullptr;
        return true;
    case IniLineKind::kHeader:
        current = AddSection(line.name, line.nameLength);
        return current != nullptr;
    case IniLineKind::kOther:
        break;
    }
    if (current != nullptr) {
        const int result = ParseEntryLine(current, line.text, line.length, entryTableHint);
        // An entry dropped for want of memory would leave a store that looks whole without it.
        if (result == kNoMemoryForKeyTable || result == kNoMemoryForEntry) {
            return false;
        }
    }
    return true;
}

// Finds or creates the section, so repeated headers merge into one, which keeps the spelling of
// the first.
IniSection* IniFile::AddSection(const char* name, size_t length) {
    if (sections.buckets == nullptr && HashTable::Create(sections, 50) != 0) {
        return nullptr;
    }
    FoldedName folded;
    FoldAndHashName(name, length, folded);
    if (IniSection* existing =
            static_cast<IniSection*>(HashTable::FindHashed(sections, folded.hash, folded.text(), folded.length))) {
        return existing;
    }
    char* copy = static_cast<char*>(std::malloc(length + 1));
    void* memory = copy != nullptr ? std::calloc(1, sizeof(IniSection)) : nullptr;
    if (memory == nullptr) {
        // Covers both failures: copy is null when its own allocation failed, and free accepts
        // null.
        std::free(copy);
        return nullptr;
    }
    IniSection* section = new (memory) IniSection();
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    section->name = copy;
    if (HashTable::InsertHashed(sections, folded.hash, folded.text(), folded.length, section) != 0) {
        // The table did not take the section, so it is still owned here, with its name and an
        // empty key table.
        ReleaseSection(section);
        return nullptr;
    }
    return section;
}

int IniFile::ParseEntryLine(IniSection* section, const char* line, size_t length, int32_t& hint) {
    IniEntryParts entry;
    if (section == nullptr || !SplitIniEntry(line, length, entry)) {
        return -1;
    }
    return AddEntry(section, entry.key, entry.keyLength, entry.value, entry.valueLength, hint);
}

// The first occurrence of a key wins: a repeat is refused by the table and its block freed.
int IniFile::AddEntry(IniSection* section, const char* key, size_t keyLength, const char* value, size_t valueLength,
                      int32_t& hint) {
    // Capped: after one large section, every small one would otherwise hold a bucket array that
    // its few keys never fill (after 200,000 keys, a megabyte for each later one-key section).
    if (section->keys.buckets == nullptr &&
        HashTable::Create(section->keys, hint < kLargestKeyTableHint ? hint : kLargestKeyTableHint) != 0) {
        return kNoMemoryForKeyTable;
    }
    static const char kSeparator[] = " = ";
    const size_t separatorLength = sizeof(kSeparator) - 1;
    // One block holds the entry, then "key = value" and a NUL. For key Width and value 640 the
    // text is "Width = 640", and value points 5 + 3 = 8 bytes into it.
    void* memory = std::malloc(sizeof(IniEntry) + keyLength + separatorLength + valueLength + 1);
    if (memory == nullptr) {
        return kNoMemoryForEntry;
    }
    IniEntry* entry = new (memory) IniEntry;
    char* text = entry->Text();
    CopyText(text, key, keyLength);
    std::memcpy(text + keyLength, kSeparator, separatorLength);
    entry->value = text + keyLength + separatorLength;
    CopyText(entry->value, value, valueLength);
    entry->value[valueLength] = '\0';

    FoldedName folded;
    FoldAndHashName(key, keyLength, folded);
    const int inserted = HashTable::InsertHashed(section->keys, folded.hash, folded.text(), folded.length, entry);
    if (inserted != 0) {
        std::free(entry);
        return inserted == HashTable::kDuplicateKey ? kKeyAlreadyPresent : kNoMemoryForEntry;
    }
    // Sizes the next section's table after the latest one with more than 10 keys: if a section
    // ends with 300, the next table is created for 300, or for the cap if that is less.
    if (section->keys.count > 10) {
        hint = static_cast<int32_t>(section->keys.count);
    }
    return 0;
}

IniSection* IniFile::FindSection(const char* name) const {
    if (name == nullptr) {
        return nullptr;
    }
    FoldedName folded;
    FoldTerminatedName(name, folded);
    HashFoldedName(folded);
    return static_cast<IniSection*>(HashTable::FindHashed(sections, folded.hash, folded.text(), folded.length));
}

// For callers that already hold a section; FindEntry does both lookups in one call.
IniEntry* IniFile::FindKey(const IniSection* section, const char* key) const {
    if (section == nullptr || key == nullptr) {
        return nullptr;
    }
    FoldedName folded;
    FoldTerminatedName(key, folded);
    HashFoldedName(folded);
    return static_cast<IniEntry*>(HashTable::FindHashed(section->keys, folded.hash, folded.text(), folded.length));
}

const IniEntry* IniFile::FindEntry(const char* section, const char* key) const {
    if (section == nullptr || key == nullptr || sections.buckets == nullptr) {
        return nullptr;
    }
    FoldedName sectionName;
    FoldedName keyName;
    FoldTerminatedName(section, sectionName);
    FoldTerminatedName(key, keyName);
    PairedHash hashes(sectionName, keyName);
    // The section's hash must be complete before the lookup below reads it; the key's is completed
    // only once the section is found.
    hashes.FinishFirst();
    const IniSection* found = static_cast<const IniSection*>(
        HashTable::FindHashed(sections, sectionName.hash, sectionName.text(), sectionName.length));
    if (found == nullptr) {
        return nullptr;
    }
    hashes.FinishSecond();
    return static_cast<const IniEntry*>(
        HashTable::FindHashed(found->keys, keyName.hash, keyName.text(), keyName.length));
}

// Without a usable buffer a found value is returned in place; otherwise it is cut to length - 1
// bytes, so "640" in a buffer of 3 becomes "64".
const char* IniFile::GetString(const char* section, const char* key, char* destination, int length,
                               const char* defaultValue) const {
    const IniEntry* entry = FindEntry(section, key);
    if (entry != nullptr) {
        if (destination == nullptr || length <= 0) {
            return entry->value;
        }
        const size_t copied = strnlen(entry->value, static_cast<size_t>(length) - 1);
        std::memcpy(destination, entry->value, copied);
        destination[copied] = '\0';
        return destination;
    }
    if (destination != nullptr && defaultValue != nullptr && length > 0) {
        const size_t copied = strnlen(defaultValue, static_cast<size_t>(length) - 1);
        // memmove, because the default may overlap the destination.
        std::memmove(destination, defaultValue, copied);
        destination[copied] = '\0';
    }
    // A missing key returns "" even when the default was copied, so the default is to be read from
    // destination.
    return "";
}

// The default stands in for a missing key or an empty value, not for text without digits, which
// gives 0.
int32_t IniFile::GetInt(const char* section, const char* key, int32_t defaultValue) const {
    const IniEntry* entry = FindEntry(section, key);
    if (entry == nullptr || entry->value[0] == '\0') {
        return defaultValue;
    }
    return ParseDecimal(entry->value);
}

std::vector<std::string> IniFile::GetKeys(const char* section) const {
    std::vector<std::string> keys;
    const IniSection* found = FindSection(section);
    if (found == nullptr) {
        return keys;
    }
    keys.reserve(found->keys.count);
    for (const HashNode* node = found->keys.first; node != nullptr; node = node->next) {
        // These are the table's own keys, so names come back folded rather than as written in the
        // file.
        keys.emplace_back(reinterpret_cast<const char*>(node->Key()), node->keyLength);
    }
    return keys;
}

void IniFile::Clear() { HashTable::Destroy(sections, ReleaseSection); }

// entryTableHint is left as it is, so the next load starts with the table size learned from this
// one.
void IniFile::Close() {
    Clear();
    std::memset(path, 0, sizeof(path));
    modTime = 0;
    pathWasCut = false;
    loadError = 0;
}
