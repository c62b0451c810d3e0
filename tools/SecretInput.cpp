// Password input for the command-line tools: a console without echo, or one line at a time
// from a pipe or file.
#include "tools/SecretInput.h"

#include <windows.h>

#include <cstdio>

#include "tools/ToolConsole.h"

namespace {

void Wipe(std::wstring& text) {
    if (!text.empty()) SecureZeroMemory(&text[0], text.size() * sizeof(wchar_t));
    text.clear();
}

SecretLine ReadConsoleLine(HANDLE input, DWORD mode, std::string& line) {
    SetConsoleMode(input, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT);
    std::wstring wide;
    wchar_t buffer[256];
    DWORD read = 0;
    bool gotAny = false;
    while (ReadConsoleW(input, buffer, 256, &read, nullptr) && read > 0) {
        gotAny = true;
        wide.append(buffer, read);
        if (wide.find(L'\n') != std::wstring::npos) break;
    }
    SecureZeroMemory(buffer, sizeof(buffer));
    SetConsoleMode(input, mode);
    Say("\n");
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
    if (GetFileType(input) != FILE_TYPE_CHAR) Say("\n");
    return SecretLine::kRead;
}

void Forget(std::string& secret) {
    if (!secret.empty()) SecureZeroMemory(&secret[0], secret.size());
    secret.clear();
}
