// The test executable's own folder, from which the tests find the DLL and helper programs.
#include "tests/support/TestPaths.h"

#include <windows.h>

namespace rallix_test {

std::wstring TestExecutableFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::wstring();  // a cut result has no terminator
    const std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

std::wstring TestChildPath() { return TestExecutableFolder() + L"rallix-test-child.exe"; }

}  // namespace rallix_test
