// The library's log: the front end `Log` that turns one call into one record (a fixed
// header and the message) and hands it to a registered output device, and `LogConfig`,
// which holds the level threshold, the receiving device, the device-name registry and
// the settings of one section of c:\config.ini that a reload thread keeps current.
//
// Contract: a record passes only when IsEnabled(level) says so; the library's own lets it
// through while its level is at most config->level, so the construction defaults (-1)
// drop everything before any lock or formatting. Records are written under the log's own
// kernel mutex, one at a time; devices are registered (AddDevice) and the configuration
// is set up (Init) before other threads log, and the log is destroyed when nobody logs
// any more. The log owns every registered device.
// Print returns 0 for a filtered record, -1 when the record reached no device (the
// "file" device as receiver cannot be opened, a needed device is not registered, or
// the lock was not obtained in time), otherwise the receiving device's Write result.
// In wide formats %s takes a wide string (Microsoft meaning); in PrintA a narrow one.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <map>
#include <string>

#include "commonlib/Win32/Synchronization/Lock.h"
#include "commonlib/Win32/Synchronization/Thread.h"

namespace velmoralib {

// Record levels, most severe first. A record's header shows its level as a letter; the
// names say what each level is for here.
namespace LogLevel {
constexpr int kNotice = 0;    // "N"; written by no caller of this library
constexpr int kCritical = 1;  // "C"; also copied to the "critfile" device, as kNotice is
constexpr int kError = 2;     // "E"; every failure the library records
constexpr int kInfo = 3;      // "I"; written by no caller of this library
constexpr int kDebug = 4;     // "D"; the end of the log configuration's reload thread
constexpr int kRoutine = 5;   // "R"; the normal end of the archiver
// As a threshold: no record passes (the construction default).
constexpr int kNone = -1;
}  // namespace LogLevel

class LogConfig;

// An output device. The slot order is fixed; Unused1 and Unused2 are never called.
class LogDevice {
public:
    // Called once, right after registration; the result is ignored.
    virtual int SetConfig(LogConfig* config) = 0;
    // One whole record or the fallback notice, terminated; no line end is added.
    virtual int Write(const wchar_t* text, unsigned length) = 0;
    virtual int Unused1() = 0;
    virtual int Unused2() = 0;
    // Called before every record; 0 when the device can take it.
    virtual int Open() = 0;
    virtual ~LogDevice();
};

class Log {
public:
    // configuration must outlive the log.
    explicit Log(LogConfig* configuration);

    virtual int Print(int level, const wchar_t* sourceFile, const wchar_t* function, int line, const wchar_t* format,
                      ...);
    // As Print, without the carriage returns and line feeds that end the record.
    virtual int PrintTrimmed(int level, const wchar_t* sourceFile, const wchar_t* function, int line,
                             const wchar_t* format, ...);
    // Narrow format in the ANSI code page, message cut at 1023 bytes, then widened.
    virtual int PrintA(int level, const wchar_t* sourceFile, const wchar_t* function, int line, const char* format,
                       ...);
    // Copies a level-0 or level-1 record to the "critfile" device (id 2); 0 for other
    // levels, -1 when no such device is registered.
    virtual int WriteCritical(int level, const wchar_t* text, unsigned length);
    virtual int Reserved();
    // 0 when registered (the log then owns the device), -1 otherwise.
    virtual int AddDevice(LogDevice* device, const wchar_t* name);
    // Writes the header at the start of recordBuffer; returns its length.
    virtual int WriteHeader(int level, const wchar_t* function, int line);
    // Whether Print, PrintTrimmed and PrintA write a record at this level: true while the
    // log is open and the level is at most config->level. An override decides for them.
    virtual bool IsEnabled(int level);
    virtual ~Log();

    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    static constexpr unsigned kRecordCapacity = 8192;
    static constexpr unsigned kNarrowCapacity = 1024;
    static constexpr unsigned kFileNameCapacity = 64;
    static constexpr unsigned kFileExtCapacity = 8;

private:
    // The body of the library's own IsEnabled: two integer reads.
    bool PassesFilter(int level) const;
    // IsEnabled(level) of this object; without the indirect call when it is the library's own.
    bool Admits(int level);
    void SplitSourceFile(const wchar_t* sourceFile);
    // The record path of Print and PrintTrimmed, after the level filter.
    int PrintWide(int level, const wchar_t* sourceFile, const wchar_t* function, int line, const wchar_t* format,
                  va_list arguments, bool trimLineEnds);
    int FormatWide(int level, const wchar_t* sourceFile, const wchar_t* function, int line, const wchar_t* format,
                   va_list arguments);
    int Deliver(int level, unsigned length);

    int closed;  // 1 once destruction has begun
    LogConfig* config;
    std::map<int, LogDevice*> devices;
    WinMutex lock;
    char narrowBuffer[kNarrowCapacity];
    wchar_t recordBuffer[kRecordCapacity];
    wchar_t fileName[kFileNameCapacity];
    wchar_t fileExt[kFileExtCapacity];
};

class CommonLog : public Log {
public:
    using Log::Log;
};

// The fields are public: devices read the settings, names and folder directly.
class LogConfig : public WinThread {
public:
    LogConfig();
    ~LogConfig() override;

    // 2 when name or section is null (nothing changes); otherwise stores the values
    // (threshold as level, receiverId as deviceId), with the folder followed by one
    // backslash (a null folder: DefaultLogFolder()), and returns 0. Neither loads the
    // settings nor starts the thread.
    virtual int Init(int threshold, int receiverId, const wchar_t* name, const wchar_t* section, const wchar_t* folder);
    // Reads the section `sectionName` of c:\config.ini into `settings`; runs only inside
    // ReloadIfChanged, with reloadLock held.
    virtual void LoadSettings() = 0;
    // Reloads when the last-write time of c:\config.ini differs from configTime.
    virtual void ReloadIfChanged();

    // The id of a name seen for the first time ("file" 1, "critfile" 2, "vsdebug" 3,
    // "wnd" 4, others 5 upward), -1 for a name registered before.
    int RegisterDeviceName(const std::wstring& name);

    // Creates <system folder>\config\vlmlog\ (only the last level) and returns its
    // path; empty when the system folder cannot be found.
    static std::wstring DefaultLogFolder();

    int level;                                      // threshold: a record passes when its level is at most this
    int deviceId;                                   // id of the receiving device
    int nextDeviceId;                               // id of the next name outside the four fixed ones
    std::map<std::wstring, std::wstring> settings;  // keys folded to lower case
    std::wstring logName;
    std::wstring logFolder;  // ends in a backslash once Init has run
    std::wstring sectionName;
    SYSTEMTIME configTime;  // last-write time (UTC) of c:\config.ini at the last reload
    Mutex reloadLock;
    std::map<std::wstring, int> deviceIds;

protected:
    // Checks at once, then every 2000 ms until a stop is requested.
    void ThreadStart() override;
};

class CommonConfig : public LogConfig {
public:
    void LoadSettings() override;
};

}  // namespace velmoralib

extern velmoralib::CommonConfig g_logConfig;
extern velmoralib::CommonLog g_log;
