// The log configuration: its construction values, device names and ids, Init, and the reload
// of c:\config.ini by last-write time, from the caller and from the reload thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "commonlib/VelmoraLog.h"
#include "commonlib/Win32/UniqueHandle.h"
#include "tests/support/RecordingLogDevice.h"

using velmoralib::CommonConfig;
namespace LogLevel = velmoralib::LogLevel;

namespace {

// One fixed path shared by the tests that write it, so they must not run side by side.
const wchar_t kConfigIni[] = L"c:\\config.ini";
const DWORD kGenerousMilliseconds = 10000;

// Counts the parses that ReloadIfChanged asks for.
class CountingConfig : public CommonConfig {
public:
    // Counts first and then lets the real parse run, so the tests can check both how often the
    // file was read and what came out of it.
    void LoadSettings() override {
        ++loads;
        CommonConfig::LoadSettings();
    }
    // Atomic because the reload thread raises it while the test thread polls it.
    std::atomic<int> loads{0};
};

// The parts are taken as UTC, and the day of the week is left at zero because SystemTimeToFileTime
// ignores it.
FILETIME FileTimeOf(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms) {
    SYSTEMTIME system = {};
    system.wYear = year;
    system.wMonth = month;
    system.wDay = day;
    system.wHour = hour;
    system.wMinute = minute;
    system.wSecond = second;
    system.wMilliseconds = ms;
    FILETIME file = {};
    SystemTimeToFileTime(&system, &file);
    return file;
}

// Converting back also fills in the day of the week, which a SYSTEMTIME put together by hand would
// lack. Expected times go through here so that SameTime can compare that field too.
SYSTEMTIME SystemTimeOf(const FILETIME& file) {
    SYSTEMTIME system = {};
    FileTimeToSystemTime(&file, &system);
    return system;
}

bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay &&
           a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

// Writes c:\config.ini with the given text and last-write time.
void WriteConfigIni(const std::string& text, const FILETIME& written) {
    // CREATE_ALWAYS cuts an existing file to nothing, so a shorter text leaves no remains of a
    // longer one. The share mode of 0 keeps other opens out until the time is set as well.
    velmoralib::UniqueHandle file(
        CreateFileW(kConfigIni, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.IsValid()) << GetLastError();
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &done, nullptr));
    // Set after the text is written, through the same handle, so that the write does not replace
    // the chosen time with the current one.
    EXPECT_TRUE(SetFileTime(file.Get(), nullptr, nullptr, &written));
}

using Settings = std::map<std::wstring, std::wstring>;

// Returns a copy made under the reload lock, since the reload thread may be changing the map. The
// copy is complete before the guard lets go.
Settings SettingsOf(CommonConfig& config) {
    velmoralib::Lock guard(config.reloadLock);
    return config.settings;
}

// Each test starts and ends without c:\config.ini.
class ConfigFileTest : public ::testing::Test {
protected:
    // A file left behind by an interrupted run would be parsed where a test expects none. The
    // result is ignored because a missing file is the normal case.
    void SetUp() override { DeleteFileW(kConfigIni); }
    void TearDown() override { DeleteFileW(kConfigIni); }
};

// The Level key in the other section must not turn up in the settings, and the mixed key spellings
// show the folding to lower case.
const char kLogSection[] =
    "[Other]\r\n"
    "Level=9\r\n"
    "[Log]\r\n"
    "LogLevel=Debug\r\n"
    "OutputFolder=C:\\Logs\\Velmora\r\n"
    "lowercase=Mixed Case Value\r\n";

}  // namespace

TEST(LogConfigTests, NewConfigurationHasItsConstructionValues) {
    CommonConfig config;
    EXPECT_EQ(config.level, LogLevel::kNone);
    EXPECT_EQ(config.deviceId, -1);
    EXPECT_EQ(config.nextDeviceId, 5);
    EXPECT_TRUE(config.deviceIds.empty());
    EXPECT_TRUE(config.settings.empty());
    EXPECT_TRUE(config.logName.empty());
    EXPECT_TRUE(config.logFolder.empty());
    EXPECT_TRUE(config.sectionName.empty());
    EXPECT_TRUE(SameTime(config.configTime, SYSTEMTIME{}));
    EXPECT_EQ(config.ThreadId(), 0u) << "no reload thread runs";
    EXPECT_FALSE(config.WaitForStart(0));
}

TEST(LogConfigTests, RegisterDeviceNameGivesFixedIdsAndNumbersTheRestFromFive) {
    struct Step {
        const wchar_t* name;
        int id;
    };
    // Names are compared with their case: "file" has the fixed id 1, while "File" is an unknown
    // name and takes 7. Fixed names do not use up a number, so after alpha 5, beta 6 and File 7
    // comes gamma with 8. A name given a second time gets -1, fixed or not.
    const Step steps[] = {
        {L"alpha", 5},    {L"beta", 6},    {L"wnd", 4},   {L"file", 1},   {L"File", 7},
        {L"critfile", 2}, {L"vsdebug", 3}, {L"file", -1}, {L"alpha", -1}, {L"gamma", 8},
    };
    CommonConfig config;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(step.name)));
        EXPECT_EQ(config.RegisterDeviceName(step.name), step.id);
    }
    EXPECT_EQ(config.nextDeviceId, 9) << "refused names do not count";
    // Ten steps less the two refused repeats.
    EXPECT_EQ(config.deviceIds.size(), 8u);
    EXPECT_EQ(config.deviceIds.at(L"alpha"), 5);
    EXPECT_EQ(config.deviceIds.at(L"file"), 1);
}

TEST(LogConfigTests, InitWithoutNameOrSectionReturnsTwoAndChangesNothing) {
    CommonConfig config;
    ASSERT_EQ(config.Init(LogLevel::kInfo, 1, L"first", L"Log", L"C:\\first"), 0);
    // Each refused call differs from the first one in level, device id and folder, so a value
    // stored before the check for null would show up below.
    EXPECT_EQ(config.Init(LogLevel::kRoutine, 2, nullptr, L"Other", L"C:\\second"), 2);
    EXPECT_EQ(config.Init(LogLevel::kRoutine, 2, L"second", nullptr, L"C:\\second"), 2);
    EXPECT_EQ(config.level, LogLevel::kInfo);
    EXPECT_EQ(config.deviceId, 1);
    EXPECT_EQ(config.logName, L"first");
    EXPECT_EQ(config.sectionName, L"Log");
    EXPECT_EQ(config.logFolder, L"C:\\first\\");
}

TEST(LogConfigTests, InitStoresItsValuesAndAddsOneBackslashToTheFolder) {
    struct Case {
        const wchar_t* folder;
        const wchar_t* stored;
    };
    // The backslash is added without looking at the end of the folder: one that already has it
    // ends in two, and an empty folder becomes a lone backslash.
    const Case cases[] = {
        {L"D:\\logs", L"D:\\logs\\"},
        {L"D:\\logs\\", L"D:\\logs\\\\"},
        {L"", L"\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.folder)));
        CommonConfig config;
        EXPECT_EQ(config.Init(-7, 42, L"agent", L"Section", c.folder), 0) << "values are not validated";
        EXPECT_EQ(config.level, -7);
        EXPECT_EQ(config.deviceId, 42);
        EXPECT_EQ(config.logName, L"agent");
        EXPECT_EQ(config.sectionName, L"Section");
        EXPECT_EQ(config.logFolder, c.stored);
        EXPECT_TRUE(config.settings.empty()) << "Init loads nothing";
        EXPECT_EQ(config.ThreadId(), 0u) << "Init starts nothing";
    }
}

TEST_F(ConfigFileTest, ReloadParsesOnlyWhenTheLastWriteTimeChanges) {
    CountingConfig config;
    ASSERT_EQ(config.Init(LogLevel::kRoutine, 1, L"agent", L"Log", L"C:\\logs"), 0);
    // Planted by hand to tell a reload that leaves the map alone from one that replaces it.
    config.settings[L"kept"] = L"from before";

    // Missing file: nothing is parsed and nothing changes.
    config.ReloadIfChanged();
    EXPECT_EQ(config.loads, 0);
    EXPECT_EQ(config.settings, (Settings{{L"kept", L"from before"}}));
    EXPECT_TRUE(SameTime(config.configTime, SYSTEMTIME{}));

    const FILETIME first = FileTimeOf(2021, 3, 4, 5, 6, 7, 800);
    WriteConfigIni(kLogSection, first);
    config.ReloadIfChanged();
    EXPECT_EQ(config.loads, 1);
    EXPECT_TRUE(SameTime(config.configTime, SystemTimeOf(first)));
    // Keys come folded to lower case; values keep theirs.
    const Settings expected = {
        {L"loglevel", L"Debug"},
        {L"outputfolder", L"C:\\Logs\\Velmora"},
        {L"lowercase", L"Mixed Case Value"},
    };
    // Comparing the whole map also proves that the planted entry is gone, so a reload replaces the
    // settings and does not merge into them.
    EXPECT_EQ(config.settings, expected);

    config.ReloadIfChanged();
    EXPECT_EQ(config.loads, 1) << "an unchanged file is parsed once";

    // New content under the old time is not seen; a new time, one millisecond later, is.
    WriteConfigIni("[Log]\r\nLogLevel=Error\r\n", first);
    config.ReloadIfChanged();
    // The file now says Error, but its time is still the one already seen, so neither the count
    // nor the map may move.
    EXPECT_EQ(config.loads, 1);
    EXPECT_EQ(config.settings, expected);
    const FILETIME second = FileTimeOf(2021, 3, 4, 5, 6, 7, 801);
    WriteConfigIni("[Log]\r\nLogLevel=Error\r\n", second);
    config.ReloadIfChanged();
    EXPECT_EQ(config.loads, 2);
    // The two other keys of the first version are gone along with the old level, since the new
    // text has a single key.
    EXPECT_EQ(config.settings, (Settings{{L"loglevel", L"Error"}}));

    // A vanished file keeps the last settings.
    ASSERT_TRUE(DeleteFileW(kConfigIni));
    config.ReloadIfChanged();
    EXPECT_EQ(config.loads, 2);
    EXPECT_EQ(config.settings, (Settings{{L"loglevel", L"Error"}}));
    // The remembered time stays too; a missing file does not set it back to zero.
    EXPECT_TRUE(SameTime(config.configTime, SystemTimeOf(second)));
}

TEST_F(ConfigFileTest, SectionThatTheFileLacksGivesEmptySettings) {
    CountingConfig config;
    ASSERT_EQ(config.Init(LogLevel::kRoutine, 1, L"agent", L"Missing", L"C:\\logs"), 0);
    // Must disappear: a section that is not found counts as an empty one, not as a reason to keep
    // the old values.
    config.settings[L"stale"] = L"value";
    WriteConfigIni(kLogSection, FileTimeOf(2022, 1, 1, 0, 0, 0, 0));
    config.ReloadIfChanged();
    // Shows that the empty map comes from a parse that took place, not from a skipped one.
    EXPECT_EQ(config.loads, 1);
    EXPECT_TRUE(config.settings.empty());
}

TEST_F(ConfigFileTest, ReloadThreadFollowsTheFileAndWritesItsExitRecord) {
    // Capturing has to begin before the thread starts, so that its exit record lands in this
    // journal.
    const std::shared_ptr<rallix_test::LogJournal> journal = rallix_test::CaptureGlobalLog();
    // Written before Start so that the thread's first check already finds a file and the wait
    // below need not last for a second round.
    WriteConfigIni(kLogSection, FileTimeOf(2023, 6, 7, 8, 9, 10, 11));
    CountingConfig config;
    ASSERT_EQ(config.Init(LogLevel::kRoutine, 1, L"agent", L"Log", L"C:\\logs"), 0);
    ASSERT_TRUE(config.Start());
    ASSERT_TRUE(config.WaitForStart(kGenerousMilliseconds));
    // Taken while the thread runs, for the comparison with its exit record further down.
    const DWORD threadId = config.ThreadId();

    // The first check happens as soon as the thread begins.
    for (DWORD waited = 0; config.loads == 0 && waited < kGenerousMilliseconds; waited += 50) Sleep(50);
    // Stays at one even if the thread checks again in the meantime, because the file keeps its
    // time.
    EXPECT_EQ(config.loads, 1);
    // The thread is still running here, so the settings are read through the locked copy and not
    // from the member directly.
    EXPECT_EQ(SettingsOf(config).at(L"loglevel"), L"Debug");

    config.RequestStop();
    // Starts as true so that the check below passes only if the call really reports an end without
    // termination.
    bool terminated = true;
    // The body sleeps 2000 ms between checks; a generous wait lets it end by itself.
    EXPECT_TRUE(config.WaitOrTerminate(kGenerousMilliseconds, &terminated));
    EXPECT_FALSE(terminated);

    const auto records = journal->WritesContaining(L"LogConfig thread is exit now!");
    // Exactly one record is required, and the test must stop otherwise, because the lines below
    // use the first element.
    ASSERT_EQ(records.size(), 1u);
    const std::wstring& text = records[0].text;
    // Line 149 is the record's content, whatever the source line: kept on purpose.
    EXPECT_NE(text.find(L"\t[D] VelmoraLog.cpp:149(velmoralib::LogConfig::ThreadStart){"), std::wstring::npos)
        << testing::PrintToString(text);
    // The thread id closes the braces of the record's head, right before the message, which ties
    // the record to the reload thread and not to the caller.
    EXPECT_NE(text.find(L"-" + std::to_wstring(threadId) + L"}:\tLogConfig thread is exit now!"), std::wstring::npos)
        << testing::PrintToString(text);
    // The length noted with the record must match its characters, with no terminator counted.
    EXPECT_EQ(text.size(), records[0].length);
}
