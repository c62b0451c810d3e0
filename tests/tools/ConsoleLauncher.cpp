// Starts a program with its standard input on the console this launcher runs in and its
// standard output and error in a file, and ends with the program's exit code:
//   console-launcher.exe OUTPUT-FILE INTERRUPT-EVENT PROGRAM [ARGUMENTS...]
// Each time the named event INTERRUPT-EVENT is set, the launcher presses Ctrl-C on the console.
// Wine difference: Wine's console host, given the Ctrl-C key by a pseudo console, ends itself and
// with it every program on the console (exit code 0); the event raises the same Ctrl-C event the
// key raises on Windows, through the system's call for it.
// The tests run it in a pseudo console, so that the tools read passwords typed on a console.
// Wine difference: a process started in a pseudo console gets no console standard handles (on
// Windows it gets them), so the launcher opens CONIN$ itself and hands it on.
#include <windows.h>

#include <string>

#include "commonlib/Win32/UniqueHandle.h"

namespace {

constexpr int kLaunchFailed = 99;

std::wstring Quoted(const wchar_t* argument) { return L"\"" + std::wstring(argument) + L"\""; }

// Ctrl-C typed on the console reaches every process on it: the launcher outlives it to report
// how the program ended. A handler, unlike ignoring Ctrl-C, is not inherited by the program.
BOOL WINAPI OutliveControlC(DWORD) { return TRUE; }

}  // namespace

DWORD WINAPI PressControlCOnEachSignal(void* event) {
    while (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return kLaunchFailed;
    SetConsoleCtrlHandler(OutliveControlC, TRUE);
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    velmoralib::UniqueHandle input(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                                               nullptr));
    velmoralib::UniqueHandle output(CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input.IsValid() || !output.IsValid()) return kLaunchFailed;

    const HANDLE interrupt = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
    if (interrupt == nullptr) return kLaunchFailed;
    CloseHandle(CreateThread(nullptr, 0, PressControlCOnEachSignal, interrupt, 0, nullptr));

    std::wstring commandLine = Quoted(argv[3]);
    for (int i = 4; i < argc; ++i) commandLine += L" " + Quoted(argv[i]);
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
