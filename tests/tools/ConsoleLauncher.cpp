// Starts a program with its standard input on the console this launcher runs in and its
// standard output and error in a file, and ends with the program's exit code:
//   console-launcher.exe OUTPUT-FILE PROGRAM [ARGUMENTS...]
// The tests run it in a pseudo console, so that the tools read passwords typed on a console.
// Wine difference: a process started in a pseudo console gets no console standard handles (on
// Windows it gets them), so the launcher opens CONIN$ itself and hands it on.
#include <windows.h>

#include <string>

#include "commonlib/Win32/UniqueHandle.h"

namespace {

constexpr int kLaunchFailed = 99;

std::wstring Quoted(const wchar_t* argument) { return L"\"" + std::wstring(argument) + L"\""; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return kLaunchFailed;
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    velmoralib::UniqueHandle input(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                                               nullptr));
    velmoralib::UniqueHandle output(CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input.IsValid() || !output.IsValid()) return kLaunchFailed;

    std::wstring commandLine = Quoted(argv[2]);
    for (int i = 3; i < argc; ++i) commandLine += L" " + Quoted(argv[i]);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.Get();
    startup.hStdOutput = output.Get();
    startup.hStdError = output.Get();
    velmoralib::UniqueProcessInformation program;
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        program.Receive())) {
        return kLaunchFailed;
    }
    DWORD exitCode = kLaunchFailed;
    if (WaitForSingleObject(program.Process(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(program.Process(), &exitCode)) {
        return kLaunchFailed;
    }
    return static_cast<int>(exitCode);
}
