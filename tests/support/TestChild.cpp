// A child program for the runner and recovery tests. It works through its arguments
// as a list of steps:
//   exit N        ends with exit code N (decimal or 0x hex, up to 0xFFFFFFFF)
//   sleep MS      sleeps MS milliseconds
//   print TEXT    writes TEXT and CR LF to standard output
//   printerr TEXT writes TEXT and CR LF to standard error
// Installed under another name (as 7z.exe) it cannot choose its arguments, so when the
// first one is no step it takes its steps from the environment variable
// RALLIX_TEST_CHILD_STEPS instead. Without steps it ends with exit code 0.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

bool IsStep(const std::wstring& word) {
    return word == L"exit" || word == L"sleep" || word == L"print" || word == L"printerr";
}

void WriteLine(DWORD which, const std::wstring& text) {
    HANDLE stream = GetStdHandle(which);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return;
    std::string line;
    for (wchar_t c : text) line += static_cast<char>(c < 128 ? c : '?');
    line += "\r\n";
    DWORD written = 0;
    WriteFile(stream, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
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
            ExitProcess(static_cast<UINT>(wcstoul(value.c_str(), nullptr, 0)));
        } else if (step == L"sleep") {
            Sleep(static_cast<DWORD>(wcstoul(value.c_str(), nullptr, 0)));
        } else if (step == L"print") {
            WriteLine(STD_OUTPUT_HANDLE, value);
        } else if (step == L"printerr") {
            WriteLine(STD_ERROR_HANDLE, value);
        }
    }
    return 0;
}
