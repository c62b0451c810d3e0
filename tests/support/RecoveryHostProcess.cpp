// The recovery host started, waited for, read back and killed, with the children it leaves
// behind found in a process snapshot by their parent's id.
#include "tests/support/RecoveryHostProcess.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include "commonlib/Win32/UniqueHandle.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TestThreads.h"

namespace rallix_test {

namespace {

using velmoralib::UniqueHandle;
using velmoralib::UniqueProcessInformation;

// A host runs at most a restore with its 5 s limit, a 5 s wait for a killed child and its start.
constexpr DWORD kHostLimitMs = 60000;
// Room for a child whose creation was under way at the kill to show up, and for a child in its
// job to be ended once the host's last handle of the job is gone.
constexpr DWORD kSettleMs = 1500;
constexpr int kEndPolls = 60;
constexpr DWORD kEndPollMs = 50;

std::wstring ReportPath() {
    wchar_t temp[MAX_PATH] = {};
    if (GetTempPathW(MAX_PATH, temp) == 0) return std::wstring();
    return std::wstring(temp) + L"rallix-host-report-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
}

// The host, started with NUL as its standard handles and no handle inherited.
bool StartHost(const std::wstring& hostPath, const std::wstring& arguments, UniqueProcessInformation& host) {
    std::wstring line = L"\"" + hostPath + L"\" \"" + ReportPath() + L"\" " + arguments;
    UniqueHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul.Get();
    return CreateProcessW(hostPath.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, host.Receive()) != FALSE;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A killed host, by its id and the moment it ended: ids are reused, so a process counts as its
// child only when it was created before the host ended.
struct KilledHost {
    DWORD id;
    ULONGLONG ended;
};

ULONGLONG AsNumber(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// A process that is gone by now, or that cannot be asked, was left behind by no host.
bool CreatedBefore(DWORD process, ULONGLONG moment) {
    UniqueHandle handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process));
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    if (!handle.IsValid() || !GetProcessTimes(handle.Get(), &created, &exited, &kernel, &user)) return false;
    return AsNumber(created) <= moment && WaitForSingleObject(handle.Get(), 0) == WAIT_TIMEOUT;
}

std::vector<DWORD> ChildrenOf(const KilledHost& parent, const wchar_t* exeName) {
    std::vector<DWORD> children;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.IsValid()) return children;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        if (entry.th32ParentProcessID == parent.id && lstrcmpiW(entry.szExeFile, exeName) == 0 &&
            CreatedBefore(entry.th32ProcessID, parent.ended)) {
            children.push_back(entry.th32ProcessID);
        }
    }
    return children;
}

int HostsWithOrphans(const std::vector<KilledHost>& hosts, const wchar_t* exeName) {
    Sleep(kSettleMs);
    std::vector<std::vector<DWORD>> left(hosts.size());
    for (int poll = 0; poll < kEndPolls; ++poll) {
        bool any = false;
        for (size_t i = 0; i < hosts.size(); ++i) {
            left[i] = ChildrenOf(hosts[i], exeName);
            any = any || !left[i].empty();
        }
        if (!any) break;
        Sleep(kEndPollMs);
    }
    int withOrphans = 0;
    for (const auto& children : left) {
        if (!children.empty()) ++withOrphans;
        for (DWORD child : children) EndProcess(child);
    }
    return withOrphans;
}

}  // namespace

std::wstring RecoveryHostPath() { return TestExecutableFolder() + L"rallix-recovery-host.exe"; }

HostReport RunRecoveryHost(const std::wstring& hostPath, const std::wstring& arguments) {
    HostReport report;
    DeleteFileW(ReportPath().c_str());
    UniqueProcessInformation host;
    if (!StartHost(hostPath, arguments, host)) {
        ADD_FAILURE() << "the host does not start: " << GetLastError();
        return report;
    }
    if (WaitForSingleObject(host.Process(), kHostLimitMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the host did not end";
        TerminateProcess(host.Process(), 1);
        WaitForSingleObject(host.Process(), kHostLimitMs);
    }
    GetExitCodeProcess(host.Process(), &report.exitCode);
    report.lines = Lines(ReadWholeFile(ReportPath()));
    DeleteFileW(ReportPath().c_str());
    return report;
}

int KillLoop(const std::wstring& arguments, const wchar_t* childName, int rounds, DWORD killSpanMs) {
    const std::wstring eventName = L"rallix-host-ready-" + std::to_wstring(GetCurrentProcessId());
    ManualResetEvent ready(eventName.c_str());
    if (!ready.IsValid()) {
        ADD_FAILURE() << "no event";
        return -1;
    }
    std::vector<KilledHost> hosts;
    for (int round = 0; round < rounds; ++round) {
        ready.Reset();
        UniqueProcessInformation host;
        if (!StartHost(RecoveryHostPath(), L"--ready " + eventName + L" " + arguments, host)) {
            ADD_FAILURE() << "the host does not start: " << GetLastError();
            continue;
        }
        EXPECT_TRUE(ready.Wait(kGenerousWaitMs)) << "the host never began its call";
        Sleep(killSpanMs * round / rounds);
        TerminateProcess(host.Process(), 1);
        WaitForSingleObject(host.Process(), kGenerousWaitMs);
        FILETIME created = {}, exited = {}, kernel = {}, user = {};
        // A host whose end cannot be read counts everything of its id, never nothing.
        if (!GetProcessTimes(host.Process(), &created, &exited, &kernel, &user) || AsNumber(exited) == 0) {
            GetSystemTimeAsFileTime(&exited);
        }
        hosts.push_back({host.ProcessId(), AsNumber(exited)});
    }
    DeleteFileW(ReportPath().c_str());
    return HostsWithOrphans(hosts, childName);
}

}  // namespace rallix_test
