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
#include "tools/RallixLibrary.h"
#include "tools/SecretInput.h"
#include "tools/ToolConsole.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr int kExitAccepted = 0;
constexpr int kAttempts = 3;

bool LoadExports(RallixExports& exports) {
    std::string problem;
    if (LoadRallixExports(exports, problem)) return true;
    Complain("%s", problem.c_str());
    return false;
}

template <typename Check>
int AskRepeatedly(const char* prompt, Check accepts) {
    std::string password;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        Say(prompt);
        const SecretLine read = ReadSecretLine(password);
        if (read == SecretLine::kEndOfInput) {
            Complain("no password given");
            return kExitRefused;
        }
        // A password the code page cannot hold exactly is not handed on: its look-alike might match.
        const bool accepted = read == SecretLine::kRead && accepts(password.c_str()) == 1;
        Forget(password);
        if (accepted) {
            Say("Password accepted.\n");
            return kExitAccepted;
        }
        if (read == SecretLine::kNotInCodePage) {
            std::printf("Wrong password (attempt %d of %d): %s.\n", attempt, kAttempts, NotInCodePageReason().c_str());
        } else {
            std::printf("Wrong password (attempt %d of %d).\n", attempt, kAttempts);
        }
        std::fflush(stdout);
    }
    Say("Password refused: too many wrong attempts.\n");
    return kExitRefused;
}

int CommandNeed(const RallixExports& exports) {
    if (exports.need() == 1) {
        Say("An uninstall password is needed.\n");
        return 0;
    }
    Say("No uninstall password is needed.\n");
    return 1;
}

int CommandCheck(const RallixExports& exports) {
    if (exports.need() != 1) {
        Say("No uninstall password is needed.\n");
        return kExitAccepted;
    }
    return AskRepeatedly("Uninstall password: ", [&](const char* password) { return exports.check(password); });
}

int CommandAdmin(const RallixExports& exports, const std::string& folder) {
    return AskRepeatedly("Administrator password: ",
                         [&](const char* password) { return exports.admin(password, folder.c_str()); });
}

int CommandDigest(bool unsalted) {
    Say("Password: ");
    std::string password;
    const SecretLine read = ReadSecretLine(password);
    if (read == SecretLine::kNotInCodePage) {
        Complain("no digest is made of this password: %s", NotInCodePageReason().c_str());
        return kExitUsage;
    }
    // The checks refuse an empty password, so a digest of one would protect nothing.
    if (read != SecretLine::kRead || password.empty()) {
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

void Usage() { std::fputs("usage: rallix-host need | check | admin FOLDER | digest [--admin]\n", stderr); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    StartTool("rallix-host");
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
    RallixExports exports;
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
