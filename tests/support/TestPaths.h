// Where a test program runs from: the built DLL and helper programs lie beside it.
#pragma once

#include <windows.h>

#include <string>

namespace rallix_test {

// Folder of the running test executable, ending in a backslash; empty on failure.
inline std::wstring TestExecutableFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::wstring();  // a cut result has no terminator
    const std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

}  // namespace rallix_test
