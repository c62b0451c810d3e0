// Messages, prompts, crash report and text conversion of the command-line tools.
#include "tools/ToolConsole.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* g_toolName = "rallix";

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "%s: unhandled exception 0x%08lx\n", g_toolName,
                 info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0UL);
    std::fflush(stderr);
    ExitProcess(70);
}

// The console's screen when the answers are typed on the console, else nothing. CONOUT$ is the
// screen even when standard output is a file or a pipe; a program whose input comes from a pipe may
// still have a console (a hidden one, under CREATE_NO_WINDOW), where no one would read a prompt.
HANDLE PromptConsole() {
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return INVALID_HANDLE_VALUE;
    return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

}  // namespace

void StartTool(const char* name) {
    g_toolName = name;
    SetUnhandledExceptionFilter(ReportCrash);
}

void Prompt(const char* text) {
    static const HANDLE console = PromptConsole();
    DWORD written = 0;
    if (console != INVALID_HANDLE_VALUE &&
        WriteConsoleA(console, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr)) {
        return;
    }
    std::fputs(text, stderr);
    std::fflush(stderr);
}

std::string ErrorText(unsigned long error) {
    char text[512] = {};
    char number[32];
    std::snprintf(number, sizeof(number), "error %lu", error);
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, sizeof(text), nullptr);
    std::string message(text, length);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? number : std::string(number) + ": " + message;
}

void Complain(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "%s: ", g_toolName);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    va_end(args);
}

bool ToAnsiExactly(const std::wstring& text, std::string& narrow) {
    if (text.empty()) {
        narrow.clear();
        return true;
    }
    const UINT codePage = GetACP();
    // UTF-8 holds every character and takes neither the best-fit flag nor the default-character
    // report; only an unpaired surrogate cannot be converted.
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* const reportDefault = utf8 ? nullptr : &usedDefault;
    const int length = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, reportDefault);
    if (needed <= 0 || usedDefault) return false;
    std::string converted(static_cast<size_t>(needed), '\0');
    const int written =
        WideCharToMultiByte(codePage, flags, text.data(), length, &converted[0], needed, nullptr, reportDefault);
    if (written != needed || usedDefault) {
        SecureZeroMemory(&converted[0], converted.size());
        return false;
    }
    narrow.swap(converted);
    return true;
}

std::string ToAnsi(const std::wstring& text) {
    std::string narrow;
    return ToAnsiExactly(text, narrow) ? narrow : std::string();
}

std::string ForMessage(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int length = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::string narrow(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), length, &narrow[0], needed, nullptr, nullptr);
    return narrow;
}

std::string NotInCodePageReason() {
    return "it holds a character that the system code page lacks (code page " + std::to_string(GetACP()) +
           "), which would reach the check as a look-alike or a '?'";
}
