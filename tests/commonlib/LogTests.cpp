// The log front end: the level filter, the routing to devices with the critical copy and the
// fallback, the record header, cutting, the two format kinds, device registration and the lock.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "commonlib/QZCommon/QZCommonHead.h"
#include "commonlib/VelmoraLog.h"
#include "tests/support/RecordingLogDevice.h"
#include "tests/support/TestThreads.h"

using rallix_test::JoiningThread;
using rallix_test::LogJournal;
using rallix_test::ManualResetEvent;
using rallix_test::RecordingLogDevice;
using velmoralib::CommonConfig;
using velmoralib::CommonLog;
namespace LogLevel = velmoralib::LogLevel;

namespace {

const wchar_t kThreadSource[] = L".\\Win32\\Synchronization\\Thread.cpp";
const wchar_t kThreadStart[] = L"velmoralib::WinThread::Start";
// Says that the chosen device cannot be opened and the log goes to the file. It has 17 characters,
// all single UTF-16 units, which is the length the fallback test expects.
const wchar_t kNotice[] = L"无法打开指定的设备，日志写入文件中";

// The fields of one record, split at the separators of its header.
struct Record {
    // The time fields hold numbers, without the leading zeros of the text. A failed parse can
    // leave some of them set, so a Record counts only after ParseRecord returned true.
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::wstring letter, file, function, executable, message;
    long line = 0;
    unsigned long processId = 0, threadId = 0;
};

// Takes apart a record of the form MMDD-HH:MM:SS, tab, [letter]
// file:line(function){executable-process-thread}:, tab, message. The time has fixed positions; the
// rest is found by its separators. A text without this shape, such as the fallback notice, gives
// false.
bool ParseRecord(const std::wstring& text, Record* record) {
    // The size test comes first because the later tests index up to position 14 and the letter
    // starts at 15; a shorter text must not get that far.
    if (text.size() < 16 || text[4] != L'-' || text[7] != L':' || text[10] != L':' ||
        text.compare(13, 2, L"\t[") != 0) {
        return false;
    }
    // Both arguments are positions in the fixed-width time: in 0307-14:05:09 the hour is number(5,
    // 2), which gives 14, and the minute number(8, 2), which gives 5.
    auto number = [&](size_t at, size_t length) { return std::stoi(text.substr(at, length)); };
    record->month = number(0, 2);
    record->day = number(2, 2);
    record->hour = number(5, 2);
    record->minute = number(8, 2);
    record->second = number(11, 2);
    const size_t letterEnd = text.find(L"] ", 15);
    // The file name may hold a colon itself; the one before the line number is the last.
    const size_t lineEnd = text.find(L'(', letterEnd + 2);
    // Searching backwards from the parenthesis keeps a colon of the file name in the name:
    // x:y.cpp:42( splits into x:y.cpp and 42.
    const size_t fileEnd = text.rfind(L':', lineEnd);
    // Looks for the parenthesis and brace together, so a closing parenthesis inside the function's
    // name does not end it.
    const size_t functionEnd = text.find(L"){", lineEnd);
    const size_t bracesEnd = text.find(L"}:\t", functionEnd);
    // The searches above are checked together here, before any substr uses their results. A failed
    // one yields npos, and the arithmetic below would turn that into a wrong range.
    if (letterEnd == std::wstring::npos || fileEnd == std::wstring::npos || lineEnd == std::wstring::npos ||
        functionEnd == std::wstring::npos || bracesEnd == std::wstring::npos) {
        return false;
    }
    record->letter = text.substr(15, letterEnd - 15);
    record->file = text.substr(letterEnd + 2, fileEnd - letterEnd - 2);
    record->line = std::stol(text.substr(fileEnd + 1, lineEnd - fileEnd - 1));
    record->function = text.substr(lineEnd + 1, functionEnd - lineEnd - 1);
    const std::wstring braces = text.substr(functionEnd + 2, bracesEnd - functionEnd - 2);
    // The ids are split off from the right because the executable's name may hold dashes. In
    // my-app.exe-120-44 the last dash is at 14 and the one before it at 10, leaving my-app.exe,
    // 120 and 44.
    const size_t threadDash = braces.rfind(L'-');
    const size_t processDash = braces.rfind(L'-', threadDash - 1);
    if (threadDash == std::wstring::npos || processDash == std::wstring::npos) return false;
    record->executable = braces.substr(0, processDash);
    record->processId = std::stoul(braces.substr(processDash + 1, threadDash - processDash - 1));
    record->threadId = std::stoul(braces.substr(threadDash + 1));
    record->message = text.substr(bracesEnd + 3);
    return true;
}

// Everything behind the first end of a header. A text without a header gives an empty string, just
// as an empty message does, so a test for the notice must compare the whole text instead.
std::wstring MessageOf(const std::wstring& text) {
    const size_t end = text.find(L"}:\t");
    return end == std::wstring::npos ? std::wstring() : text.substr(end + 3);
}

// The expected name comes from the library's own path helpers, so the header test checks that the
// record agrees with them, not that they are right.
std::wstring ExecutableFileName() { return velmoralib::FileNameOf(velmoralib::RunningProgramPath()); }

// Each test owns a configuration and a log bound to it; the log deletes its devices first.
class LogTest : public ::testing::Test {
protected:
    // Registers a recording device and returns it for further setup. The log owns it from then on,
    // so the pointer is good until the log is destroyed. An openResult other than 0 makes the
    // device one that cannot be opened.
    RecordingLogDevice* Add(const wchar_t* name, int openResult = 0) {
        auto* device = new RecordingLogDevice(journal, name, openResult);
        EXPECT_EQ(log->AddDevice(device, name), 0);
        return device;
    }
    // Lets records up to the threshold through to the named device.
    void Route(int threshold, const wchar_t* receiver) {
        // The id is looked up by name, so Add must have run for the receiver; at() throws for an
        // unknown name. Passing a folder keeps Init from creating the default one. Init may run
        // again on the same configuration, and tests use that to change threshold or receiver.
        ASSERT_EQ(config.Init(threshold, config.deviceIds.at(receiver), L"test", L"Log", L"C:\\unused"), 0);
    }
    // The message serves as the format itself, so it must not hold a percent sign.
    int PrintLevel(int level, const wchar_t* message = L"message") {
        return log->Print(level, kThreadSource, kThreadStart, 42, message);
    }

    // Shared with the devices, so what they recorded, their destruction included, can still be
    // read after the log has deleted them.
    std::shared_ptr<LogJournal> journal = std::make_shared<LogJournal>();
    CommonConfig config;
    // Declared last and so destroyed first: the log and its devices point to the configuration,
    // which has to outlive them. A unique_ptr lets a test end the log early with reset().
    std::unique_ptr<CommonLog> log = std::make_unique<CommonLog>(&config);
};

}  // namespace

TEST(GlobalLogTests, DropsEveryLevelWithItsConstructionDefaults) {
    auto journal = std::make_shared<LogJournal>();
    // The global log takes ownership of this device and keeps it after the test has ended.
    ASSERT_EQ(g_log.AddDevice(new RecordingLogDevice(journal, L"file"), L"file"), 0);
    EXPECT_EQ(g_logConfig.deviceIds.at(L"file"), 1) << "g_log is bound to g_logConfig";
    EXPECT_EQ(g_logConfig.level, LogLevel::kNone);
    EXPECT_EQ(g_logConfig.deviceId, -1);
    for (int level = LogLevel::kNotice; level <= LogLevel::kRoutine; ++level) {
        EXPECT_EQ(g_log.Print(level, kThreadSource, kThreadStart, 1, L"%s", L"dropped"), 0);
        EXPECT_EQ(g_log.PrintTrimmed(level, kThreadSource, kThreadStart, 1, L"dropped"), 0);
        EXPECT_EQ(g_log.PrintA(level, kThreadSource, kThreadStart, 1, "dropped"), 0);
    }
    // No open either: the filter acts before the receiver is touched, so a dropped record costs no
    // device access.
    EXPECT_EQ(journal->Opens(L"file"), 0);
    EXPECT_TRUE(journal->Writes().empty());
}

TEST_F(LogTest, LevelFilterPassesLevelsUpToTheThreshold) {
    Add(L"file");
    // kNone lies below the first level and lets none of the looped levels through; kRoutine lets
    // all of them through. The two between check that a level equal to the threshold still passes.
    for (int threshold : {LogLevel::kNone, LogLevel::kNotice, LogLevel::kError, LogLevel::kRoutine}) {
        Route(threshold, L"file");
        for (int level = LogLevel::kNotice; level <= LogLevel::kRoutine; ++level) {
            SCOPED_TRACE(testing::Message() << "threshold " << threshold << " level " << level);
            journal->Clear();
            const int result = PrintLevel(level);
            if (level <= threshold) {
                ASSERT_EQ(journal->Writes().size(), 1u);
                // Print hands back what the receiver's Write returned, which for a recording
                // device without a set result is the record's length.
                EXPECT_EQ(result, static_cast<int>(journal->Writes()[0].length));
            } else {
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(journal->Writes().empty());
            }
        }
    }
}

// IsEnabled decides for all three print calls: an override lets through what the threshold
// drops and drops what it lets through, also where it is reached through a thunk (the log
// as a second base).
TEST_F(LogTest, OverriddenIsEnabledDecidesWhatEachPrintLetsThrough) {
    // Lets a level through that lies in the middle of the range, so no threshold could give the
    // same result. The counter shows that the override was really asked.
    class ErrorsOnly : public CommonLog {
    public:
        using CommonLog::CommonLog;
        bool IsEnabled(int level) override {
            ++asked;
            return level == LogLevel::kError;
        }
        int asked = 0;
    };
    // Has virtual functions of its own and comes first among the bases, which puts the log at an
    // offset inside the derived object. A call through the log's interface must then adjust the
    // this pointer before it reaches the override.
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void Notify() {}
    };
    class ObservedErrorsOnly : public Observer, public ErrorsOnly {
    public:
        using ErrorsOnly::ErrorsOnly;
        // Overriding again in the most derived class is what needs the adjustment; without this
        // line the call would end in ErrorsOnly, whose object is the one already pointed to.
        // Forwarding keeps the counter and the rule in one place.
        bool IsEnabled(int level) override { return ErrorsOnly::IsEnabled(level); }
    };
    using Print = int (*)(velmoralib::Log&, int);
    // The lambdas capture nothing and so convert to plain function pointers. They call through the
    // base class Log, which leaves the choice of IsEnabled to virtual dispatch.
    const struct {
        const char* name;
        Print print;
    } kPrints[] = {
        {"Print", [](velmoralib::Log& to, int level) { return to.Print(level, kThreadSource, kThreadStart, 1, L"w"); }},
        {"PrintTrimmed",
         [](velmoralib::Log& to, int level) { return to.PrintTrimmed(level, kThreadSource, kThreadStart, 1, L"w\n"); }},
        {"PrintA",
         [](velmoralib::Log& to, int level) { return to.PrintA(level, kThreadSource, kThreadStart, 1, "n"); }},
    };
    for (bool secondBase : {false, true}) {
        // Declared before the log that points to it, so that it is destroyed after it. A new pair
        // for each round also keeps the device name free to register again.
        CommonConfig ownConfig;
        std::unique_ptr<ErrorsOnly> errorsOnly =
            secondBase ? std::make_unique<ObservedErrorsOnly>(&ownConfig) : std::make_unique<ErrorsOnly>(&ownConfig);
        ASSERT_EQ(errorsOnly->AddDevice(new RecordingLogDevice(journal, L"file"), L"file"), 0);
        // The two extremes: with kNone the normal filter would drop the errors, with kRoutine it
        // would pass the other levels. The same outcome under both shows that the threshold plays
        // no part.
        for (int threshold : {LogLevel::kNone, LogLevel::kRoutine}) {
            ASSERT_EQ(ownConfig.Init(threshold, 1, L"test", L"Log", L"C:\\unused"), 0);
            for (const auto& kind : kPrints) {
                for (int level = LogLevel::kNotice; level <= LogLevel::kRoutine; ++level) {
                    SCOPED_TRACE(testing::Message() << kind.name << " second base " << secondBase << " threshold "
                                                    << threshold << " level " << level);
                    journal->Clear();
                    const int asked = errorsOnly->asked;
                    const int result = kind.print(*errorsOnly, level);
                    // One question per print call, for dropped records too. A second filter
                    // further down the path would make the difference 2.
                    EXPECT_EQ(errorsOnly->asked, asked + 1);
                    if (level == LogLevel::kError) {
                        ASSERT_EQ(journal->Writes().size(), 1u);
                        EXPECT_EQ(result, static_cast<int>(journal->Writes()[0].length));
                    } else {
                        EXPECT_EQ(result, 0);
                        EXPECT_TRUE(journal->Writes().empty());
                    }
                }
            }
        }
    }
}

TEST_F(LogTest, CriticalLevelsReachCritfileFirstAndTheReceiverSecond) {
    RecordingLogDevice* file = Add(L"file");
    Add(L"critfile");
    // A result that differs from the record's length tells the two writes apart: 77 can come from
    // the receiver alone, while critfile returns its own result, which Print must not pass on.
    file->SetWriteResult(77);
    Route(LogLevel::kRoutine, L"file");
    for (int level = LogLevel::kNotice; level <= LogLevel::kRoutine; ++level) {
        SCOPED_TRACE(level);
        journal->Clear();
        EXPECT_EQ(PrintLevel(level), 77);
        const std::vector<LogJournal::Entry> writes = journal->Writes();
        if (level <= LogLevel::kCritical) {
            ASSERT_EQ(writes.size(), 2u);
            EXPECT_EQ(writes[0].device, L"critfile");
            EXPECT_EQ(writes[1].device, L"file");
            // The record is formatted once and given to both devices, so the copy has the same
            // header, time included.
            EXPECT_EQ(writes[0].text, writes[1].text);
            EXPECT_EQ(writes[0].length, writes[1].length);
        } else {
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].device, L"file");
        }
        EXPECT_EQ(writes.back().length, writes.back().text.size());
    }
}

// The critical copy is made without looking at who receives the record, so a receiver that is
// critfile itself gets both. From kError upwards there is no copy and one write remains.
TEST_F(LogTest, CritfileAsReceiverGetsCriticalRecordsTwice) {
    Add(L"critfile");
    Route(LogLevel::kRoutine, L"critfile");
    for (int level : {LogLevel::kNotice, LogLevel::kCritical}) {
        journal->Clear();
        PrintLevel(level);
        ASSERT_EQ(journal->WritesTo(L"critfile").size(), 2u);
        EXPECT_EQ(journal->Writes()[0].text, journal->Writes()[1].text);
    }
    journal->Clear();
    PrintLevel(LogLevel::kError);
    EXPECT_EQ(journal->WritesTo(L"critfile").size(), 1u);
}

TEST_F(LogTest, ReceiverThatCannotOpenSendsNoticeAndRecordToFile) {
    RecordingLogDevice* file = Add(L"file");
    Add(L"critfile");
    Add(L"vsdebug", 1);
    // 55 marks the result of the file device, which takes the receiver's place and whose return
    // value Print then reports.
    file->SetWriteResult(55);
    Route(LogLevel::kRoutine, L"vsdebug");

    EXPECT_EQ(PrintLevel(LogLevel::kError, L"for the debugger"), 55);
    std::vector<LogJournal::Entry> writes = journal->Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].device, L"file");
    // The notice goes out bare, without time or header, as a write of its own before the record.
    EXPECT_EQ(writes[0].text, kNotice);
    EXPECT_EQ(writes[0].length, 17u);
    EXPECT_EQ(writes[0].text.size(), 17u);
    EXPECT_EQ(writes[1].device, L"file");
    EXPECT_EQ(MessageOf(writes[1].text), L"for the debugger");
    // One failed open for one record; the log does not try the receiver a second time before it
    // falls back.
    EXPECT_EQ(journal->Opens(L"vsdebug"), 1);

    // A critical record: notice, critical copy, then the record.
    journal->Clear();
    PrintLevel(LogLevel::kCritical);
    writes = journal->Writes();
    ASSERT_EQ(writes.size(), 3u);
    // The notice appears again for the second record, so the fallback is decided anew for each
    // record. It stands before the critical copy because the receiver is opened first.
    EXPECT_EQ(writes[0].text, kNotice);
    EXPECT_EQ(writes[1].device, L"critfile");
    EXPECT_EQ(writes[2].device, L"file");
    EXPECT_TRUE(journal->WritesTo(L"vsdebug").empty());
}

// The file device is itself the fallback, so there is nowhere left to go. Its failure ends the
// call before the critical copy, and critfile stays empty even for critical levels, although it
// could be opened.
TEST_F(LogTest, FileReceiverThatCannotOpenLosesTheRecord) {
    Add(L"file", 1);
    Add(L"critfile");
    Route(LogLevel::kRoutine, L"file");
    for (int level : {LogLevel::kNotice, LogLevel::kCritical, LogLevel::kError, LogLevel::kRoutine}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(PrintLevel(level), -1);
    }
    EXPECT_TRUE(journal->Writes().empty());
}

TEST_F(LogTest, HeaderCarriesTimeLevelSourceFunctionExecutableAndIds) {
    Add(L"file");
    Route(LogLevel::kRoutine, L"file");
    // Indexed by the level, so the order must follow the level values from kNotice to kRoutine.
    const wchar_t* const letters[] = {L"N", L"C", L"E", L"I", L"D", L"R"};
    for (int level = LogLevel::kNotice; level <= LogLevel::kRoutine; ++level) {
        SCOPED_TRACE(level);
        journal->Clear();
        SYSTEMTIME before, after;
        DWORD threadId = 0;
        GetLocalTime(&before);
        // From a thread of its own, so that the thread id is not the main thread's.
        JoiningThread([&] {
            threadId = GetCurrentThreadId();
            log->Print(level, L"C:\\src\\velmora\\VelmoraLogTask.cpp", L"velmoralib::Some::Function", 1234, L"text %d",
                       level);
        }).Join();
        GetLocalTime(&after);

        ASSERT_EQ(journal->Writes().size(), 1u);
        Record record;
        ASSERT_TRUE(ParseRecord(journal->Writes()[0].text, &record)) << journal->Writes()[0].text;
        // The record's time lies between the two readings (a day change picks either date).
        const bool sameDay = before.wDay == after.wDay;
        EXPECT_TRUE(record.day == before.wDay || record.day == after.wDay);
        EXPECT_TRUE(record.month == before.wMonth || record.month == after.wMonth);
        const int seconds = record.hour * 3600 + record.minute * 60 + record.second;
        const int from = before.wHour * 3600 + before.wMinute * 60 + before.wSecond;
        const int to = after.wHour * 3600 + after.wMinute * 60 + after.wSecond;
        // Seconds of the day can be compared within one day only: from 23:59:59 to 00:00:00 they
        // fall from 86399 to 0, and no value would satisfy both limits.
        if (sameDay) {
            EXPECT_GE(seconds, from);
            EXPECT_LE(seconds, to);
        }
        EXPECT_EQ(record.letter, letters[level]);
        EXPECT_EQ(record.file, L"VelmoraLogTask.cpp");
        EXPECT_EQ(record.line, 1234);
        EXPECT_EQ(record.function, L"velmoralib::Some::Function");
        EXPECT_EQ(record.executable, ExecutableFileName());
        EXPECT_EQ(record.processId, GetCurrentProcessId());
        EXPECT_EQ(record.threadId, threadId);
        // Makes sure the id check above means something: a header that always showed the main
        // thread's id would fail here.
        EXPECT_NE(record.threadId, GetCurrentThreadId());
        EXPECT_EQ(record.message, L"text " + std::to_wstring(level));
    }
}

TEST_F(LogTest, HeaderShowsFileNameAndExtensionOfTheSourcePath) {
    Add(L"file");
    Route(LogLevel::kRoutine, L"file");
    // Lengths around the limit of 63 characters for the name part: 63 just fits, 64 does not. The
    // name of 60 fits by itself, but with .cpp it makes 64, one too many for the joined name, so
    // the final p is lost.
    const std::wstring name63(63, L'n');
    const std::wstring name64(64, L'n');
    const std::wstring name60(60, L'n');
    struct Case {
        std::wstring source;
        std::wstring shown;
    };
    const Case cases[] = {
        {L".\\Win32\\Synchronization\\Thread.cpp", L"Thread.cpp"},
        {L"C:\\velmora\\commonlib\\VelmoraLog.h", L"VelmoraLog.h"},
        {L"a/b/c/Forward.cpp", L"Forward.cpp"},
        {L"D:Drive.cpp", L"Drive.cpp"},
        {L"dir\\x:y.cpp", L"x:y.cpp"},  // only a drive's colon separates
        {L"folder.d\\NoDot", L"NoDot"},
        {L"archive.tar.gz", L"archive.tar.gz"},
        {L"dir\\" + name63, name63},
        {L"dir\\" + name64 + L".cpp", L""},              // name part does not fit: both empty
        {L"dir\\Name.abcdef", L"Name.abcdef"},           // extension of 7, dot included
        {L"dir\\Name.abcdefg", L""},                     // extension of 8 does not fit: both empty
        {L"dir\\" + name60 + L".cpp", name60 + L".cp"},  // joined and cut to 63
        {L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "source " << testing::PrintToString(c.source));
        journal->Clear();
        log->Print(LogLevel::kError, c.source.c_str(), kThreadStart, 7, L"x");
        ASSERT_EQ(journal->Writes().size(), 1u);
        Record record;
        ASSERT_TRUE(ParseRecord(journal->Writes()[0].text, &record));
        EXPECT_EQ(record.file, c.shown);
        EXPECT_EQ(record.line, 7);
    }
    // Null for source and function is accepted and shown as empty, while the line number and the
    // punctuation stay, so the header keeps its shape.
    journal->Clear();
    log->Print(LogLevel::kError, nullptr, nullptr, 7, L"x");
    ASSERT_EQ(journal->Writes().size(), 1u);
    EXPECT_NE(journal->Writes()[0].text.find(L"] :7(){"), std::wstring::npos);
}

TEST_F(LogTest, RecordLongerThanItsBufferIsCutAt8191Characters) {
    Add(L"file");
    Route(LogLevel::kRoutine, L"file");
    const std::wstring longText(9000, L'x');
    // The result and the length given to the device count the characters kept, not the more than
    // 9000 that the whole record would need.
    EXPECT_EQ(log->Print(LogLevel::kError, kThreadSource, kThreadStart, 1, L"%s", longText.c_str()), 8191);
    ASSERT_EQ(journal->Writes().size(), 1u);
    EXPECT_EQ(journal->Writes()[0].length, 8191u);
    EXPECT_EQ(journal->Writes()[0].text.size(), 8191u);
    EXPECT_EQ(journal->Writes()[0].text.back(), L'x');

    // A message that just fits is not cut.
    journal->Clear();
    log->Print(LogLevel::kError, kThreadSource, kThreadStart, 1, L"x");
    // Taking off the one character of the message leaves the header's length. It holds for the
    // next call as well, because the time has a fixed width and source, function, line and thread
    // are the same. A header of 120 would leave room for 8071 characters.
    const size_t header = journal->Writes()[0].length - 1;
    const std::wstring fitting(8191 - header, L'y');
    journal->Clear();
    log->Print(LogLevel::kError, kThreadSource, kThreadStart, 1, L"%s", fitting.c_str());
    EXPECT_EQ(MessageOf(journal->Writes()[0].text), fitting);

    // A header that fills the buffer by itself leaves no room for the message.
    const std::wstring longFunction(9000, L'f');
    journal->Clear();
    log->Print(LogLevel::kError, kThreadSource, longFunction.c_str(), 1, L"%s", longText.c_str());
    log->PrintA(LogLevel::kError, kThreadSource, longFunction.c_str(), 1, "narrow");
    for (const LogJournal::Entry& entry : journal->Writes()) {
        EXPECT_EQ(entry.length, 8191u);
        EXPECT_EQ(entry.text.size(), 8191u);
        EXPECT_EQ(entry.text.back(), L'f');
    }
    // The loop above would pass with no entries at all; this count makes sure that both calls
    // wrote.
    EXPECT_EQ(journal->Writes().size(), 2u);
}

// The call sites' formats use Microsoft's %s, a wide string in a wide format.
TEST_F(LogTest, FormatsTakeWideStringsInPrintAndNarrowOnesInPrintA) {
    Add(L"file");
    Route(LogLevel::kRoutine, L"file");
    // 4000000000 is above the largest int, so it comes out right only if %u is treated as
    // unsigned.
    log->Print(LogLevel::kError, kThreadSource, kThreadStart, 1, L"%s|%d|%u|%ls", L"wide", -3, 4000000000u, L"also");
    log->PrintA(LogLevel::kError, kThreadSource, kThreadStart, 1, "%s|%d", "narrow", 7);
    // 0xE9 in the ANSI code page 1252 is U+00E9.
    log->PrintA(LogLevel::kError, kThreadSource, kThreadStart, 1, "caf\xe9");
    const std::vector<LogJournal::Entry> writes = journal->Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(MessageOf(writes[0].text), L"wide|-3|4000000000|also");
    EXPECT_EQ(MessageOf(writes[1].text), L"narrow|7");
    EXPECT_EQ(MessageOf(writes[2].text), L"caf\u00e9");
    Record record;
    ASSERT_TRUE(ParseRecord(writes[1].text, &record));
    EXPECT_EQ(record.file, L"Thread.cpp");
    EXPECT_EQ(record.function, kThreadStart);
}

TEST_F(LogTest, PrintTrimmedDropsTheLineEndsThatEndTheRecord) {
    Add(L"file");
    Route(LogLevel::kRoutine, L"file");
    log->Print(LogLevel::kError, kThreadSource, kThreadStart, 1, L"two\r\nlines\r\n\r\n");
    log->PrintTrimmed(LogLevel::kError, kThreadSource, kThreadStart, 1, L"two\r\nlines\r\n\r\n");
    // A message made of line ends alone becomes empty. Trimming stops at the header's closing tab,
    // which is no line end, so the record still ends as a header does.
    log->PrintTrimmed(LogLevel::kError, kThreadSource, kThreadStart, 1, L"\r\n\n\r");
    log->Print(LogLevel::kError, kThreadSource, kThreadStart, 1, L"kept\n");
    const std::vector<LogJournal::Entry> writes = journal->Writes();
    ASSERT_EQ(writes.size(), 4u);
    // Four characters fewer, for the two pairs of carriage return and line feed at the end; the
    // pair between the words stays.
    EXPECT_EQ(writes[1].length, writes[0].length - 4);
    EXPECT_EQ(MessageOf(writes[1].text), L"two\r\nlines");
    EXPECT_EQ(writes[1].text.size(), writes[1].length);
    EXPECT_EQ(writes[2].text.substr(writes[2].text.size() - 3), L"}:\t");
    EXPECT_EQ(writes[2].length, writes[2].text.size());
    EXPECT_EQ(MessageOf(writes[3].text), L"kept\n") << "Print keeps line ends";
}

// The narrow message has a limit of its own, far below the 8191 of the whole record, and it
// applies to the formatted text: 2000 characters go in and 1023 come out.
TEST_F(LogTest, PrintACutsItsMessageAt1023Bytes) {
    Add(L"file");
    Route(LogLevel::kRoutine, L"file");
    const std::string longText(2000, 'a');
    log->PrintA(LogLevel::kError, kThreadSource, kThreadStart, 1, "%s", longText.c_str());
    ASSERT_EQ(journal->Writes().size(), 1u);
    EXPECT_EQ(MessageOf(journal->Writes()[0].text), std::wstring(1023, L'a'));
}

TEST_F(LogTest, AddDeviceRefusesNullAndEmptyArgumentsAndRepeatedNames) {
    // Lives on the stack, so the log must never take it: it deletes the devices it accepts. Every
    // call that passes this device is one that has to be refused.
    RecordingLogDevice kept(journal, L"kept");
    EXPECT_EQ(log->AddDevice(nullptr, L"file"), -1);
    EXPECT_EQ(log->AddDevice(&kept, nullptr), -1);
    EXPECT_EQ(log->AddDevice(&kept, L""), -1);
    // A refused call leaves no trace in the configuration, so a later registration starts from the
    // same state.
    EXPECT_TRUE(config.deviceIds.empty());

    RecordingLogDevice* file = Add(L"file");
    EXPECT_EQ(file->Config(), &config);
    EXPECT_EQ(journal->SetConfigs(L"file"), 1);
    EXPECT_EQ(log->AddDevice(&kept, L"file"), -1);
    EXPECT_EQ(journal->SetConfigs(L"kept"), 0) << "a refused device is left alone";
}

// A few names have fixed ids, such as 1 for file and 4 for wnd; other names count up from 5 in the
// order they are added. Names are compared with case, so File is one of the others. A fixed name
// added late still gets its own id.
TEST_F(LogTest, AddDeviceNumbersOtherNamesFromFive) {
    Add(L"alpha");
    Add(L"beta");
    Add(L"File");
    Add(L"wnd");
    EXPECT_EQ(config.deviceIds.at(L"alpha"), 5);
    EXPECT_EQ(config.deviceIds.at(L"beta"), 6);
    EXPECT_EQ(config.deviceIds.at(L"File"), 7);
    EXPECT_EQ(config.deviceIds.at(L"wnd"), 4);
    Route(LogLevel::kRoutine, L"beta");
    PrintLevel(LogLevel::kInfo);
    ASSERT_EQ(journal->Writes().size(), 1u);
    EXPECT_EQ(journal->Writes()[0].device, L"beta");
    EXPECT_EQ(journal->Opens(L"beta"), 1);
}

TEST_F(LogTest, DestructionDeletesEachDeviceOnceAndDropsLaterRecords) {
    // A device that logs from its destructor: by then the log is closed.
    class LoggingOnDestruction : public RecordingLogDevice {
    public:
        LoggingOnDestruction(std::shared_ptr<LogJournal> journal, CommonLog* log, int* result)
            : RecordingLogDevice(std::move(journal), L"late"), log_(log), result_(result) {}
        // Runs while the log is deleting its devices. A notice would normally pass the filter and
        // be copied to critfile, so the closed log alone can stop it.
        ~LoggingOnDestruction() override { *result_ = log_->Print(LogLevel::kNotice, L"x.cpp", L"f", 1, L"late"); }

    private:
        CommonLog* log_;
        int* result_;
    };
    // A value that Print is not expected to return, so the 0 checked later proves that the
    // destructor ran and stored its result.
    int lateResult = 99;
    Add(L"file");
    Add(L"critfile");
    // The device keeps the raw pointer because reset() empties the unique_ptr before it deletes
    // the log; going through the fixture's member would find null at that point.
    ASSERT_EQ(log->AddDevice(new LoggingOnDestruction(journal, log.get(), &lateResult), L"late"), 0);
    Add(L"wnd");
    Route(LogLevel::kRoutine, L"late");
    log.reset();
    EXPECT_EQ(lateResult, 0);
    for (const wchar_t* name : {L"file", L"critfile", L"late", L"wnd"}) {
        EXPECT_EQ(journal->Destructions(name), 1) << testing::PrintToString(std::wstring(name));
    }
    EXPECT_TRUE(journal->Writes().empty());
}

// The front end assumes these devices exist; when they do not, nothing is written where
// no device is and the result tells the record was not delivered.
TEST_F(LogTest, MissingDevicesAreReportedAndNeverDereferenced) {
    Add(L"critfile");
    Add(L"vsdebug", 1);
    // Id 9 belongs to no registered device. Init does not have to notice; Print must, and it
    // returns -1 without making the critical copy, although critfile exists.
    config.Init(LogLevel::kRoutine, 9, L"test", L"Log", L"C:\\unused");
    EXPECT_EQ(PrintLevel(LogLevel::kCritical), -1) << "no device under the receiving id";
    Route(LogLevel::kRoutine, L"vsdebug");
    EXPECT_EQ(PrintLevel(LogLevel::kCritical), -1) << "fallback needs the file device";
    EXPECT_TRUE(journal->Writes().empty());
    // Called directly, WriteCritical needs no receiver: it returns critfile's result, here the
    // length 4. For a level above kCritical there is nothing to do and it returns 0, which is no
    // error.
    EXPECT_EQ(log->WriteCritical(LogLevel::kCritical, L"copy", 4), 4);
    EXPECT_EQ(log->WriteCritical(LogLevel::kError, L"copy", 4), 0);

    CommonConfig bareConfig;
    CommonLog bare(&bareConfig);
    ASSERT_EQ(bare.AddDevice(new RecordingLogDevice(journal, L"file"), L"file"), 0);
    bareConfig.Init(LogLevel::kRoutine, 1, L"test", L"Log", L"C:\\unused");
    journal->Clear();
    const int result = bare.Print(LogLevel::kNotice, kThreadSource, kThreadStart, 1, L"no copy");
    ASSERT_EQ(journal->Writes().size(), 1u) << "a critical record without critfile still reaches its receiver";
    EXPECT_EQ(result, static_cast<int>(journal->Writes()[0].length));
    // The direct call does report the missing critfile with -1, whereas Print above goes on to the
    // receiver and returns that device's result.
    EXPECT_EQ(bare.WriteCritical(LogLevel::kNotice, L"copy", 4), -1);
}

TEST_F(LogTest, LevelsOutsideTheLetterTableShowAQuestionMark) {
    Add(L"file");
    Add(L"critfile");
    // A threshold of 10 lies above the last named level, so 6 and 7 pass the filter and reach the
    // letter lookup. The largest int is still dropped.
    Route(10, L"file");
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, so its
    // negation would not be one either. Both ends of the range would read far outside the letter
    // table if the level were used as an index unchecked.
    for (int level : {6, 7, -2, 2147483647, -2147483647 - 1}) {
        SCOPED_TRACE(level);
        journal->Clear();
        log->Print(level, kThreadSource, kThreadStart, 1, L"odd");
        const std::vector<LogJournal::Entry> writes = journal->WritesTo(L"file");
        if (level > 10) {
            EXPECT_TRUE(writes.empty());
            continue;
        }
        ASSERT_EQ(writes.size(), 1u);
        Record record;
        ASSERT_TRUE(ParseRecord(writes[0].text, &record));
        EXPECT_EQ(record.letter, L"?");
        // Negative levels compare below 1 and so are copied to critfile.
        EXPECT_EQ(journal->WritesTo(L"critfile").size(), level < 0 ? 1u : 0u);
    }
}

// A record waits at most 15000 ms for the lock and is then dropped, never written
// without the lock.
TEST_F(LogTest, RecordThatCannotTakeTheLockInTimeIsNotWritten) {
    class BlockingDevice : public RecordingLogDevice {
    public:
        BlockingDevice(std::shared_ptr<LogJournal> journal, const ManualResetEvent& entered,
                       const ManualResetEvent& release)
            : RecordingLogDevice(std::move(journal), L"file"), entered_(entered), release_(release) {}
        int Write(const wchar_t* text, unsigned length) override {
            // Blocks for one message and lets others through, so a record that wrongly got past
            // the lock would be written at once and show up in the journal.
            if (MessageOf(text) == L"hold") {
                entered_.Set();
                // Longer than the other record waits for the lock, and bounded, so that a
                // failed test still ends.
                release_.Wait(30000);
            }
            return RecordingLogDevice::Write(text, length);
        }

    private:
        // References to events local to the test. The log, a member of the fixture, outlives them,
        // so the destructor of this device must not use them.
        const ManualResetEvent& entered_;
        const ManualResetEvent& release_;
    };
    ManualResetEvent entered, release;
    ASSERT_EQ(log->AddDevice(new BlockingDevice(journal, entered, release), L"file"), 0);
    Route(LogLevel::kRoutine, L"file");

    JoiningThread holder([&] { log->Print(LogLevel::kError, kThreadSource, kThreadStart, 1, L"hold"); });
    // Going on before this point would be a race: once the event is set, the holder is inside
    // Write and has the lock, so the next Print is sure to find it taken.
    ASSERT_TRUE(entered.Wait(rallix_test::kGenerousWaitMs));
    // Returns after the full wait of about 15 seconds, while the holder would stay for up to 30;
    // the gap keeps the holder from finishing first.
    EXPECT_EQ(log->Print(LogLevel::kError, kThreadSource, kThreadStart, 1, L"late"), -1);
    release.Set();
    holder.Join();
    // Counted after the join, when the held record has been written too. The late one is missing
    // for good and is not made up for once the lock is free.
    ASSERT_EQ(journal->Writes().size(), 1u);
    EXPECT_EQ(MessageOf(journal->Writes()[0].text), L"hold");
}
