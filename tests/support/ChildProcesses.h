// The processes that a test started, directly or through the code under test, found by name
// in a process snapshot: counted, waited for, and ended when a test leaves them running.
//
// Contract: only children of the test process count, so tests of one machine do not see each
// other's programs. The waits are bounded (about 10 s) and never hang a test.
#pragma once

#include <windows.h>

namespace rallix_test {

// How many running processes started by this one have the given executable name; -1 when
// no snapshot can be taken.
int CountChildrenNamed(const wchar_t* exeName);

// Ends the children that a test left running on purpose.
void TerminateChildrenNamed(const wchar_t* exeName);

// Waits, within a generous bound, for the named children to be gone.
bool ChildrenGone(const wchar_t* exeName);

// True also when no snapshot can be taken: a process that cannot be seen is not known gone.
bool ProcessExists(DWORD processId);

void EndProcess(DWORD processId);

// Waits, within a generous bound, for a process to be gone from the snapshot; ends it when it
// is still there, so that a failed test leaves nothing running.
bool ProcessGone(DWORD processId);

}  // namespace rallix_test
