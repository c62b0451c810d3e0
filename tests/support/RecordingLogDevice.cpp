// The recording log device and its journal, and the switch that turns g_log on for a test.
#include "tests/support/RecordingLogDevice.h"

namespace rallix_test {

void LogJournal::AddWrite(const std::wstring& device, const wchar_t* text, unsigned length) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A null text is stored as an empty one, while the length is kept as it was passed, so a test
    // can check the two separately.
    entries_.push_back(Entry{device, text ? std::wstring(text) : std::wstring(), length});
}

std::vector<LogJournal::Entry> LogJournal::Writes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // The copy is made under the lock, so a test can go through it while other threads keep
    // logging.
    return entries_;
}

std::vector<LogJournal::Entry> LogJournal::WritesTo(const std::wstring& device) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Entry> result;
    for (const Entry& entry : entries_) {
        if (entry.device == device) result.push_back(entry);
    }
    return result;
}

std::vector<LogJournal::Entry> LogJournal::WritesContaining(const std::wstring& part) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Entry> result;
    for (const Entry& entry : entries_) {
        if (entry.text.find(part) != std::wstring::npos) result.push_back(entry);
    }
    return result;
}

void LogJournal::Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Only the writes are dropped; the counts of opens, configurations and destructions run on.
    entries_.clear();
}

// The counter must be one of the journal's own maps, since only mutex_ guards it. A device's first
// count starts from 0.
void LogJournal::Increment(std::map<std::wstring, int>& counter, const std::wstring& device) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++counter[device];
}

int LogJournal::Read(const std::map<std::wstring, int>& counter, const std::wstring& device) const {
    std::lock_guard<std::mutex> guard(mutex_);
    // Looking the name up without inserting keeps the map unchanged; a device never counted reads
    // as 0.
    auto found = counter.find(device);
    return found == counter.end() ? 0 : found->second;
}

RecordingLogDevice::RecordingLogDevice(std::shared_ptr<LogJournal> journal, std::wstring name, int openResult)
    : journal_(std::move(journal)), name_(std::move(name)), openResult_(openResult) {}

// The device shares ownership of the journal, so the journal is still there to count this and can
// be read after the device is gone.
RecordingLogDevice::~RecordingLogDevice() { journal_->CountDestruction(name_); }

int RecordingLogDevice::SetConfig(velmoralib::LogConfig* config) {
    config_ = config;
    journal_->CountSetConfig(name_);
    return 0;
}

int RecordingLogDevice::Write(const wchar_t* text, unsigned length) {
    journal_->AddWrite(name_, text, length);
    // Unless a test sets a result, the device reports the whole length as written. The separate
    // flag allows any forced result, 0 and negative ones included.
    return useWriteResult_ ? writeResult_ : static_cast<int>(length);
}

int RecordingLogDevice::Open() {
    journal_->CountOpen(name_);
    return openResult_;
}

void RecordingLogDevice::SetWriteResult(int result) {
    writeResult_ = result;
    useWriteResult_ = true;
}

std::shared_ptr<LogJournal> CaptureGlobalLog() {
    // The static initializer runs once per process, so the device is added to g_log a single time
    // and later calls share the same journal.
    static std::shared_ptr<LogJournal> journal = [] {
        auto created = std::make_shared<LogJournal>();
        auto* device = new RecordingLogDevice(created, L"file");
        // A nonzero result means the log did not take the device, so it is deleted here; otherwise
        // it is left to g_log.
        if (g_log.AddDevice(device, L"file") != 0) delete device;
        g_logConfig.Init(velmoralib::LogLevel::kRoutine, 1, L"test", L"Log", L".");
        return created;
    }();
    // Each call starts with no writes, which also empties the journal for holders of an earlier
    // pointer.
    journal->Clear();
    return journal;
}

}  // namespace rallix_test
