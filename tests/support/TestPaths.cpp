// The test executable's own folder, from which the tests find the DLL and helper programs.
#include "tests/support/TestPaths.h"

#include "commonlib/QZCommon/QZCommonHead.h"

namespace rallix_test {

std::wstring TestExecutableFolder() { return velmoralib::RunningProgramFolder(); }

std::wstring TestChildPath() { return TestExecutableFolder() + L"rallix-test-child.exe"; }

}  // namespace rallix_test
