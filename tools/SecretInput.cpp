// Password input for the command-line tools: a console without echo, or one line at a time
// from a pipe or file.
#include "tools/SecretInput.h"

#include <windows.h>

#include <cstdio>

void Say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

bool ReadSecretLine(std::string& line) {
    line.clear();
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input != INVALID_HANDLE_VALUE && input != nullptr && GetConsoleMode(input, &mode)) {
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
        SetConsoleMode(input, mode);
        Say("\n");
        if (!gotAny) return false;
        const size_t end = wide.find_first_of(L"\r\n");
        if (end != std::wstring::npos) wide.resize(end);
        if (!wide.empty()) {
            const int needed = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0,
                                                   nullptr, nullptr);
            if (needed > 0) {
                line.resize(static_cast<size_t>(needed));
                WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), &line[0], needed, nullptr,
                                    nullptr);
            }
        }
        SecureZeroMemory(&wide[0], wide.size() * sizeof(wchar_t));
        return true;
    }
    int c;
    bool gotAny = false;
    while ((c = std::fgetc(stdin)) != EOF) {
        gotAny = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!gotAny) return false;
    if (GetFileType(input) != FILE_TYPE_CHAR) Say("\n");
    return true;
}

void Forget(std::string& secret) {
    if (!secret.empty()) SecureZeroMemory(&secret[0], secret.size());
    secret.clear();
}
