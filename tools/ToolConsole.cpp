// Messages, crash report and text conversion of the command-line tools.
#include "tools/ToolConsole.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace {

const char* g_toolName = "rallix";

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "%s: unhandled exception 0x%08lx\n", g_toolName,
                 info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0UL);
    std::fflush(stderr);
    ExitProcess(70);
}

}  // namespace

void StartTool(const char* name) {
    g_toolName = name;
    SetUnhandledExceptionFilter(ReportCrash);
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

std::string ToAnsi(const std::wstring& text) {
    const int needed = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 1) return std::string();
    std::string result(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &result[0], needed, nullptr, nullptr);
    result.resize(static_cast<size_t>(needed - 1));
    return result;
}
