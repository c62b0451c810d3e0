// A child program for the runner and recovery tests. It works through its arguments
// as a list of steps:
//   exit N        ends with exit code N (decimal or 0x hex, up to 0xFFFFFFFF)
//   sleep MS      sleeps MS milliseconds
//   print TEXT    writes TEXT and CR LF to standard output
//   printerr TEXT writes TEXT and CR LF to standard error
//   touch NAME    creates the empty file NAME, relative to the working folder, with its
//                 missing folders (an archiver that failed after creating a file)
//   spawn MS      starts a copy of itself that sleeps MS milliseconds and prints the
//                 copy's process id to standard output
//   setevent H    sets the event with handle value H, which it has only if it inherited it
//   stdnul N      ends with exit code N unless its three standard handles are all
//                 character devices that are no console (the NUL device)
//   crash X       dies of an unhandled access violation: the exit code is 0xC0000005, as a crashed
//                 program's is once the system has handled it (X is ignored)
// Installed under another name (as 7z.exe) it cannot choose its arguments, so when the
// first one is no step it takes its steps from the environment variable
// RALLIX_TEST_CHILD_STEPS instead. Without steps it ends with exit code 0.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "commonlib/QZCommon/QZCommonHead.h"
#include "commonlib/Win32/UniqueHandle.h"

namespace {

void WriteLine(DWORD which, const std::wstring& text) {
    HANDLE stream = GetStdHandle(which);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return;
    std::string line;
    for (wchar_t c : text) line += static_cast<char>(c < 128 ? c : '?');
    line += "\r\n";
    DWORD written = 0;
    WriteFile(stream, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

bool IsStep(const std::wstring& word) {
    return word == L"exit" || word == L"sleep" || word == L"print" || word == L"printerr" || word == L"touch" ||
           word == L"spawn" || word == L"setevent" || word == L"stdnul" || word == L"crash";
}

// The folders on the way to a relative file name, made one by one.
void CreateParentFolders(const std::wstring& name) {
    for (size_t at = name.find_first_of(L"\\/"); at != std::wstring::npos; at = name.find_first_of(L"\\/", at + 1)) {
        CreateDirectoryW(name.substr(0, at).c_str(), nullptr);
    }
}

// Ends the process with the exception's code, as the system does for a crash once its error
// reporting is done; Wine would start its debugger instead.
LONG WINAPI EndWithTheExceptionCode(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

void Crash() {
    SetUnhandledExceptionFilter(EndWithTheExceptionCode);
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

DWORD Number(const std::wstring& text) { return static_cast<DWORD>(wcstoul(text.c_str(), nullptr, 0)); }

void Spawn(const std::wstring& sleepMs) {
    const std::wstring self = velmoralib::RunningProgramPath();
    if (self.empty()) return;
    std::wstring command = L"\"" + self + L"\" sleep " + sleepMs;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    velmoralib::UniqueProcessInformation created;
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        created.Receive())) {
        return;
    }
    WriteLine(STD_OUTPUT_HANDLE, std::to_wstring(created.ProcessId()));
}

bool IsNulDevice(DWORD which) {
    HANDLE stream = GetStdHandle(which);
    DWORD mode = 0;
    return stream != nullptr && stream != INVALID_HANDLE_VALUE && GetFileType(stream) == FILE_TYPE_CHAR &&
           !GetConsoleMode(stream, &mode);
}

std::vector<std::wstring> SplitWords(const std::wstring& text) {
    std::vector<std::wstring> words;
    std::wstring word;
    for (wchar_t c : text) {
        if (c == L' ') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> steps(argv + 1, argv + argc);
    if (steps.empty() || !IsStep(steps[0])) {
        wchar_t buffer[1024] = {};
        DWORD length = GetEnvironmentVariableW(L"RALLIX_TEST_CHILD_STEPS", buffer, 1024);
        steps = (length > 0 && length < 1024) ? SplitWords(buffer) : std::vector<std::wstring>();
    }
    for (size_t i = 0; i + 1 < steps.size(); i += 2) {
        const std::wstring& step = steps[i];
        const std::wstring& value = steps[i + 1];
        if (step == L"exit") {
            ExitProcess(Number(value));
        } else if (step == L"sleep") {
            Sleep(Number(value));
        } else if (step == L"touch") {
            CreateParentFolders(value);
            velmoralib::UniqueHandle file(
                CreateFileW(value.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        } else if (step == L"spawn") {
            Spawn(value);
        } else if (step == L"setevent") {
            SetEvent(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(Number(value))));
        } else if (step == L"stdnul") {
            if (!IsNulDevice(STD_INPUT_HANDLE) || !IsNulDevice(STD_OUTPUT_HANDLE) || !IsNulDevice(STD_ERROR_HANDLE)) {
                ExitProcess(Number(value));
            }
        } else if (step == L"crash") {
            Crash();
        } else if (step == L"print") {
            WriteLine(STD_OUTPUT_HANDLE, value);
        } else if (step == L"printerr") {
            WriteLine(STD_ERROR_HANDLE, value);
        }
    }
    return 0;
}
