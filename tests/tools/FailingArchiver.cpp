// An archiver that fails on purpose, for the provisioning tool's tests: installed as 7z.exe
// beside the real archiver (real-7z.exe), it passes every run on to it, except the run whose
// number the environment variable RALLIX_TEST_FAIL_RUN names, which ends with exit code 2 (a
// fatal error) without doing anything.
//
// Each run appends its command (the first word after the program) to archiver-runs.txt beside
// it, so a test can see which runs the tool made, and in which order.
#include <windows.h>

#include <cwchar>
#include <string>

#include "commonlib/QZCommon/QZCommonHead.h"
#include "commonlib/Win32/UniqueHandle.h"

namespace {

constexpr DWORD kFatalError = 2;

// The command line after the program's own name, quoted or not.
std::wstring Arguments() {
    const wchar_t* line = GetCommandLineW();
    if (*line == L'"') {
        line = std::wcschr(line + 1, L'"');
        line = line == nullptr ? L"" : line + 1;
    } else {
        while (*line != L'\0' && *line != L' ') ++line;
    }
    while (*line == L' ') ++line;
    return line;
}

// Appends the command and returns how many runs the record holds now.
unsigned RecordRun(const std::wstring& folder, const std::wstring& arguments) {
    const std::wstring path = folder + L"archiver-runs.txt";
    velmoralib::UniqueHandle record(CreateFileW(path.c_str(), FILE_APPEND_DATA | GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!record.IsValid()) return 0;
    char existing[4096];
    DWORD got = 0;
    unsigned runs = 1;
    while (ReadFile(record.Get(), existing, sizeof(existing), &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got; ++i) runs += existing[i] == '\n' ? 1 : 0;
    }
    std::string line;
    for (wchar_t c : arguments.substr(0, arguments.find(L' '))) line += static_cast<char>(c < 128 ? c : '?');
    line += "\n";
    DWORD written = 0;
    WriteFile(record.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return runs;
}

unsigned FailingRun() {
    wchar_t value[16] = {};
    const DWORD length = GetEnvironmentVariableW(L"RALLIX_TEST_FAIL_RUN", value, 16);
    return length > 0 && length < 16 ? static_cast<unsigned>(wcstoul(value, nullptr, 10)) : 0;
}

}  // namespace

int wmain() {
    const std::wstring folder = velmoralib::RunningProgramFolder();
    const std::wstring arguments = Arguments();
    if (folder.empty() || RecordRun(folder, arguments) == FailingRun()) return kFatalError;

    std::wstring commandLine = L"\"" + folder + L"real-7z.exe\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    velmoralib::UniqueProcessInformation real;
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        real.Receive())) {
        return kFatalError;
    }
    DWORD exitCode = kFatalError;
    if (WaitForSingleObject(real.Process(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(real.Process(), &exitCode)) {
        return kFatalError;
    }
    return static_cast<int>(exitCode);
}
