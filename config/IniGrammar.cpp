/*
 * Brings a stored INI text, whatever its form, to bytes that a TextModeReader can hand out as
 * lines. PrepareIniLines picks the form from the first bytes: plain and UTF-8 text stays with the
 * reader as it is, while UTF-16 passes whole through ReadIniUtf16Units and IniUnitsToAnsi, and the
 * reader restarts on the caller's storage. IniAnsiToUnits goes the opposite way. The functions
 * share no state, and the conversions empty their output before filling it.
 */
#include "config/IniGrammar.h"

#include "config/SystemErrors.h"
#include "config/TextModeReader.h"

#include <climits>
#include <new>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr char kUtf16LittleEndianMark[] = "\xFF\xFE";
constexpr char kUtf16BigEndianMark[] = "\xFE\xFF";

bool StartsWith(const char* bytes, size_t size, const char* mark, size_t markLength) {
    return size >= markLength && std::memcmp(bytes, mark, markLength) == 0;
}

}  // namespace

// The marks differ in their first byte, so the order of the tests does not matter. A mark cut
// short, such as EF BB alone, leaves the text kAnsi.
IniTextForm DetectIniTextForm(const char* head, size_t size) {
    if (StartsWith(head, size, kUtf8Mark, sizeof(kUtf8Mark) - 1)) {
        return IniTextForm::kUtf8WithMark;
    }
    if (StartsWith(head, size, kUtf16LittleEndianMark, sizeof(kUtf16LittleEndianMark) - 1)) {
        return IniTextForm::kUtf16LittleEndian;
    }
    if (StartsWith(head, size, kUtf16BigEndianMark, sizeof(kUtf16BigEndianMark) - 1)) {
        return IniTextForm::kUtf16BigEndian;
    }
    return IniTextForm::kAnsi;
}

size_t IniTextMarkLength(IniTextForm form) {
    switch (form) {
    case IniTextForm::kUtf8WithMark:
        return sizeof(kUtf8Mark) - 1;
    case IniTextForm::kUtf16LittleEndian:
    case IniTextForm::kUtf16BigEndian:
        return sizeof(kUtf16LittleEndianMark) - 1;
    case IniTextForm::kAnsi:
        break;
    }
    return 0;
}

void ReadIniUtf16Units(const char* bytes, size_t size, bool bigEndian, IniWideText& units) {
    units.clear();
    units.reserve(size / 2);
    for (size_t i = 0; i + 1 < size; i += 2) {
        const IniWideUnit unit = IniUtf16Unit(bytes + i, bigEndian);
        // The LF overwrites the CR stored just before it, so one LF absorbs at most one CR: CR CR
        // LF becomes CR LF, and a lone CR stays.
        if (unit == '\n' && !units.empty() && units.back() == '\r') {
            units.back() = unit;
        } else {
            units.push_back(unit);
        }
    }
}

int IniUnitsToAnsi(const IniWideUnit* units, size_t count, std::string& text) {
    text.clear();
    // Empty text succeeds here, because WideCharToMultiByte treats a length of 0 as an error.
    if (count == 0) {
        return 0;
    }
#ifdef _WIN32
    // Flags 0 and the default '?' for missing characters, as the profile functions' A forms.
    if (count > static_cast<size_t>(INT_MAX)) {
        return kSystemNoMemoryError;
    }
    // The first call only measures. With an explicit count no terminator is converted, so needed
    // is exactly the text's size.
    const int unitCount = static_cast<int>(count);
    const int needed = WideCharToMultiByte(CP_ACP, 0, units, unitCount, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return static_cast<int>(GetLastError());
    }
    text.resize(static_cast<size_t>(needed));
    if (WideCharToMultiByte(CP_ACP, 0, units, unitCount, &text[0], needed, nullptr, nullptr) != needed) {
        // The code is fetched before clear(), since later calls may overwrite the thread's last
        // error.
        const int error = static_cast<int>(GetLastError());
        text.clear();
        return error;
    }
#else
    // No ANSI code page natively: ISO 8859-1 keeps every code point below 256 as its byte,
    // and any other character (a surrogate pair counts as one) becomes '?', the character
    // WideCharToMultiByte puts for what the code page lacks.
    text.reserve(count);
    // Stepping by character gives a surrogate pair one '?': 0041 D83D DE00 0042 becomes "A?B".
    for (size_t i = 0; i < count; i += IniCharacterUnits(units, count, i)) {
        text.push_back(units[i] < 0x100 ? static_cast<char>(units[i]) : '?');
    }
#endif
    return 0;
}

int IniAnsiToUnits(const char* text, size_t length, IniWideText& units) {
    units.clear();
    if (length == 0) {
        return 0;
    }
#ifdef _WIN32
    if (length > static_cast<size_t>(INT_MAX)) {
        return kSystemNoMemoryError;
    }
    const int byteCount = static_cast<int>(length);
    const int needed = MultiByteToWideChar(CP_ACP, 0, text, byteCount, nullptr, 0);
    if (needed <= 0) {
        return static_cast<int>(GetLastError());
    }
    units.resize(static_cast<size_t>(needed));
    if (MultiByteToWideChar(CP_ACP, 0, text, byteCount, &units[0], needed) != needed) {
        const int error = static_cast<int>(GetLastError());
        units.clear();
        return error;
    }
#else
    units.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        // Without the unsigned cast, a byte such as E9 could sign-extend to FFE9 instead of 00E9.
        units.push_back(static_cast<unsigned char>(text[i]));
    }
#endif
    return 0;
}

bool PrepareIniLines(TextModeReader& reader, std::string& storage, IniTextForm& form, int& error) {
    char head[kIniLongestMark];
    form = DetectIniTextForm(head, reader.Head(head, sizeof(head)));
    error = 0;
    if (form == IniTextForm::kUtf8WithMark) {
        reader.SkipHead(IniTextMarkLength(form));
    }
    if (!IsIniUtf16(form)) {
        return true;
    }
    // Text mode would turn byte pairs inside code units into line ends and end-of-file marks.
    try {
        IniWideText units;
        {
            // This block frees the raw bytes before the conversion allocates its result.
            std::string bytes;
            if (!reader.ReadAllStored(bytes)) {
                // Fails directly, because error may be 0 here and the test below would take that
                // for success.
                error = reader.Error();
                return false;
            }
            // The bytes still start with the mark; left in, it would decode to FEFF and stand
            // before the first line's text.
            const size_t mark = IniTextMarkLength(form);
            ReadIniUtf16Units(bytes.data() + mark, bytes.size() - mark, form == IniTextForm::kUtf16BigEndian, units);
        }
        error = IniUnitsToAnsi(units.data(), units.size(), storage);
    } catch (const std::bad_alloc&) {
        error = kSystemNoMemoryError;
    }
    if (error != 0) {
        return false;
    }
    // The conversion has read CR LF as LF already; the converted text is taken as it is.
    reader.Restart(storage.data(), storage.size(), TextModeReader::Translation::kNone);
    return true;
}
