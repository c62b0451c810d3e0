// The audit trail of rallix-provision, the real tool end to end: the events' source it registers
// on each write and removes on request, and the event of each change it makes.
//
// Wine difference: the event log keeps nothing (RegisterEventSourceW and ReportEventW are stubs).
// With WINEDEBUG=+eventlog in the tool's environment each report's type and message id appear on
// its standard error, then one line per insert; on Windows the same calls store the event in the
// Application log.
#include "checks/AuditEvents.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"
#include "tests/tools/ToolTestSupport.h"
#include "tools/EventSource.h"

#include <windows.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace rallix_test;

namespace {

std::wstring ToolPath() { return TestExecutableFolder() + L"rallix-provision.exe"; }

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += static_cast<char>(c);
    return narrow;
}

struct ReportSeen {
    unsigned type = 0;
    unsigned id = 0;  // as Event Viewer shows it
    std::vector<std::string> strings;
};

// Each report as Wine writes it under +eventlog: "fixme:advapi:ReportEventW (handle,type,category,id,..."
// then "trace|warn|err:eventlog:ReportEventW L"..."" per insert (ASCII inserts only here).
std::vector<ReportSeen> ReportsIn(const std::string& errorOutput) {
    const std::string reportMark = "fixme:advapi:ReportEventW (";
    const std::string insertMark = ":eventlog:ReportEventW L\"";
    std::vector<ReportSeen> reports;
    std::istringstream lines(errorOutput);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t report = line.find(reportMark);
        const size_t insert = line.find(insertMark);
        unsigned type = 0;
        unsigned id = 0;
        if (report != std::string::npos &&
            std::sscanf(line.c_str() + report + reportMark.size(), "%*[0-9A-Fa-f],0x%x,0x%*x,0x%x,", &type, &id) == 2) {
            reports.push_back({type, id & 0xFFFF, {}});
        } else if (!reports.empty() && insert != std::string::npos && line.size() > insert + insertMark.size()) {
            std::string text = line.substr(insert + insertMark.size(), line.size() - insert - insertMark.size() - 1);
            // debugstr_w doubles each backslash.
            for (size_t at = text.find("\\\\"); at != std::string::npos; at = text.find("\\\\", at + 1)) {
                text.erase(at, 1);
            }
            reports.back().strings.push_back(text);
        }
    }
    return reports;
}

class AuditCommandsTest : public ToolSceneTest {
protected:
    void SetUp() override {
        ToolSceneTest::SetUp();
        UnregisterAuditEventSource();
    }
    void TearDown() override {
        UnregisterAuditEventSource();
        ToolSceneTest::TearDown();
    }

    static ToolRun Run(const std::vector<std::wstring>& arguments, const std::string& input = std::string()) {
        return RunProgram(ToolPath(), arguments, input, nullptr, ErrorStream::kApart);
    }
};

TEST_F(AuditCommandsTest, EachWriteRegistersTheSourceBesideTheToolAndUnregisterEventsRemovesIt) {
    std::wstring registered;
    ASSERT_EQ(DWORD(ERROR_FILE_NOT_FOUND), QueryAuditEventSource(registered));
    // A refused write registers nothing.
    EXPECT_EQ(2u, Run({L"set-password", L"--rounds", L"1000"}, "one\ntwo\none\ntwo\none\ntwo\n").exitCode);
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), QueryAuditEventSource(registered));

    ASSERT_EQ(0u, Run({L"set-password", L"--rounds", L"1000"}, "source secret\nsource secret\n").exitCode);
    ASSERT_EQ(0u, QueryAuditEventSource(registered));
    EXPECT_EQ(0, lstrcmpiW((TestExecutableFolder() + L"rallix.dll").c_str(), registered.c_str())) << Narrow(registered);

    // Pointed elsewhere, the next write points it back at this tool's library.
    ASSERT_EQ(0u, RegisterAuditEventSource(L"C:\\Old Agent\\rallix.dll"));
    ASSERT_EQ(0u, Run({L"disable"}, "source secret\n").exitCode);
    ASSERT_EQ(0u, QueryAuditEventSource(registered));
    EXPECT_EQ(0, lstrcmpiW((TestExecutableFolder() + L"rallix.dll").c_str(), registered.c_str()));

    const ToolRun removed = Run({L"unregister-events"});
    EXPECT_EQ(0u, removed.exitCode) << removed.error;
    EXPECT_NE(std::string::npos, removed.output.find("removed from the Application log")) << removed.output;
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), QueryAuditEventSource(registered));
    // Nothing left to remove is no failure.
    EXPECT_EQ(0u, Run({L"unregister-events"}).exitCode);
}

struct ChangeRow {
    const char* name;
    std::vector<std::wstring> arguments;
    std::string input;
    DWORD exitCode;
    // Every report of the run in order: the DLL's checks of the current and the new password, then
    // the change's own event with its facts after image, process id and account.
    std::vector<unsigned> ids;
    unsigned type;
    std::vector<std::string> facts;
};

TEST_F(AuditCommandsTest, EachChangeReportsItsEventAndNoTypedText) {
    const std::string configuration = AgentConfigurationPath();
    const std::vector<ChangeRow> rows = {
        {"SetPasswordPbkdf2",
         {L"set-password", L"--rounds", L"1000"},
         "first audit secret\nfirst audit secret\n",
         0,
         {101, 401},
         EVENTLOG_INFORMATION_TYPE,
         {"set-password", configuration, "1000"}},
        {"SetPasswordLegacy",
         {L"set-password", L"--legacy"},
         "first audit secret\nsecond audit secret\nsecond audit secret\n",
         0,
         {101, 100, 400},
         EVENTLOG_INFORMATION_TYPE,
         {"set-password", configuration}},
        {"Disable",
         {L"disable"},
         "second audit secret\n",
         0,
         {100, 411},
         EVENTLOG_INFORMATION_TYPE,
         {"disable", configuration}},
        {"Enable",
         {L"enable"},
         "second audit secret\n",
         0,
         {100, 410},
         EVENTLOG_INFORMATION_TYPE,
         {"enable", configuration}},
        // Refused: the DLL's refusal is the only report, and the tool's exit code stands.
        {"EnableWithAWrongPassword", {L"enable"}, "wrong audit guess\n", 2, {110}, EVENTLOG_WARNING_TYPE, {}},
        {"UnregisterEvents", {L"unregister-events"}, "", 0, {430}, EVENTLOG_INFORMATION_TYPE, {"unregister-events"}},
    };
    const char* const typed[] = {"first audit secret", "second audit secret", "wrong audit guess"};
    ScopedEnvironmentVariable trace(L"WINEDEBUG", L"+eventlog");
    for (const ChangeRow& row : rows) {
        SCOPED_TRACE(row.name);
        const ToolRun run = Run(row.arguments, row.input);
        ASSERT_EQ(row.exitCode, run.exitCode) << run.output << run.error;
        const std::vector<ReportSeen> reports = ReportsIn(run.error);
        std::vector<unsigned> ids;
        for (const ReportSeen& report : reports) ids.push_back(report.id);
        EXPECT_EQ(row.ids, ids) << run.error;
        if (reports.empty()) continue;
        const ReportSeen& last = reports.back();
        EXPECT_EQ(row.type, last.type);
        ASSERT_EQ(3 + row.facts.size(), last.strings.size());
        EXPECT_EQ(0, lstrcmpiA(Narrow(ToolPath()).c_str(), last.strings[0].c_str())) << last.strings[0];
        for (size_t i = 0; i < row.facts.size(); ++i) EXPECT_EQ(row.facts[i], last.strings[3 + i]) << i;
        for (const char* text : typed) {
            EXPECT_EQ(std::string::npos, run.error.find(text)) << "typed text in a report: " << text;
        }
    }
}

}  // namespace
