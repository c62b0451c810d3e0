// Password input for the command-line tools: a console without echo, or one line at a time
// from a pipe or file, and Ctrl-C at the prompt.
#include "tools/SecretInput.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "tools/ToolConsole.h"

namespace {

// What an interrupted read puts back, and whether a read is under way; for the control handler,
// which the system calls on a thread of its own.
std::atomic<bool> g_reading(false);
HANDLE g_consoleInput = nullptr;
DWORD g_consoleMode = 0;
std::atomic<bool> g_consoleModeChanged(false);

[[noreturn]] void EndInterrupted() {
    if (g_consoleModeChanged) SetConsoleMode(g_consoleInput, g_consoleMode);
    Prompt("\n");
    ExitProcess(kExitInterrupted);
}

// Outside a read the system's own handling ends the program, as it does for any console program.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && g_reading) EndInterrupted();
    return FALSE;
}

class ReadingLine {
public:
    ReadingLine() {
        static const bool installed = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != FALSE;
        (void)installed;
        g_reading = true;
    }
    ~ReadingLine() { g_reading = false; }
    ReadingLine(const ReadingLine&) = delete;
    ReadingLine& operator=(const ReadingLine&) = delete;
};

void Wipe(std::wstring& text) {
    if (!text.empty()) SecureZeroMemory(&text[0], text.size() * sizeof(wchar_t));
    text.clear();
}

SecretLine ReadConsoleLine(HANDLE input, DWORD mode, std::string& line) {
    g_consoleInput = input;
    g_consoleMode = mode;
    g_consoleModeChanged = true;
    // Processed input: Ctrl-C reaches the control handler instead of the line.
    SetConsoleMode(input, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
    std::wstring wide;
    wchar_t buffer[256];
    DWORD read = 0;
    bool gotAny = false;
    while (ReadConsoleW(input, buffer, 256, &read, nullptr)) {
        // A read that ends with nothing at all was cut short by Ctrl-C or Ctrl-Break, whose
        // control handler may not have run yet.
        if (read == 0) {
            SecureZeroMemory(buffer, sizeof(buffer));
            Wipe(wide);
            EndInterrupted();
        }
        gotAny = true;
        wide.append(buffer, read);
        if (wide.find(L'\n') != std::wstring::npos) break;
    }
    SecureZeroMemory(buffer, sizeof(buffer));
    SetConsoleMode(input, mode);
    g_consoleModeChanged = false;
    Prompt("\n");
    if (!gotAny) return SecretLine::kEndOfInput;
    const size_t end = wide.find_first_of(L"\r\n");
    if (end != std::wstring::npos) wide.resize(end);
    const bool exact = ToAnsiExactly(wide, line);
    Wipe(wide);
    return exact ? SecretLine::kRead : SecretLine::kNotInCodePage;
}

}  // namespace

void Say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

SecretLine ReadSecretLine(std::string& line) {
    line.clear();
    const ReadingLine reading;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input != INVALID_HANDLE_VALUE && input != nullptr && GetConsoleMode(input, &mode)) {
        return ReadConsoleLine(input, mode, line);
    }
    int c;
    bool gotAny = false;
    while ((c = std::fgetc(stdin)) != EOF) {
        gotAny = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!gotAny) return SecretLine::kEndOfInput;
    if (GetFileType(input) != FILE_TYPE_CHAR) Prompt("\n");
    return SecretLine::kRead;
}

void Forget(std::string& secret) {
    if (!secret.empty()) SecureZeroMemory(&secret[0], secret.size());
    secret.clear();
}
