// A log device for tests: every Write lands in a shared journal with the name of the
// device that received it, and the journal counts Open, SetConfig and destructor calls
// per device name. The journal is held through a shared_ptr by each device, so a
// device that the log deletes late (g_log at process exit) never touches a dead one.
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

    void AddWrite(const std::wstring& device, const wchar_t* text, unsigned length) {
        std::lock_guard<std::mutex> guard(mutex_);
        entries_.push_back(Entry{device, text ? std::wstring(text) : std::wstring(), length});
    }
    void CountOpen(const std::wstring& device) { Increment(opens_, device); }
    void CountSetConfig(const std::wstring& device) { Increment(setConfigs_, device); }
    void CountDestruction(const std::wstring& device) { Increment(destructions_, device); }

    std::vector<Entry> Writes() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return entries_;
    }
    std::vector<Entry> WritesTo(const std::wstring& device) const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<Entry> result;
        for (const Entry& entry : entries_) {
            if (entry.device == device) result.push_back(entry);
        }
        return result;
    }
    // Records written so far whose text contains the given part.
    std::vector<Entry> WritesContaining(const std::wstring& part) const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<Entry> result;
        for (const Entry& entry : entries_) {
            if (entry.text.find(part) != std::wstring::npos) result.push_back(entry);
        }
        return result;
    }
    int Opens(const std::wstring& device) const { return Read(opens_, device); }
    int SetConfigs(const std::wstring& device) const { return Read(setConfigs_, device); }
    int Destructions(const std::wstring& device) const { return Read(destructions_, device); }
    void Clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        entries_.clear();
    }

private:
    void Increment(std::map<std::wstring, int>& counter, const std::wstring& device) {
        std::lock_guard<std::mutex> guard(mutex_);
        ++counter[device];
    }
    int Read(const std::map<std::wstring, int>& counter, const std::wstring& device) const {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = counter.find(device);
        return found == counter.end() ? 0 : found->second;
    }

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::map<std::wstring, int> opens_;
    std::map<std::wstring, int> setConfigs_;
    std::map<std::wstring, int> destructions_;
};

// Write returns the length it was given unless SetWriteResult says otherwise.
class RecordingLogDevice : public velmoralib::LogDevice {
public:
    RecordingLogDevice(std::shared_ptr<LogJournal> journal, std::wstring name, int openResult = 0)
        : journal_(std::move(journal)), name_(std::move(name)), openResult_(openResult) {}
    ~RecordingLogDevice() override { journal_->CountDestruction(name_); }

    int SetConfig(velmoralib::LogConfig* config) override {
        config_ = config;
        journal_->CountSetConfig(name_);
        return 0;
    }
    int Write(const wchar_t* text, unsigned length) override {
        journal_->AddWrite(name_, text, length);
        return useWriteResult_ ? writeResult_ : static_cast<int>(length);
    }
    int Unused1() override { return 0; }
    int Unused2() override { return 0; }
    int Open() override {
        journal_->CountOpen(name_);
        return openResult_;
    }

    void SetOpenResult(int result) { openResult_ = result; }
    void SetWriteResult(int result) {
        writeResult_ = result;
        useWriteResult_ = true;
    }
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
inline std::shared_ptr<LogJournal> CaptureGlobalLog() {
    static std::shared_ptr<LogJournal> journal = [] {
        auto created = std::make_shared<LogJournal>();
        auto* device = new RecordingLogDevice(created, L"file");
        if (g_log.AddDevice(device, L"file") != 0) delete device;
        g_logConfig.Init(5, 1, L"test", L"Log", L".");
        return created;
    }();
    journal->Clear();
    return journal;
}

}  // namespace rallix_test
