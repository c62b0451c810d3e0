// Finding, waiting for and ending the test's child processes through Toolhelp snapshots.
#include "tests/support/ChildProcesses.h"

#include <tlhelp32.h>

#include <functional>

#include "commonlib/Win32/UniqueHandle.h"

namespace rallix_test {

namespace {

using velmoralib::UniqueHandle;

// Up to 200 looks with a 50 ms sleep after each give about 10 s of sleeping, plus the time the
// snapshots take.
constexpr int kPolls = 200;
constexpr DWORD kPollMs = 50;
constexpr DWORD kEndWaitMs = 10000;

// Calls visit for every process until it returns false; false when no snapshot can be taken.
bool ForEachProcess(const std::function<bool(const PROCESSENTRY32W&)>& visit) {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.IsValid()) return false;
    PROCESSENTRY32W entry = {};
    // Process32FirstW refuses an entry whose size is not set. The loop would then visit nothing
    // and the function would still return true, as if no process ran.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        if (!visit(entry)) break;
    }
    return true;
}

bool IsChildNamed(const PROCESSENTRY32W& entry, const wchar_t* exeName) {
    // The parent ID names the direct parent, so a grandchild does not count. The name is compared
    // without regard to case.
    return entry.th32ParentProcessID == GetCurrentProcessId() && lstrcmpiW(entry.szExeFile, exeName) == 0;
}

}  // namespace

int CountChildrenNamed(const wchar_t* exeName) {
    int count = 0;
    const bool listed = ForEachProcess([&](const PROCESSENTRY32W& entry) {
        if (IsChildNamed(entry, exeName)) ++count;
        return true;
    });
    return listed ? count : -1;
}

void TerminateChildrenNamed(const wchar_t* exeName) {
    ForEachProcess([&](const PROCESSENTRY32W& entry) {
        if (IsChildNamed(entry, exeName)) EndProcess(entry.th32ProcessID);
        return true;
    });
}

bool ChildrenGone(const wchar_t* exeName) {
    for (int i = 0; i < kPolls; ++i) {
        // A failed snapshot counts as -1, not 0, so it leads to another try and is never taken for
        // "gone".
        if (CountChildrenNamed(exeName) == 0) return true;
        Sleep(kPollMs);
    }
    return false;
}

bool ProcessExists(DWORD processId) {
    bool found = false;
    const bool listed = ForEachProcess([&](const PROCESSENTRY32W& entry) {
        // Each entry overwrites found, so the walk has to stop at the match; one more entry would
        // reset it to false.
        found = entry.th32ProcessID == processId;
        return !found;
    });
    return !listed || found;
}

void EndProcess(DWORD processId) {
    // SYNCHRONIZE is needed for the wait below. Termination only starts with TerminateProcess, and
    // the wait lets the process end before callers look again.
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId));
    if (!process.IsValid()) return;
    TerminateProcess(process.Get(), 0);
    WaitForSingleObject(process.Get(), kEndWaitMs);
}

bool ProcessGone(DWORD processId) {
    for (int i = 0; i < kPolls; ++i) {
        if (!ProcessExists(processId)) return true;
        Sleep(kPollMs);
    }
    // The result stays false even when this ends the process, because it did not go by itself
    // within the bound.
    EndProcess(processId);
    return false;
}

}  // namespace rallix_test
