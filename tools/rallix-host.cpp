// rallix-host: plays the agent's uninstaller. It loads rallix.dll from its own folder
// by name, resolves the three exports and drives them from the console or from a
// script that feeds standard input.
//
//   rallix-host need            exit 0 when an uninstall password is needed, 1 when not
//   rallix-host check           asks for the uninstall password (3 attempts)
//   rallix-host admin FOLDER    asks for the administrator password of FOLDER (3 attempts)
//   rallix-host digest [--admin] prints the salted (or unsalted) digest of a password
#include <windows.h>

#include "checks/PasswdDigest.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr int kExitAccepted = 0;
constexpr int kExitRefused = 2;
constexpr int kExitUsage = 64;
constexpr int kExitLoadFailure = 65;
constexpr int kAttempts = 3;

using NeedToCheckPasswdFn = int(__cdecl*)();
using VelmoraCheckPasswdFn = int(__cdecl*)(const char*);
using BACheckPasswdFn = int(__cdecl*)(const char*, const char*);

struct Exports {
    NeedToCheckPasswdFn need = nullptr;
    VelmoraCheckPasswdFn check = nullptr;
    BACheckPasswdFn admin = nullptr;
};

void Say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void Complain(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("rallix-host: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

std::wstring OwnFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// FARPROC names no real signature; going through a generic function pointer says so.
template <typename Function>
Function ResolveExport(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Loads the library beside this program, never one found elsewhere on the search path.
bool LoadExports(Exports& exports) {
    const std::wstring dllPath = OwnFolder() + L"rallix.dll";
    HMODULE module = LoadLibraryExW(dllPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        Complain("cannot load %ls (error %lu)", dllPath.c_str(), GetLastError());
        return false;
    }
    exports.need = ResolveExport<NeedToCheckPasswdFn>(module, "NeedToCheckPasswd");
    exports.check = ResolveExport<VelmoraCheckPasswdFn>(module, "VelmoraCheckPasswd");
    exports.admin = ResolveExport<BACheckPasswdFn>(module, "BACheckPasswd");
    bool complete = true;
    if (!exports.need) { Complain("rallix.dll does not export NeedToCheckPasswd"); complete = false; }
    if (!exports.check) { Complain("rallix.dll does not export VelmoraCheckPasswd"); complete = false; }
    if (!exports.admin) { Complain("rallix.dll does not export BACheckPasswd"); complete = false; }
    return complete;
}

// One line of input as narrow text in the system code page, without its line end.
// From a console the characters are not echoed; from a pipe or file the line is read
// as it stands, so scripts can drive the host. False at the end of input.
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
            const int needed = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()),
                                                   nullptr, 0, nullptr, nullptr);
            if (needed > 0) {
                line.resize(static_cast<size_t>(needed));
                WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), &line[0], needed,
                                    nullptr, nullptr);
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

template <typename Check>
int AskRepeatedly(const char* prompt, Check accepts) {
    std::string password;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        Say(prompt);
        if (!ReadSecretLine(password)) {
            Complain("no password given");
            return kExitRefused;
        }
        const bool accepted = accepts(password.c_str()) == 1;
        Forget(password);
        if (accepted) {
            Say("Password accepted.\n");
            return kExitAccepted;
        }
        std::printf("Wrong password (attempt %d of %d).\n", attempt, kAttempts);
        std::fflush(stdout);
    }
    Say("Password refused: too many wrong attempts.\n");
    return kExitRefused;
}

int CommandNeed(const Exports& exports) {
    if (exports.need() == 1) {
        Say("An uninstall password is needed.\n");
        return 0;
    }
    Say("No uninstall password is needed.\n");
    return 1;
}

int CommandCheck(const Exports& exports) {
    if (exports.need() != 1) {
        Say("No uninstall password is needed.\n");
        return kExitAccepted;
    }
    return AskRepeatedly("Uninstall password: ", [&](const char* password) { return exports.check(password); });
}

int CommandAdmin(const Exports& exports, const std::string& folder) {
    return AskRepeatedly("Administrator password: ",
                         [&](const char* password) { return exports.admin(password, folder.c_str()); });
}

int CommandDigest(bool unsalted) {
    Say("Password: ");
    std::string password;
    // The checks refuse an empty password, so a digest of one would protect nothing.
    if (!ReadSecretLine(password) || password.empty()) {
        Complain("no password given");
        return kExitUsage;
    }
    const std::string digest = PasswdDigest(password.c_str(), unsalted ? "" : PasswdSalt);
    Forget(password);
    if (digest.empty()) {
        Complain("no digest can be formed: the password is longer than the digest allows");
        return kExitUsage;
    }
    std::printf("%s\n", digest.c_str());
    return 0;
}

std::string ToAnsi(const wchar_t* text) {
    const int needed = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 1) return std::string();
    std::string result(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &result[0], needed, nullptr, nullptr);
    result.resize(static_cast<size_t>(needed - 1));
    return result;
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "rallix-host: unhandled exception 0x%08lx\n",
                 info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0UL);
    std::fflush(stderr);
    ExitProcess(70);
}

void Usage() {
    std::fputs("usage: rallix-host need | check | admin FOLDER | digest [--admin]\n", stderr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetUnhandledExceptionFilter(ReportCrash);
    if (argc < 2) {
        Usage();
        return kExitUsage;
    }
    const std::wstring command = argv[1];
    if (command == L"digest") {
        const bool unsalted = argc == 3 && std::wcscmp(argv[2], L"--admin") == 0;
        if (argc > 3 || (argc == 3 && !unsalted)) {
            Usage();
            return kExitUsage;
        }
        return CommandDigest(unsalted);
    }
    const bool known = (command == L"need" || command == L"check") ? argc == 2 : (command == L"admin" && argc == 3);
    if (!known) {
        Usage();
        return kExitUsage;
    }
    Exports exports;
    if (!LoadExports(exports)) return kExitLoadFailure;
    if (command == L"need") return CommandNeed(exports);
    if (command == L"check") return CommandCheck(exports);
    const std::string folder = ToAnsi(argv[2]);
    if (folder.empty()) {
        Complain("the folder cannot be represented in the system code page");
        return kExitUsage;
    }
    return CommandAdmin(exports, folder);
}
