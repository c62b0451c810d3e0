// The audit events' source as rallix-provision leaves it, the real tool end to end: registered on
// each write, pointing at the rallix.dll beside the tool, and removed by unregister-events. The
// event of each change is tests/checks/audit-trail.py's: under Wine a program's reports reach the
// Unix standard error it inherited, which a test inside Wine cannot read.
#include "checks/AuditEvents.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"
#include "tests/tools/ToolTestSupport.h"
#include "tools/EventSource.h"

#include <windows.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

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

}  // namespace
