#include "config/IniFile.h"

#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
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

// The system error behind the runtime's last failed file call. msvcrt keeps the Win32 error in
// _doserrno; its errno is coarser (13 both for a denied file and for one held without sharing).
void ClearFileError()
{
    errno = 0;
#ifdef _WIN32
    _doserrno = 0;
#endif
}

int LastFileError()
{
#ifdef _WIN32
    return static_cast<int>(_doserrno);
#else
    return errno;
#endif
}

enum class TextEncoding { kAnsi, kUtf8WithMark, kUtf16LittleEndian };
constexpr size_t kUtf8MarkLength = 3;
constexpr size_t kUtf16MarkLength = 2;

// Decided on the first bytes alone, so that files and text in memory take the same path.
TextEncoding DetectTextEncoding(const char* bytes, size_t size)
{
    if (size >= kUtf8MarkLength && std::memcmp(bytes, "\xEF\xBB\xBF", kUtf8MarkLength) == 0) {
        return TextEncoding::kUtf8WithMark;
    }
    if (size >= kUtf16MarkLength && std::memcmp(bytes, "\xFF\xFE", kUtf16MarkLength) == 0) {
        return TextEncoding::kUtf16LittleEndian;
    }
    return TextEncoding::kAnsi;
}

// UTF-16 LE bytes (after the mark) as text in the ANSI code page, CR LF read as LF as in text
// mode; an odd last byte is no code unit and is dropped. 0, or the system error code. Throws
// std::bad_alloc.
int Utf16ToAnsiText(const char* bytes, size_t size, std::string& text)
{
    std::basic_string<WideUnit> units;
    units.reserve(size / 2);
    for (size_t i = 0; i + 1 < size; i += 2) {
        const WideUnit unit = static_cast<WideUnit>(static_cast<unsigned char>(bytes[i]) |
                                                    static_cast<unsigned char>(bytes[i + 1]) << 8);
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

using FoldedName = char[IniFile::kFoldedNameLength + 1];

uint32_t FoldName(const char* name, FoldedName& folded)
{
    uint32_t length = 0;
    while (length < IniFile::kFoldedNameLength && name[length] != '\0') {
        const char c = name[length];
        folded[length] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        ++length;
    }
    folded[length] = '\0';
    return length;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringAsciiCase(const char* a, const char* b, size_t limit)
{
    for (size_t i = 0; i < limit; ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
        if (a[i] == '\0') {
            return true;
        }
    }
    return true;
}

// Low 32 bits of the modification time in seconds since 1970, or 0 when the status cannot be read.
int32_t ReadModificationTime(const char* path)
{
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

void ReleaseHeapBlock(void* block)
{
    std::free(block);
}

void ReleaseSection(void* value)
{
    IniSection* section = static_cast<IniSection*>(value);
    std::free(section->name);
    HashTable::Destroy(section->keys, ReleaseHeapBlock);
    section->~IniSection();
    std::free(section);
}

int32_t ParseDecimal(const char* text)
{
    while (IsBlank(*text)) {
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

} // namespace

namespace {

// A file opened in text mode whose first bytes were read to look for a mark; those not
// taken as a mark are handed out before the rest.
struct FileText {
    FILE* file;
    char start[kUtf8MarkLength];
    size_t startLength;
    size_t startTaken;
};

// The same pieces fgets would give over the whole file.
bool ReadFileLine(void* context, char* buffer, int capacity)
{
    FileText& source = *static_cast<FileText*>(context);
    int taken = 0;
    while (source.startTaken < source.startLength && taken < capacity - 1) {
        const char c = source.start[source.startTaken++];
        buffer[taken++] = c;
        if (c == '\n') {
            buffer[taken] = '\0';
            return true;
        }
    }
    if (taken == capacity - 1 || std::fgets(buffer + taken, capacity - taken, source.file) == nullptr) {
        buffer[taken] = '\0';
        return taken > 0;
    }
    return true;
}

struct MemoryText {
    const char* text;
    size_t remaining;
};

// The same pieces fgets would give for a file holding exactly these bytes (in binary mode).
bool ReadMemoryLine(void* context, char* buffer, int capacity)
{
    MemoryText& source = *static_cast<MemoryText*>(context);
    if (source.remaining == 0 || capacity < 2) {
        return false;
    }
    size_t taken = 0;
    while (taken < static_cast<size_t>(capacity - 1) && taken < source.remaining) {
        buffer[taken] = source.text[taken];
        if (source.text[taken++] == '\n') {
            break;
        }
    }
    buffer[taken] = '\0';
    source.text += taken;
    source.remaining -= taken;
    return true;
}

} // namespace

IniFile::IniFile() : path{}, modTime(0), sections(), entryTableHint(10), pathWasCut(false), loadError(0) {}

IniFile::IniFile(const char* path) : IniFile()
{
    if (path != nullptr) {
        Reload(path);
    }
}

IniFile::~IniFile()
{
    Close();
}

bool IniFile::IsLoaded() const
{
    return path[0] != '\0' && modTime != 0;
}

int IniFile::Reload(const char* newPath)
{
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

int IniFile::Load(const char* newPath)
{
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
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        loadError = LastFileError();
        return -1;
    }
    FileText source{file, {}, 0, 0};
    source.startLength = std::fread(source.start, 1, sizeof(source.start), file);
    int result = 0;
    switch (DetectTextEncoding(source.start, source.startLength)) {
    case TextEncoding::kUtf16LittleEndian:
        // Text mode would turn byte pairs inside code units into line ends and end-of-file marks.
        std::fclose(file);
        result = LoadUtf16File();
        break;
    case TextEncoding::kUtf8WithMark:
        source.startTaken = kUtf8MarkLength;
        [[fallthrough]];
    case TextEncoding::kAnsi:
        result = ParseLines(ReadFileLine, &source);
        // A read that fails part way ends the lines like the end of the file would.
        if (result == 0 && std::ferror(file)) {
            loadError = LastFileError();
            result = -1;
        }
        std::fclose(file);
        break;
    }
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

int IniFile::LoadUtf16File()
{
    ClearFileError();
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        loadError = LastFileError();
        return -1;
    }
    std::string bytes;
    bool readToEnd = false;
    try {
        char chunk[4096];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
            bytes.append(chunk, got);
        }
        readToEnd = !std::ferror(file);
        loadError = readToEnd ? 0 : LastFileError();
    } catch (const std::bad_alloc&) {
        loadError = kNoMemoryError;
    }
    std::fclose(file);
    if (!readToEnd) {
        return -1;
    }
    // The mark was seen by the first open; a file cut short since then is simply shorter.
    const size_t mark = bytes.size() < kUtf16MarkLength ? bytes.size() : kUtf16MarkLength;
    return ParseUtf16Text(bytes.data() + mark, bytes.size() - mark);
}

int IniFile::ParseText(const char* text, size_t length)
{
    switch (DetectTextEncoding(text, length)) {
    case TextEncoding::kUtf16LittleEndian:
        return ParseUtf16Text(text + kUtf16MarkLength, length - kUtf16MarkLength);
    case TextEncoding::kUtf8WithMark:
        text += kUtf8MarkLength;
        length -= kUtf8MarkLength;
        break;
    case TextEncoding::kAnsi:
        break;
    }
    MemoryText source{text, length};
    return ParseLines(ReadMemoryLine, &source);
}

int IniFile::ParseUtf16Text(const char* bytes, size_t size)
{
    std::string text;
    try {
        loadError = Utf16ToAnsiText(bytes, size, text);
    } catch (const std::bad_alloc&) {
        loadError = kNoMemoryError;
    }
    if (loadError != 0) {
        return -1;
    }
    MemoryText source{text.data(), text.size()};
    return ParseLines(ReadMemoryLine, &source);
}

int IniFile::ParseLines(ReadLineFunction readLine, void* context)
{
    char line[kLineBufferSize];
    IniSection* current = nullptr;
    while (readLine(context, line, kLineBufferSize - 1)) {
        if (!ParseLine(line, current)) {
            return -2;
        }
    }
    return 0;
}

bool IniFile::ParseLine(char* line, IniSection*& current)
{
    while (IsBlank(*line)) {
        ++line;
    }
    if (*line == ';' || *line == '#') {
        return true;
    }
    if (*line == '[') {
        char* name = line + 1;
        char* end = name;
        while (*end != '\0' && !(end[0] == ']' && IsLineEnd(end[1]))) {
            ++end;
        }
        if (*end == '\0') {
            end = std::strchr(name, ']');
        }
        if (end == nullptr) {
            current = nullptr;
            return true;
        }
        *end = '\0';
        current = AddSection(name);
        return current != nullptr;
    }
    if (current != nullptr) {
        ParseEntryLine(current, line, entryTableHint);
    }
    return true;
}

IniSection* IniFile::AddSection(const char* name)
{
    if (sections.buckets == nullptr && HashTable::Create(sections, 50) != 0) {
        return nullptr;
    }
    FoldedName folded;
    const uint32_t foldedLength = FoldName(name, folded);
    if (IniSection* existing = static_cast<IniSection*>(HashTable::Find(sections, folded, foldedLength))) {
        return existing;
    }
    void* memory = std::calloc(1, sizeof(IniSection));
    if (memory == nullptr) {
        return nullptr;
    }
    IniSection* section = new (memory) IniSection();
    if (HashTable::Insert(sections, folded, foldedLength, section) != 0) {
        section->~IniSection();
        std::free(section);
        return nullptr;
    }
    const size_t nameLength = std::strlen(name);
    section->name = static_cast<char*>(std::malloc(nameLength + 1));
    if (section->name != nullptr) {
        std::memcpy(section->name, name, nameLength + 1);
    }
    return section;
}

int IniFile::ParseEntryLine(IniSection* section, char* line, int32_t& hint)
{
    char* equals = std::strchr(line, '=');
    if (section == nullptr || equals == nullptr || equals == line) {
        return -1;
    }
    char* keyEnd = equals;
    if (keyEnd[-1] == ' ') {
        --keyEnd;
    }
    *keyEnd = '\0';

    char* value = equals + 1;
    if (*value == ' ') {
        ++value;
    }
    if (IsLineEnd(*value)) {
        *value = '\0';
    } else {
        size_t valueLength = std::strlen(value);
        while (valueLength > 0 && IsLineEnd(value[valueLength - 1])) {
            value[--valueLength] = '\0';
        }
    }
    return AddEntry(section, line, value, hint);
}

int IniFile::AddEntry(IniSection* section, const char* key, const char* value, int32_t& hint)
{
    if (section->keys.buckets == nullptr && HashTable::Create(section->keys, hint) != 0) {
        return -2;
    }
    static const char kSeparator[] = " = ";
    const size_t keyLength = std::strlen(key);
    const size_t valueLength = std::strlen(value);
    const size_t textSize = keyLength + (sizeof(kSeparator) - 1) + valueLength + 1;
    void* memory = std::malloc(sizeof(IniEntry) + textSize);
    if (memory == nullptr) {
        return -3;
    }
    IniEntry* entry = new (memory) IniEntry;
    char* text = entry->Text();
    std::memcpy(text, key, keyLength);
    std::memcpy(text + keyLength, kSeparator, sizeof(kSeparator) - 1);
    entry->value = text + keyLength + (sizeof(kSeparator) - 1);
    std::memcpy(entry->value, value, valueLength + 1);

    FoldedName folded;
    const uint32_t foldedLength = FoldName(key, folded);
    if (HashTable::Insert(section->keys, folded, foldedLength, entry) != 0) {
        std::free(entry);
        return -4;
    }
    if (section->keys.count > 10) {
        hint = static_cast<int32_t>(section->keys.count);
    }
    return 0;
}

IniSection* IniFile::FindSection(const char* name) const
{
    if (name == nullptr) {
        return nullptr;
    }
    FoldedName folded;
    const uint32_t foldedLength = FoldName(name, folded);
    return static_cast<IniSection*>(HashTable::Find(sections, folded, foldedLength));
}

IniEntry* IniFile::FindKey(const IniSection* section, const char* key) const
{
    if (section == nullptr || key == nullptr) {
        return nullptr;
    }
    FoldedName folded;
    const uint32_t foldedLength = FoldName(key, folded);
    return static_cast<IniEntry*>(HashTable::Find(section->keys, folded, foldedLength));
}

const char* IniFile::GetString(const char* section, const char* key, char* destination, int length,
                               const char* defaultValue) const
{
    const IniEntry* entry = FindKey(FindSection(section), key);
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

int32_t IniFile::GetInt(const char* section, const char* key, int32_t defaultValue) const
{
    const IniEntry* entry = FindKey(FindSection(section), key);
    if (entry == nullptr || entry->value[0] == '\0') {
        return defaultValue;
    }
    return ParseDecimal(entry->value);
}

std::vector<std::string> IniFile::GetKeys(const char* section) const
{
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

void IniFile::Clear()
{
    HashTable::Destroy(sections, ReleaseSection);
}

void IniFile::Close()
{
    Clear();
    std::memset(path, 0, sizeof(path));
    modTime = 0;
    pathWasCut = false;
    loadError = 0;
}
