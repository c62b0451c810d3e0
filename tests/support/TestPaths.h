// Where a test program runs from: the built DLL and helper programs lie beside it.
#pragma once

#include <string>

namespace rallix_test {

// Folder of the running test executable, ending in a backslash; empty on failure.
std::wstring TestExecutableFolder();

// The child program of the runner and recovery tests (TestChild.cpp), beside the test.
std::wstring TestChildPath();

}  // namespace rallix_test
