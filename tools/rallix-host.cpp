// rallix-host: plays the agent's uninstaller. It loads rallix.dll from its own folder by name,
// resolves the three exports and drives them from the console or from a script that feeds
// standard input. Its commands are the table in HostDescription; `rallix-host --help` prints them.
#include <windows.h>

#include "checks/PasswdDigest.h"
#include "checks/UnlockCodeVerifier.h"
#include "tools/CommandTable.h"
#include "tools/RallixLibrary.h"
#include "tools/SecretInput.h"
#include "tools/ToolConsole.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The exit code of check and admin on success. CommandNeed returns plain 0 and 1 instead, because
// its two codes are the two answers to a question.
constexpr int kExitAccepted = 0;
constexpr int kAttempts = 3;

// Loaded once a command that needs it runs.
RallixExports g_exports;

// Shared by check and admin. accepts takes a C string and must return exactly 1 to accept; every
// other value, including other non-zero ones, counts as a wrong password.
template <typename Check>
int AskRepeatedly(const char* prompt, Check accepts) {
    std::string password;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        Prompt(prompt);
        const SecretLine read = ReadSecretLine(password);
        // The end of input cannot improve on another try, so it stops the loop early. A script
        // that feeds one wrong line gets the message for attempt 1, then "no password given" at
        // attempt 2 and the refused exit code.
        if (read == SecretLine::kEndOfInput) {
            Complain("no password given");
            return kExitRefused;
        }
        // A password the code page cannot hold exactly is not handed on: its look-alike might match.
        const bool accepted = read == SecretLine::kRead && accepts(password.c_str()) == 1;
        // Runs after each attempt and before the verdict is printed, so no password stays in the
        // buffer while the next prompt waits.
        Forget(password);
        if (accepted) {
            Say("Password accepted.\n");
            return kExitAccepted;
        }
        // A line outside the code page uses up an attempt like any wrong password, but the message
        // adds the reason, since typing the same thing again cannot help.
        if (read == SecretLine::kNotInCodePage) {
            std::printf("Wrong password (attempt %d of %d): %s.\n", attempt, kAttempts, NotInCodePageReason().c_str());
        } else {
            std::printf("Wrong password (attempt %d of %d).\n", attempt, kAttempts);
        }
        // Pushes the verdict out of the stdout buffer before the next prompt appears, also when
        // output goes to a pipe.
        std::fflush(stdout);
    }
    Say("Password refused: too many wrong attempts.\n");
    return kExitRefused;
}

int CommandNeed(const ToolInvocation&) {
    // As in CommandCheck, only the value 1 means that a password is needed.
    if (g_exports.need() == 1) {
        Say("An uninstall password is needed.\n");
        return 0;
    }
    Say("No uninstall password is needed.\n");
    return 1;
}

int CommandCheck(const ToolInvocation&) {
    // With nothing to ask for, the check counts as passed at once and no input is read, so a
    // script may find its password line unused.
    if (g_exports.need() != 1) {
        Say("No uninstall password is needed.\n");
        return kExitAccepted;
    }
    // The help desk makes a code for the name the DLL checks it against, so the user reads out this one.
    std::wstring name;
    // A failure here does not end the command: the name is only shown, and an uninstall password
    // can still be typed without it. The reason then stands in place of the name.
    const DWORD error = ReadThisComputerUnlockName(name);
    Prompt(
        ("This computer: " + (error == 0 ? ForMessage(name) : "(unknown: " + ErrorText(error) + ")") + "\n").c_str());
    return AskRepeatedly("Uninstall password or unlock code: ",
                         [](const char* password) { return g_exports.check(password); });
}

int CommandAdmin(const ToolInvocation& call) {
    // Converted before the prompt because the export takes a narrow path. An empty result is the
    // sign that the conversion failed, and no attempt is spent on it.
    const std::string folder = ToAnsi(call.operands[0]);
    if (folder.empty()) {
        Complain("the folder cannot be represented in the system code page");
        return kExitUsage;
    }
    // folder is captured by reference, which holds because AskRepeatedly calls the lambda only
    // while it runs itself.
    return AskRepeatedly("Administrator password: ",
                         [&](const char* password) { return g_exports.admin(password, folder.c_str()); });
}

int CommandDigest(const ToolInvocation& call) {
    const bool unsalted = call.Has(L"--admin");
    Prompt("Password: ");
    std::string password;
    const SecretLine read = ReadSecretLine(password);
    // Refused here because a digest of substituted characters would belong to another password
    // than the one typed.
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
    // An empty digest is the failure sign of PasswdDigest, so it must be caught before an empty
    // line is printed as if it were a result.
    if (digest.empty()) {
        Complain("no digest can be formed: the password is longer than the digest allows");
        return kExitUsage;
    }
    std::printf("%s\n", digest.c_str());
    return 0;
}

const ToolDescription& HostDescription() {
    // Static, because Run uses call.command after ReadCommandLine has returned and the table must
    // still exist then. The row for help has a null handler, so it must be dealt with inside
    // ReadCommandLine and never reach the call in Run.
    static const ToolDescription host = {
        "rallix-host",
        "Plays the agent's uninstaller against the rallix.dll beside it.",
        {
            {L"need",
             {},
             {},
             kNeedsRallixDll,
             "says whether an uninstall password is needed: exit 0 when it is, 1 when not",
             CommandNeed},
            {L"check",
             {},
             {},
             kNeedsRallixDll,
             "asks for the uninstall password or an unlock code, 3 attempts: exit 0 accepted, 2 refused",
             CommandCheck},
            {L"admin",
             {},
             {"FOLDER"},
             kNeedsRallixDll,
             "asks for the administrator password of the account file below FOLDER, the same way",
             CommandAdmin},
            {L"digest",
             {{L"--admin", nullptr}},
             {},
             kNeedsNothing,
             "prints the salted (--admin: unsalted) digest of a password",
             CommandDigest},
            {L"help", {}, {}, kNeedsNothing, "prints this text", nullptr},
        },
        "Passwords are read without echo from a console, else one line each from standard input.\n"
        "Exit codes: as above; 64 usage error; 65 rallix.dll or one of its exports missing; 130 Ctrl-C at a\n"
        "prompt.\n",
    };
    return host;
}

int Run(int argc, wchar_t** argv) {
    ToolInvocation call;
    int exitCode = 0;
    // False means that the command line is already dealt with, and exitCode then holds the
    // process's result.
    if (!ReadCommandLine(HostDescription(), argc, argv, call, exitCode)) return exitCode;
    // Loading depends on the command's own flag, so digest and help work with no rallix.dll beside
    // the tool.
    if ((call.command->needs & kNeedsRallixDll) != 0) {
        std::string problem;
        if (!LoadRallixExports(g_exports, problem)) {
            Complain("%s", problem.c_str());
            return kExitLoadFailure;
        }
    }
    return call.command->run(call);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    StartTool("rallix-host");
    // Keeps exceptions such as std::bad_alloc from leaving wmain, which would terminate the
    // process without a message or a chosen exit code.
    try {
        return Run(argc, argv);
    } catch (...) {
        Complain("unexpected failure (out of memory?)");
        return 1;
    }
}
