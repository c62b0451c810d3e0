#include "config/IniFile.h"

#include "config/IniCharacters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "config/ShortText.h"
#include "config/TextModeReader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

#ifdef _WIN32
using WideUnit = wchar_t;
constexpr int kPathTooLongError = ERROR_FILENAME_EXCED_RANGE;
constexpr int kNoMemoryError = ERROR_NOT_ENOUGH_MEMORY;
#else
using WideUnit = char16_t;
constexpr int kPathTooLongError = ENAMETOOLONG;
constexpr int kNoMemoryError = ENOMEM;
#endif
constexpr int kTooLargeError = TextModeReader::kTooLargeError;

// The system error behind the runtime's last failed file call. msvcrt keeps the Win32 error in
// _doserrno; its errno is coarser (13 both for a denied file and for one held without sharing).
void ClearFileError() {
    errno = 0;
#ifdef _WIN32
    _doserrno = 0;
#endif
}

int LastFileError() {
#ifdef _WIN32
    return static_cast<int>(_doserrno);
#else
    return errno;
#endif
}

enum class TextEncoding { kAnsi, kUtf8WithMark, kUtf16LittleEndian, kUtf16BigEndian };
constexpr size_t kUtf8MarkLength = 3;
constexpr size_t kUtf16MarkLength = 2;

// Decided on the first bytes alone, so that files and text in memory take the same path.
TextEncoding DetectTextEncoding(const char* bytes, size_t size) {
    if (size >= kUtf8MarkLength && std::memcmp(bytes, "\xEF\xBB\xBF", kUtf8MarkLength) == 0) {
        return TextEncoding::kUtf8WithMark;
    }
    if (size >= kUtf16MarkLength && std::memcmp(bytes, "\xFF\xFE", kUtf16MarkLength) == 0) {
        return TextEncoding::kUtf16LittleEndian;
    }
    if (size >= kUtf16MarkLength && std::memcmp(bytes, "\xFE\xFF", kUtf16MarkLength) == 0) {
        return TextEncoding::kUtf16BigEndian;
    }
    return TextEncoding::kAnsi;
}

// UTF-16 bytes (after the mark) in either byte order as text in the ANSI code page, CR LF read
// as LF as in text mode; an odd last byte is no code unit and is dropped. 0, or the system
// error code. Throws std::bad_alloc.
int Utf16ToAnsiText(const char* bytes, size_t size, bool bigEndian, std::string& text) {
    const size_t high = bigEndian ? 0 : 1;
    std::basic_string<WideUnit> units;
    units.reserve(size / 2);
    for (size_t i = 0; i + 1 < size; i += 2) {
        const WideUnit unit = static_cast<WideUnit>(static_cast<unsigned char>(bytes[i + high]) << 8 |
                                                    static_cast<unsigned char>(bytes[i + 1 - high]));
        if (unit == '\n' && !units.empty() && units.back() == '\r') {
            units.back() = unit;
        } else {
            units.push_back(unit);
        }
    }
    text.clear();
    if (units.empty()) {
        return 0;
    }
#ifdef _WIN32
    // Flags 0 and the default '?' for missing characters, as the profile functions' A forms.
    if (units.size() > static_cast<size_t>(INT_MAX)) {
        return kNoMemoryError;
    }
    const int unitCount = static_cast<int>(units.size());
    const int needed = WideCharToMultiByte(CP_ACP, 0, units.data(), unitCount, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return static_cast<int>(GetLastError());
    }
    text.resize(static_cast<size_t>(needed));
    if (WideCharToMultiByte(CP_ACP, 0, units.data(), unitCount, &text[0], needed, nullptr, nullptr) != needed) {
        const int error = static_cast<int>(GetLastError());
        text.clear();
        return error;
    }
#else
    // No ANSI code page natively: ISO 8859-1 keeps every code point below 256 as its byte,
    // and any other character (a surrogate pair counts as one) becomes '?', the character
    // WideCharToMultiByte puts for what the code page lacks.
    text.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                          units[i + 1] <= 0xDFFF;
        i += pair ? 1 : 0;
        text.push_back(unit < 0x100 ? static_cast<char>(unit) : '?');
    }
#endif
    return 0;
}

static_assert(TextModeReader::kPieceLength == IniFile::kLineBufferSize - 2, "one fgets call into the line buffer");

// A name as the tables key it: folded, cut to 96 characters, with its ElfHash.
struct FoldedName {
    uint32_t hash;
    uint32_t length;
    char buffer[IniFile::kFoldedNameLength + 1];
    char* text() { return buffer; }
    const char* text() const { return buffer; }
};

char FoldAscii(char c) {
    // 'A' to 'Z' differ from 'a' to 'z' in bit 5 alone.
    return static_cast<char>(c | (static_cast<unsigned char>(c - 'A') < 26 ? 0x20 : 0));
}

using Word = size_t;  // eight characters natively, four in the 32-bit DLL
constexpr Word kEveryByte = static_cast<Word>(-1) / 0xFF;

// FoldAscii on every byte of a word: a byte gains bit 5 when it is below 0x80, at least 'A'
// and not above 'Z'. No sum carries into the next byte.
Word FoldAsciiWord(Word word) {
    const Word low7 = word & (kEveryByte * 0x7F);
    const Word atLeastA = low7 + kEveryByte * (0x80 - 'A');
    const Word aboveZ = low7 + kEveryByte * (0x80 - 'Z' - 1);
    const Word upper = atLeastA & ~aboveZ & ~word & (kEveryByte * 0x80);
    return word | (upper >> 2);
}

// Folds name[0, length) (no NUL inside), cut to 96 characters, into folded.text.
void FoldInto(const char* name, size_t length, FoldedName& folded) {
    const size_t kept = length < IniFile::kFoldedNameLength ? length : IniFile::kFoldedNameLength;
    if (kept >= sizeof(Word)) {
        // Whole words, the last one overlapping the one before: no loop over the remainder.
        const size_t last = kept - sizeof(Word);
        for (size_t i = 0;; i += sizeof(Word)) {
            const size_t at = i < last ? i : last;
            Word word;
            std::memcpy(&word, name + at, sizeof(word));
            word = FoldAsciiWord(word);
            std::memcpy(folded.text() + at, &word, sizeof(word));
            if (at == last) {
                break;
            }
        }
    } else {
        for (size_t i = 0; i < kept; ++i) {
            folded.text()[i] = FoldAscii(name[i]);
        }
    }
    folded.text()[kept] = '\0';
    folded.length = static_cast<uint32_t>(kept);
}

// The same for a terminated name, read no further than its terminator.
void FoldTerminatedInto(const char* name, FoldedName& folded) {
#ifdef _WIN32
    // The runtime's strnlen is a call and a loop of its own: one loop here does both.
    size_t i = 0;
    for (; i < IniFile::kFoldedNameLength && name[i] != '\0'; ++i) {
        folded.text()[i] = FoldAscii(name[i]);
    }
    folded.text()[i] = '\0';
    folded.length = static_cast<uint32_t>(i);
#else
    FoldInto(name, strnlen(name, IniFile::kFoldedNameLength), folded);
#endif
}

// The ElfHash state after seven bytes below 0x80. No fold happens in the first seven steps
// then (the first puts back bits 28-31 of the state after six bytes, which are still 0), so the
// state is one sum, without the chain of dependent steps that the rest of a name costs.
constexpr uint32_t kPrefixLength = 7;

bool PrefixIsAscii(const unsigned char* c) { return ((c[0] | c[1] | c[2] | c[3] | c[4] | c[5] | c[6]) & 0x80) == 0; }

uint32_t HashOfAsciiPrefix(const unsigned char* c) {
    const uint32_t first = (static_cast<uint32_t>(c[0]) << 4) + c[1];
    const uint32_t second = (static_cast<uint32_t>(c[2]) << 4) + c[3];
    const uint32_t third = (static_cast<uint32_t>(c[4]) << 4) + c[5];
    return ((first << 20) + (second << 12)) + ((third << 4) + c[6]);
}

void HashFolded(FoldedName& name) {
    const unsigned char* text = reinterpret_cast<const unsigned char*>(name.text());
    uint32_t i = 0;
    uint32_t state = 0;
    if (name.length >= kPrefixLength && PrefixIsAscii(text)) {
        state = HashOfAsciiPrefix(text);
        i = kPrefixLength;
    }
    for (; i < name.length; ++i) {
        state = ElfHashStep(state, text[i]);
    }
    name.hash = ElfHashFinish(state);
}

// ElfHash of two names, side by side while both last, so that their chains of dependent steps
// overlap. Finish() completes one of them alone.
class PairedHash {
public:
    PairedHash(FoldedName& first, FoldedName& second) : first_(first), second_(second) {
        Start(first_, stateA_, i_);
        Start(second_, stateB_, j_);
        const unsigned char* a = Text(first_);
        const unsigned char* b = Text(second_);
        for (; i_ < first_.length && j_ < second_.length; ++i_, ++j_) {
            stateA_ = ElfHashStep(stateA_, a[i_]);
            stateB_ = ElfHashStep(stateB_, b[j_]);
        }
    }

    void FinishFirst() { Finish(first_, stateA_, i_); }
    void FinishSecond() { Finish(second_, stateB_, j_); }

private:
    static const unsigned char* Text(const FoldedName& name) {
        return reinterpret_cast<const unsigned char*>(name.text());
    }
    static void Start(const FoldedName& name, uint32_t& state, uint32_t& done) {
        state = 0;
        done = 0;
        if (name.length >= kPrefixLength && PrefixIsAscii(Text(name))) {
            state = HashOfAsciiPrefix(Text(name));
            done = kPrefixLength;
        }
    }
    static void Finish(FoldedName& name, uint32_t state, uint32_t done) {
        const unsigned char* text = Text(name);
        for (; done < name.length; ++done) {
            state = ElfHashStep(state, text[done]);
        }
        name.hash = ElfHashFinish(state);
    }

    FoldedName& first_;
    FoldedName& second_;
    uint32_t stateA_;
    uint32_t stateB_;
    uint32_t i_;
    uint32_t j_;
};

// name[0, length) holds no NUL.
void FoldName(const char* name, size_t length, FoldedName& folded) {
    FoldInto(name, length, folded);
    HashFolded(folded);
}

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
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(status.st_mtime)));
}

void ReleaseHeapBlock(void* block) { std::free(block); }

void ReleaseSection(void* value) {
    IniSection* section = static_cast<IniSection*>(value);
    std::free(section->name);
    HashTable::Destroy(section->keys, ReleaseHeapBlock);
    section->~IniSection();
    std::free(section);
}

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
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    for (; *text >= '0' && *text <= '9'; ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        if (magnitude > limit) {
            magnitude = limit;
        }
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace

namespace {

int OpenForReading(const char* path) {
#ifdef _WIN32
    // The same open as fopen's "r"; the text-mode rules are the reader's.
    return _open(path, _O_RDONLY | _O_BINARY);
#else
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
    return status.st_size > 0 && static_cast<uint64_t>(status.st_size) > limit;
}

}  // namespace

IniFile::IniFile() : path{}, modTime(0), sections(), entryTableHint(10), pathWasCut(false), loadError(0) {}

IniFile::IniFile(const char* path) : IniFile() {
    if (path != nullptr) {
        Reload(path);
    }
}

IniFile::~IniFile() { Close(); }

bool IniFile::IsLoaded() const { return path[0] != '\0' && modTime != 0; }

int IniFile::Reload(const char* newPath) {
    const bool sameFile =
        modTime != 0 && (newPath == nullptr || EqualIgnoringAsciiCase(newPath, path, sizeof(path) - 1));
    if (sameFile && ReadModificationTime(path) == modTime) {
        return 0;
    }

    char previousPath[sizeof(path)];
    std::memcpy(previousPath, path, sizeof(path));
    const bool previousWasCut = pathWasCut;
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
        loadError = kPathTooLongError;
        return -1;
    }
    return Load(previousPath);
}

int IniFile::Load(const char* newPath) {
    if (newPath == nullptr) {
        newPath = "";
    }
    const size_t length = strnlen(newPath, kMaxPathLength + 1);
    const size_t kept = length > kMaxPathLength ? kMaxPathLength : length;
    std::memcpy(path, newPath, kept);
    path[kept] = '\0';
    pathWasCut = length > kMaxPathLength;
    loadError = 0;
    if (pathWasCut) {
        loadError = kPathTooLongError;
        return -1;
    }

    ClearFileError();
    const int file = OpenForReading(path);
    if (file < 0) {
        loadError = LastFileError();
        return -1;
    }
    if (ReportsSizeAbove(file, kMaxFileSize)) {
        CloseFile(file);
        loadError = kTooLargeError;
        return -1;
    }
    int result = 0;
    {
        // The limit holds also where the size lies: a file that grows, a link to a device.
        TextModeReader reader(file, kMaxFileSize);
        result = ParseStoredText(reader);
    }
    CloseFile(file);
    if (result != 0) {
        return result;
    }
    ClearFileError();
    modTime = ReadModificationTime(path);
    if (modTime == 0) {
        loadError = LastFileError();
    }
    return 0;
}

int IniFile::ParseText(const char* text, size_t length) {
    if (length > kMaxFileSize) {
        loadError = kTooLargeError;
        return -1;
    }
    TextModeReader reader(text, length, TextModeReader::Translation::kTextMode);
    return ParseStoredText(reader);
}

int IniFile::ParseStoredText(TextModeReader& reader) {
    char head[kUtf8MarkLength];
    const size_t headLength = reader.Head(head, sizeof(head));
    const TextEncoding encoding = DetectTextEncoding(head, headLength);
    switch (encoding) {
    case TextEncoding::kUtf16LittleEndian:
    case TextEncoding::kUtf16BigEndian: {
        // Text mode would turn byte pairs inside code units into line ends and end-of-file marks.
        std::string bytes;
        try {
            if (!reader.ReadAllStored(bytes)) {
                loadError = reader.Error();
                return -1;
            }
        } catch (const std::bad_alloc&) {
            loadError = kNoMemoryError;
            return -1;
        }
        return ParseUtf16Text(reader, bytes.data() + kUtf16MarkLength, bytes.size() - kUtf16MarkLength,
                              encoding == TextEncoding::kUtf16BigEndian);
    }
    case TextEncoding::kUtf8WithMark:
        reader.SkipHead(kUtf8MarkLength);
        [[fallthrough]];
    case TextEncoding::kAnsi:
        break;
    }
    const int result = ParseLines(reader);
    // A read that fails part way ends the lines like the end of the file would.
    if (result == 0 && reader.Failed()) {
        loadError = reader.Error();
        return -1;
    }
    return result;
}

int IniFile::ParseUtf16Text(TextModeReader& reader, const char* bytes, size_t size, bool bigEndian) {
    std::string text;
    try {
        loadError = Utf16ToAnsiText(bytes, size, bigEndian, text);
    } catch (const std::bad_alloc&) {
        loadError = kNoMemoryError;
    }
    if (loadError != 0) {
        return -1;
    }
    // The conversion has read CR LF as LF already; the converted text is taken as it is.
    reader.Restart(text.data(), text.size(), TextModeReader::Translation::kNone);
    return ParseLines(reader);
}

int IniFile::ParseLines(TextModeReader& reader) {
    IniSection* current = nullptr;
    const char* piece = nullptr;
    size_t length = 0;
    while (reader.Next(piece, length)) {
        if (reader.SawNul()) {
            length = strnlen(piece, length);  // the line ends at its first NUL, as a C string would
        }
        if (!ParseLine(piece, length, current)) {
            loadError = kNoMemoryError;
            return -2;
        }
    }
    return 0;
}

bool IniFile::ParseLine(const char* line, size_t length, IniSection*& current) {
    const char* const end = line + length;
    while (line < end && IsIniBlank(*line)) {
        ++line;
    }
    if (line == end) {
        return true;  // a blank line holds no '='
    }
    if (*line == ';' || *line == '#') {
        return true;
    }
    if (*line == '[') {
        // The name ends at the first ']' that the line end follows, or else at the first ']'.
        const char* name = line + 1;
        const char* close = nullptr;
        for (const char* at = name; (at = FindChar(at, static_cast<size_t>(end - at), ']')) != nullptr; ++at) {
            if (close == nullptr) {
                close = at;
            }
            if (at + 1 < end && IsIniLineEnd(at[1])) {
                close = at;
                break;
            }
        }
        if (close == nullptr) {
            current = nullptr;
            return true;
        }
        current = AddSection(name, static_cast<size_t>(close - name));
        return current != nullptr;
    }
    if (current != nullptr) {
        const int result = ParseEntryLine(current, line, static_cast<size_t>(end - line), entryTableHint);
        // An entry dropped for want of memory would leave a store that looks whole without it.
        if (result == kNoMemoryForKeyTable || result == kNoMemoryForEntry) {
            return false;
        }
    }
    return true;
}

IniSection* IniFile::AddSection(const char* name, size_t length) {
    if (sections.buckets == nullptr && HashTable::Create(sections, 50) != 0) {
        return nullptr;
    }
    FoldedName folded;
    FoldName(name, length, folded);
    if (IniSection* existing =
            static_cast<IniSection*>(HashTable::FindHashed(sections, folded.hash, folded.text(), folded.length))) {
        return existing;
    }
    char* copy = static_cast<char*>(std::malloc(length + 1));
    void* memory = copy != nullptr ? std::calloc(1, sizeof(IniSection)) : nullptr;
    if (memory == nullptr) {
        std::free(copy);
        return nullptr;
    }
    IniSection* section = new (memory) IniSection();
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    section->name = copy;
    if (HashTable::InsertHashed(sections, folded.hash, folded.text(), folded.length, section) != 0) {
        ReleaseSection(section);
        return nullptr;
    }
    return section;
}

int IniFile::ParseEntryLine(IniSection* section, const char* line, size_t length, int32_t& hint) {
    const char* const end = line + length;
    const char* equals = FindChar(line, length, '=');
    if (section == nullptr || equals == nullptr || equals == line) {
        return -1;
    }
    const char* keyEnd = equals;
    if (keyEnd[-1] == ' ') {
        --keyEnd;
    }
    const char* value = equals + 1;
    if (value < end && *value == ' ') {
        ++value;
    }
    const char* valueEnd = value;
    if (value < end && !IsIniLineEnd(*value)) {
        valueEnd = end;
        while (IsIniLineEnd(valueEnd[-1])) {
            --valueEnd;
        }
    }
    return AddEntry(section, line, static_cast<size_t>(keyEnd - line), value, static_cast<size_t>(valueEnd - value),
                    hint);
}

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
    FoldName(key, keyLength, folded);
    const int inserted = HashTable::InsertHashed(section->keys, folded.hash, folded.text(), folded.length, entry);
    if (inserted != 0) {
        std::free(entry);
        return inserted == HashTable::kDuplicateKey ? kKeyAlreadyPresent : kNoMemoryForEntry;
    }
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
    FoldTerminatedInto(name, folded);
    HashFolded(folded);
    return static_cast<IniSection*>(HashTable::FindHashed(sections, folded.hash, folded.text(), folded.length));
}

IniEntry* IniFile::FindKey(const IniSection* section, const char* key) const {
    if (section == nullptr || key == nullptr) {
        return nullptr;
    }
    FoldedName folded;
    FoldTerminatedInto(key, folded);
    HashFolded(folded);
    return static_cast<IniEntry*>(HashTable::FindHashed(section->keys, folded.hash, folded.text(), folded.length));
}

const IniEntry* IniFile::FindEntry(const char* section, const char* key) const {
    if (section == nullptr || key == nullptr || sections.buckets == nullptr) {
        return nullptr;
    }
    FoldedName sectionName;
    FoldedName keyName;
    FoldTerminatedInto(section, sectionName);
    FoldTerminatedInto(key, keyName);
    PairedHash hashes(sectionName, keyName);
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
        std::memmove(destination, defaultValue, copied);
        destination[copied] = '\0';
    }
    return "";
}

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
        keys.emplace_back(reinterpret_cast<const char*>(node->Key()), node->keyLength);
    }
    return keys;
}

void IniFile::Clear() { HashTable::Destroy(sections, ReleaseSection); }

void IniFile::Close() {
    Clear();
    std::memset(path, 0, sizeof(path));
    modTime = 0;
    pathWasCut = false;
    loadError = 0;
}
