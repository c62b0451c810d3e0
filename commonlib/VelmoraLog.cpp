#include "commonlib/VelmoraLog.h"

#include <shlobj.h>
#include <strsafe.h>

#include <cstring>
#include <vector>

#include "config/IniFile.h"

// Both objects live in this one translation unit so that g_logConfig is built before
// g_log, which is bound to it, and destroyed after it.
velmoralib::CommonConfig g_logConfig;
velmoralib::CommonLog g_log(&g_logConfig);

namespace velmoralib {

namespace {

// Indexed by LogLevel, kNotice to kRoutine.
const wchar_t* const levelLetters[6] = {L"N", L"C", L"E", L"I", L"D", L"R"};
// Shown for a level outside 0 to 5, which no caller passes.
const wchar_t kUnknownLevelLetter[] = L"?";

const wchar_t kFallbackNotice[] = L"无法打开指定的设备，日志写入文件中";

const int kFileDeviceId = 1;
const int kCriticalDeviceId = 2;
const DWORD kRecordLockMilliseconds = 15000;

// The executable's path and name, shared by every log object and filled by the first
// record written (under that log's lock) for the life of the process.
wchar_t g_executablePath[MAX_PATH];
const wchar_t* g_executableName = nullptr;

const wchar_t* ExecutableName() {
    if (g_executableName == nullptr) {
        const DWORD length = GetModuleFileNameW(nullptr, g_executablePath, MAX_PATH);
        // A cut path is not terminated; treat it like no path at all.
        if (length == 0 || length >= MAX_PATH) {
            g_executablePath[0] = L'\0';
            return L".";
        }
        const wchar_t* name = g_executablePath;
        for (const wchar_t* p = g_executablePath; *p != L'\0'; ++p) {
            if (*p == L'\\') name = p + 1;
        }
        g_executableName = name;
    }
    return g_executableName;
}

bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

LogDevice::~LogDevice() = default;

Log::Log(LogConfig* configuration) : closed(0), config(configuration), lock(nullptr, nullptr, false) {
    std::memset(narrowBuffer, 0, sizeof(narrowBuffer));
    std::memset(recordBuffer, 0, sizeof(recordBuffer));
    std::memset(fileName, 0, sizeof(fileName));
    std::memset(fileExt, 0, sizeof(fileExt));
}

Log::~Log() {
    closed = 1;
    for (auto& entry : devices) {
        if (entry.second != nullptr) delete entry.second;
    }
    devices.clear();
}

// Both reads are made and joined without a branch (config outlives the log): measured, the
// filtered call is cheaper so.
inline bool Log::PassesFilter(int level) const { return (closed == 0) & (level <= config->level); }

bool Log::IsEnabled(int level) { return PassesFilter(level); }

// Every log call of the library is a filtered one, so the filter skips the indirect call
// when it can prove where it would go: GCC's bound-member-function extraction reads this
// object's IsEnabled slot, and when that holds Log::IsEnabled itself (no override; an
// override or an adjusting thunk has another address) its body runs in place. During
// construction and destruction the slot is that of the class being built or torn down,
// as for the virtual call. Other compilers make the virtual call.
inline bool Log::Admits(int level) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
    // Only compared, never called, so the calling convention does not matter.
    using Filter = bool (*)(Log*, int);
    if (__builtin_expect((Filter)(this->*(&Log::IsEnabled)) == (Filter)(&Log::IsEnabled), 1)) {
        return PassesFilter(level);
    }
#pragma GCC diagnostic pop
#endif
    return IsEnabled(level);
}

int Log::Reserved() { return 0; }

// Splits like _wsplitpath_s into buffers of 64 and 8 characters: a part that does not
// fit leaves both empty. The split is done here so that no invalid-parameter handler
// can be reached.
void Log::SplitSourceFile(const wchar_t* sourceFile) {
    fileName[0] = L'\0';
    fileExt[0] = L'\0';
    if (sourceFile == nullptr) return;
    const wchar_t* nameStart = sourceFile;
    const wchar_t* end = sourceFile;
    for (; *end != L'\0'; ++end) {
        // A colon separates only as the drive's, right after its letter.
        if (IsPathSeparator(*end) || (*end == L':' && end == sourceFile + 1)) nameStart = end + 1;
    }
    const wchar_t* dot = nullptr;
    for (const wchar_t* p = nameStart; p < end; ++p) {
        if (*p == L'.') dot = p;
    }
    const wchar_t* nameEnd = dot != nullptr ? dot : end;
    const size_t nameLength = static_cast<size_t>(nameEnd - nameStart);
    const size_t extLength = static_cast<size_t>(end - nameEnd);
    if (nameLength >= kFileNameCapacity || extLength >= kFileExtCapacity) return;
    std::memcpy(fileName, nameStart, nameLength * sizeof(wchar_t));
    fileName[nameLength] = L'\0';
    std::memcpy(fileExt, nameEnd, extLength * sizeof(wchar_t));
    fileExt[extLength] = L'\0';
    StringCchCatW(fileName, kFileNameCapacity, fileExt);
}

int Log::WriteHeader(int level, const wchar_t* function, int line) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    const wchar_t* letter =
        level >= LogLevel::kNotice && level <= LogLevel::kRoutine ? levelLetters[level] : kUnknownLevelLetter;
    StringCchPrintfW(recordBuffer, kRecordCapacity, L"%02d%02d-%02d:%02d:%02d\t[%ls] %ls:%ld(%ls){%ls-%u-%u}:\t",
                     now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, letter, fileName,
                     static_cast<long>(line), function != nullptr ? function : L"", ExecutableName(),
                     static_cast<unsigned>(GetCurrentProcessId()), static_cast<unsigned>(GetCurrentThreadId()));
    size_t length = 0;
    if (FAILED(StringCchLengthW(recordBuffer, kRecordCapacity, &length))) return 0;
    return static_cast<int>(length);
}

int Log::FormatWide(int level, const wchar_t* sourceFile, const wchar_t* function, int line, const wchar_t* format,
                    va_list arguments) {
    SplitSourceFile(sourceFile);
    const int header = WriteHeader(level, function, line);
    StringCchVPrintfW(recordBuffer + header, kRecordCapacity - header, format != nullptr ? format : L"", arguments);
    size_t length = 0;
    StringCchLengthW(recordBuffer, kRecordCapacity, &length);
    return static_cast<int>(length);
}

int Log::Deliver(int level, unsigned length) {
    const int receiverId = config->deviceId;
    auto found = devices.find(receiverId);
    // No receiving device: the record is lost like one whose device cannot be opened.
    if (found == devices.end() || found->second == nullptr) return -1;
    LogDevice* receiver = found->second;
    if (receiver->Open() != 0) {
        if (receiverId == kFileDeviceId) return -1;
        auto file = devices.find(kFileDeviceId);
        if (file == devices.end() || file->second == nullptr) return -1;
        receiver = file->second;
        receiver->Write(kFallbackNotice, static_cast<unsigned>(wcslen(kFallbackNotice)));
    }
    WriteCritical(level, recordBuffer, length);
    return receiver->Write(recordBuffer, length);
}

int Log::PrintWide(int level, const wchar_t* sourceFile, const wchar_t* function, int line, const wchar_t* format,
                   va_list arguments, bool trimLineEnds) {
    velmoralib::Lock guard(lock, Milliseconds{kRecordLockMilliseconds});
    // Writing without the lock would let two records share the buffers.
    if (!guard.IsHeld()) return -1;
    int length = FormatWide(level, sourceFile, function, line, format, arguments);
    while (trimLineEnds && length > 0 && (recordBuffer[length - 1] == L'\n' || recordBuffer[length - 1] == L'\r')) {
        recordBuffer[--length] = L'\0';
    }
    return Deliver(level, static_cast<unsigned>(length));
}

int Log::Print(int level, const wchar_t* sourceFile, const wchar_t* function, int line, const wchar_t* format, ...) {
    if (__builtin_expect(!Admits(level), 1)) return 0;
    va_list arguments;
    va_start(arguments, format);
    const int result = PrintWide(level, sourceFile, function, line, format, arguments, false);
    va_end(arguments);
    return result;
}

int Log::PrintTrimmed(int level, const wchar_t* sourceFile, const wchar_t* function, int line, const wchar_t* format,
                      ...) {
    if (__builtin_expect(!Admits(level), 1)) return 0;
    va_list arguments;
    va_start(arguments, format);
    const int result = PrintWide(level, sourceFile, function, line, format, arguments, true);
    va_end(arguments);
    return result;
}

int Log::PrintA(int level, const wchar_t* sourceFile, const wchar_t* function, int line, const char* format, ...) {
    if (__builtin_expect(!Admits(level), 1)) return 0;
    velmoralib::Lock guard(lock, Milliseconds{kRecordLockMilliseconds});
    if (!guard.IsHeld()) return -1;
    SplitSourceFile(sourceFile);
    const int header = WriteHeader(level, function, line);

    va_list arguments;
    va_start(arguments, format);
    // _vsnprintf does not terminate a cut message; the last byte stays the terminator.
    narrowBuffer[kNarrowCapacity - 1] = '\0';
    if (_vsnprintf(narrowBuffer, kNarrowCapacity - 1, format != nullptr ? format : "", arguments) < 0) {
        narrowBuffer[kNarrowCapacity - 1] = '\0';
    }
    va_end(arguments);

    wchar_t* message = recordBuffer + header;
    const int room = static_cast<int>(kRecordCapacity) - header;
    // A byte of the ANSI code page never yields more than one UTF-16 unit, so the whole
    // message fits whenever the room holds the whole narrow buffer.
    if (room >= static_cast<int>(kNarrowCapacity)) {
        if (MultiByteToWideChar(CP_ACP, 0, narrowBuffer, -1, message, room) == 0) {
            *message = L'\0';
        }
    } else {
        wchar_t widened[kNarrowCapacity];
        if (MultiByteToWideChar(CP_ACP, 0, narrowBuffer, -1, widened, kNarrowCapacity) == 0) {
            widened[0] = L'\0';
        }
        StringCchCopyW(message, room, widened);
    }
    size_t length = 0;
    StringCchLengthW(recordBuffer, kRecordCapacity, &length);
    return Deliver(level, static_cast<unsigned>(length));
}

int Log::WriteCritical(int level, const wchar_t* text, unsigned length) {
    if (level > LogLevel::kCritical) return 0;
    auto found = devices.find(kCriticalDeviceId);
    if (found == devices.end() || found->second == nullptr) return -1;
    return found->second->Write(text, length);
}

int Log::AddDevice(LogDevice* device, const wchar_t* name) {
    if (device == nullptr) return -1;
    if (name == nullptr || *name == L'\0') return -1;
    const int id = config->RegisterDeviceName(name);
    if (id == -1) return -1;
    if (!devices.emplace(id, device).second) return -1;
    device->SetConfig(config);
    return 0;
}

}  // namespace velmoralib

namespace velmoralib {

namespace {

const wchar_t kConfigFileWide[] = L"c:\\config.ini";
const char kConfigFileAnsi[] = "c:\\config.ini";
// The conversion buffers of a key, a value or the section name: 1023 units and a NUL.
const int kConversionLimit = 1023;

// Widens ANSI text, keeping at most the first 1023 UTF-16 units.
std::wstring WidenCut(const char* text) {
    if (text == nullptr || *text == '\0') return std::wstring();
    const int needed = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (needed <= 1) return std::wstring();
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], needed) == 0) return std::wstring();
    wide.resize(static_cast<size_t>(needed - 1));
    if (wide.size() > static_cast<size_t>(kConversionLimit)) {
        size_t keep = kConversionLimit;
        // Never keep half of a surrogate pair.
        if (wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF) --keep;
        wide.resize(keep);
    }
    return wide;
}

}  // namespace

LogConfig::LogConfig() : WinThread(L"WinThread"), level(LogLevel::kNone), deviceId(-1), nextDeviceId(5), configTime() {}

LogConfig::~LogConfig() {
    // The body uses this object's members, so the thread must end before they go.
    RequestStop();
    WaitOrTerminate(1000, nullptr);
}

int LogConfig::Init(int threshold, int receiverId, const wchar_t* name, const wchar_t* section, const wchar_t* folder) {
    if (name == nullptr || section == nullptr) return 2;
    level = threshold;
    deviceId = receiverId;
    logName = name;
    sectionName = section;
    if (folder != nullptr) {
        logFolder = folder;
        logFolder += L'\\';
    } else {
        logFolder = DefaultLogFolder();
    }
    return 0;
}

std::wstring LogConfig::DefaultLogFolder() {
    wchar_t path[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, path, CSIDL_SYSTEM, TRUE) || path[0] == L'\0') {
        // Without the system folder the suffix alone would name a folder on the current
        // drive; report no folder instead.
        return std::wstring();
    }
    StringCchCatW(path, MAX_PATH, L"\\config\\vlmlog\\");
    CreateDirectoryW(path, nullptr);
    return path;
}

void LogConfig::ThreadStart() {
    while (!IsStopRequested()) {
        ReloadIfChanged();
        Sleep(2000);
    }
    // The record carries line 149, as it always has, whatever this line is: kept on purpose.
    g_log.Print(LogLevel::kDebug, L".\\VelmoraLog.cpp", L"velmoralib::LogConfig::ThreadStart", 149,
                L"LogConfig thread is exit now!");
}

void LogConfig::ReloadIfChanged() {
    velmoralib::Lock guard(reloadLock);
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExW(kConfigFileWide, GetFileExInfoStandard, &attributes)) return;
    SYSTEMTIME written;
    if (!FileTimeToSystemTime(&attributes.ftLastWriteTime, &written)) return;
    if (written.wYear == configTime.wYear && written.wMonth == configTime.wMonth &&
        written.wDayOfWeek == configTime.wDayOfWeek && written.wDay == configTime.wDay &&
        written.wHour == configTime.wHour && written.wMinute == configTime.wMinute &&
        written.wSecond == configTime.wSecond && written.wMilliseconds == configTime.wMilliseconds) {
        return;
    }
    configTime = written;
    LoadSettings();
}

int LogConfig::RegisterDeviceName(const std::wstring& name) {
    if (deviceIds.count(name) != 0) return -1;
    int id;
    if (name == L"file") {
        id = 1;
    } else if (name == L"vsdebug") {
        id = 3;
    } else if (name == L"wnd") {
        id = 4;
    } else if (name == L"critfile") {
        id = 2;
    } else {
        id = nextDeviceId++;
    }
    deviceIds.emplace(name, id);
    return id;
}

void CommonConfig::LoadSettings() {
    IniFile store;
    store.Reload(kConfigFileAnsi);

    // A section name that does not fit the conversion buffer names no section.
    char section[kConversionLimit + 1] = {};
    const bool sectionFits =
        WideCharToMultiByte(CP_ACP, 0, sectionName.c_str(), -1, section, sizeof(section), nullptr, nullptr) != 0;
    settings.clear();
    if (sectionFits) {
        const std::vector<std::string> keys = store.GetKeys(section);
        for (const std::string& key : keys) {
            const char* value = store.GetString(section, key.c_str(), nullptr, 0, nullptr);
            settings.emplace(WidenCut(key.c_str()), WidenCut(value));
        }
    }
    store.Close();
}

}  // namespace velmoralib
