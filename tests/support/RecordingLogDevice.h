// A log device for tests: every Write lands in a shared journal with the name of the
// device that received it, and the journal counts Open, SetConfig and destructor calls
// per device name. The journal is held through a shared_ptr by each device, so a
// device that the log deletes late (g_log at process exit) never touches a dead one.
// The journal may be written and read from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commonlib/VelmoraLog.h"

namespace rallix_test {

class LogJournal {
public:
    struct Entry {
        std::wstring device;
        std::wstring text;
        unsigned length;
    };

    void AddWrite(const std::wstring& device, const wchar_t* text, unsigned length);
    void CountOpen(const std::wstring& device) { Increment(opens_, device); }
    void CountSetConfig(const std::wstring& device) { Increment(setConfigs_, device); }
    void CountDestruction(const std::wstring& device) { Increment(destructions_, device); }

    std::vector<Entry> Writes() const;
    std::vector<Entry> WritesTo(const std::wstring& device) const;
    // Records written so far whose text contains the given part.
    std::vector<Entry> WritesContaining(const std::wstring& part) const;
    int Opens(const std::wstring& device) const { return Read(opens_, device); }
    int SetConfigs(const std::wstring& device) const { return Read(setConfigs_, device); }
    int Destructions(const std::wstring& device) const { return Read(destructions_, device); }
    void Clear();

private:
    void Increment(std::map<std::wstring, int>& counter, const std::wstring& device);
    int Read(const std::map<std::wstring, int>& counter, const std::wstring& device) const;

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::map<std::wstring, int> opens_;
    std::map<std::wstring, int> setConfigs_;
    std::map<std::wstring, int> destructions_;
};

// Write returns the length it was given unless SetWriteResult says otherwise.
class RecordingLogDevice : public velmoralib::LogDevice {
public:
    RecordingLogDevice(std::shared_ptr<LogJournal> journal, std::wstring name, int openResult = 0);
    ~RecordingLogDevice() override;

    int SetConfig(velmoralib::LogConfig* config) override;
    int Write(const wchar_t* text, unsigned length) override;
    int Unused1() override { return 0; }
    int Unused2() override { return 0; }
    int Open() override;

    void SetOpenResult(int result) { openResult_ = result; }
    void SetWriteResult(int result);
    velmoralib::LogConfig* Config() const { return config_; }

private:
    std::shared_ptr<LogJournal> journal_;
    std::wstring name_;
    volatile int openResult_;
    volatile int writeResult_ = 0;
    volatile bool useWriteResult_ = false;
    velmoralib::LogConfig* config_ = nullptr;
};

// Switches g_log on at every level with a recording "file" device, once per process,
// and returns its journal, emptied. g_log keeps the device until the process ends.
std::shared_ptr<LogJournal> CaptureGlobalLog();

}  // namespace rallix_test
