// Starting rallix-recovery-host (RecoveryHost.cpp) from a test: one run to its end with its
// report read back, or rounds of runs killed at moments spread over the start of their call,
// counting the hosts that left a child behind.
//
// Contract: the host's standard handles are NUL and it inherits nothing, so nothing it leaves
// running holds the test's output. Waits are bounded; every child found left behind is ended.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace rallix_test {

// Beside the test program.
std::wstring RecoveryHostPath();

struct HostReport {
    DWORD exitCode = 0xFFFFFFFF;     // the host's; 0 when the report was written
    std::vector<std::string> lines;  // the report, one entry a line
};

// Runs the host (hostPath names the program file exactly, extension included) with the
// arguments that follow the report file and waits for it to end.
HostReport RunRecoveryHost(const std::wstring& hostPath, const std::wstring& arguments);

// Runs the host with the arguments `rounds` times, killing round i at i * killSpanMs / rounds
// after it began its call. The number of hosts that left a child named childName running once
// the kill had time to take effect; those children are ended.
int KillLoop(const std::wstring& arguments, const wchar_t* childName, int rounds, DWORD killSpanMs);

}  // namespace rallix_test
