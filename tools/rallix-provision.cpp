// rallix-provision: the administrator's tool that reports the uninstall protection's state,
// sets its password and turns it on or off. Its commands are the table in ProvisionDescription;
// `rallix-provision --help` prints them, with what each needs and the exit codes.
//
// It checks passwords through the exports of the rallix.dll beside it, so that it runs the same
// code as the uninstaller. A write changes the configuration and the archive together or neither
// (ConfigurationWrite.h); status changes nothing at all.
#include <windows.h>
#include <shlwapi.h>

#include "checks/StoredVerifier.h"
#include "commonlib/AgentConfiguration.h"
#include "tools/AdminRights.h"
#include "tools/AgentFiles.h"
#include "tools/AuditCommands.h"
#include "tools/CommandTable.h"
#include "tools/ConfigArchive.h"
#include "tools/ConfigurationWrite.h"
#include "tools/RallixLibrary.h"
#include "tools/SecretInput.h"
#include "tools/ToolConsole.h"
#include "tools/UnlockCommands.h"

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using velmoralib::AgentProtection;
using velmoralib::kEnableKey;
using velmoralib::kPasswdKey;

// How often a new password may be confirmed wrongly before set-password gives up.
constexpr int kConfirmationAttempts = 3;

// Loaded once a command that needs it runs.
RallixExports g_dll;

bool IsAdministrator() {
    bool administrator = false;
    return TokenIsAdministrator(nullptr, administrator) == 0 && administrator;
}

bool RequireAdministrator() {
    bool administrator = false;
    const DWORD error = TokenIsAdministrator(nullptr, administrator);
    if (error != 0) {
        Complain("cannot tell whether this process has administrator rights: %s; %s", ErrorText(error).c_str(),
                 kNothingChanged);
        return false;
    }
    if (!administrator) {
        Complain("changing the protection needs administrator rights (run it from an elevated prompt); %s",
                 kNothingChanged);
        return false;
    }
    return true;
}

// ---- status

// Only looks: it creates, restores, cleans and deletes nothing.
int CommandStatus(const ToolInvocation&) {
    AgentFiles files;
    if (!FindAgentFiles(files)) return kExitFailure;
    LiveConfiguration live;
    DWORD error = ReadLiveConfiguration(files, live);
    if (error != 0) {
        Complain("cannot read %s: %s", files.configuration.c_str(), ErrorText(error).c_str());
        return kExitFailure;
    }
    std::printf("Configuration: %s\n", files.configuration.c_str());
    if (live.exists) {
        // The file is there, so the uninstaller's own check only reads it.
        const int needed = g_dll.need();
        std::printf("Protection:    %s\n",
                    needed == 1 ? "on: uninstalling asks for the password" : DescribeProtection(live.protection));
        std::printf("Verifier:      %s\n", DescribeVerifier(live.protection.verifier).c_str());
        if (!live.libraryReadsIt) {
            std::printf("               rallix.dll cannot load this file as it stands, so it accepts no password\n");
        }
    } else {
        std::printf("               missing: the uninstaller restores it from the archive\n");
        std::printf("Protection:    unknown\n");
    }

    std::printf("Archive:       %ls\n", files.archive.name.c_str());
    std::wstring archiver;
    ArchiveFailure failure;
    FILETIME archiveTime = {};
    if (!PathFileExistsW(files.archive.name.c_str())) {
        std::printf("Archive state: missing\n");
    } else if ((error = FindArchiver(archiver, failure)) != 0 ||
               (error = TestArchive(archiver, files.archive.name, std::wstring(), failure)) != 0) {
        std::printf(
            "Archive state: cannot be restored: %s%s\n", ArchiveFailureText(error, failure).c_str(),
            IsAdministrator() ? "" : " (without administrator rights the archive's folder may be out of reach)");
    } else if (!live.exists) {
        std::printf("Archive state: restorable: recovery restores the configuration it holds\n");
    } else if (LastWriteOf(files.archive.resolved, archiveTime) && SameTime(archiveTime, live.lastWrite)) {
        std::printf("Archive state: up to date: written together with the live configuration\n");
    } else {
        std::printf(
            "Archive state: out of date: the live configuration was changed after the archive was written "
            "(set-password, enable or disable writes both again)\n");
    }

    const std::vector<std::wstring> leftovers = Leftovers(files);
    if (!leftovers.empty()) {
        std::printf("Leftovers:     %u of interrupted runs, never read; delete them by hand:\n",
                    static_cast<unsigned>(leftovers.size()));
        for (const std::wstring& path : leftovers) std::printf("               %ls\n", path.c_str());
    }
    std::fflush(stdout);
    return kExitDone;
}

// ---- set-password

// The verifier form and settings a command line asks for: the form whose option it gives, else the
// default form; --rounds by that form's own rule.
int ChooseVerifier(const ToolInvocation& call, const VerifierForm*& chosen, VerifierSettings& settings) {
    chosen = &DefaultVerifierForm();
    for (const VerifierForm& form : VerifierForms()) {
        if (form.option != nullptr && call.Has(form.option)) chosen = &form;
    }
    const std::wstring* rounds = call.Value(L"--rounds");
    if (rounds == nullptr) return kExitDone;
    if (chosen->readsRounds == nullptr) {
        return UsageError(call, "--rounds belongs to the %s verifier, not to the %s one", DefaultVerifierForm().name,
                          chosen->name);
    }
    const std::string text = ForMessage(*rounds);
    if (!chosen->readsRounds(text.data(), text.size(), settings.rounds)) {
        return UsageError(call, "--rounds takes %s, not '%s'", chosen->roundsRule, text.c_str());
    }
    return kExitDone;
}

// A new password, typed twice; a confirmation that differs asks for both again, up to
// kConfirmationAttempts times.
int ReadNewPassword(std::string& password) {
    std::string first;
    std::string second;
    for (int attempt = 1;; ++attempt) {
        Prompt("New password: ");
        const SecretLine readFirst = ReadSecretLine(first);
        SecretLine readSecond = SecretLine::kEndOfInput;
        if (readFirst != SecretLine::kEndOfInput) {
            Prompt("New password again: ");
            readSecond = ReadSecretLine(second);
        }
        if (readFirst == SecretLine::kNotInCodePage || readSecond == SecretLine::kNotInCodePage) {
            Forget(first);
            Forget(second);
            Complain("the new password cannot be set: %s; %s", NotInCodePageReason().c_str(), kNothingChanged);
            return kExitRefused;
        }
        if (readFirst != SecretLine::kRead || readSecond != SecretLine::kRead) {
            Forget(first);
            Complain(attempt == 1 ? "the new password was not given twice; %s" : "the two new passwords differ; %s",
                     kNothingChanged);
            return kExitRefused;
        }
        const bool same = first == second;
        Forget(second);
        if (same) break;
        Forget(first);
        if (attempt == kConfirmationAttempts) {
            Complain("the two new passwords differ (%d times); %s", kConfirmationAttempts, kNothingChanged);
            return kExitRefused;
        }
        Prompt("The two passwords differ; type the new password again.\n");
    }
    const char* problem = nullptr;
    char tooLong[96];
    if (first.empty()) {
        problem = "the new password is empty";
    } else if (first.find('\0') != std::string::npos) {
        problem = "the new password holds a NUL character";
    } else if (first.size() > LongestUninstallPassword()) {
        std::snprintf(tooLong, sizeof(tooLong), "the new password is longer than %u bytes",
                      static_cast<unsigned>(LongestUninstallPassword()));
        problem = tooLong;
    }
    if (problem != nullptr) {
        Forget(first);
        Complain("%s; %s", problem, kNothingChanged);
        return kExitRefused;
    }
    password.swap(first);
    return kExitDone;
}

int CommandSetPassword(const ToolInvocation& call) {
    const VerifierForm* form = nullptr;
    VerifierSettings settings;
    const int chosen = ChooseVerifier(call, form, settings);
    if (chosen != kExitDone) return chosen;
    AgentFiles files;
    if (!FindAgentFiles(files)) return kExitFailure;
    AgentProtection now;
    const int result = WriteConfigurationChange(
        g_dll, files, call.command->needs, LostConfiguration::kMayReplace,
        [&](const LiveConfiguration&, ConfigurationChange& change) {
            const int read = ReadNewPassword(change.newPassword);
            if (read != kExitDone) return read;
            std::string verifier;
            const NTSTATUS status = MakeVerifier(*form, change.newPassword.c_str(), settings, verifier);
            if (status != 0) {
                Complain("no %s verifier can be made of this password (status 0x%08lx); %s", form->name,
                         static_cast<unsigned long>(status), kNothingChanged);
                return kExitFailure;
            }
            change.assignments = {{kEnableKey, "1"}, {kPasswdKey, verifier}};
            change.audit = AuditEvent::kProvisionPasswordSetPbkdf2;
            return kExitDone;
        },
        now);
    if (result != kExitDone) return result;
    std::printf("The uninstall password is set (%s); protection is on.\n", DescribeVerifier(now.verifier).c_str());
    std::printf("The archive holds the same configuration: %ls\n", files.archive.name.c_str());
    std::fflush(stdout);
    return kExitDone;
}

// ---- enable, disable

// Writes Enable and nothing else, then says what protection is now.
int WriteEnable(const ToolInvocation& call, const char* enable) {
    AgentFiles files;
    if (!FindAgentFiles(files)) return kExitFailure;
    AgentProtection now;
    const int result = WriteConfigurationChange(
        g_dll, files, call.command->needs, LostConfiguration::kRefuse,
        [&](const LiveConfiguration&, ConfigurationChange& change) {
            change.assignments = {{kEnableKey, enable}};
            change.audit = enable[0] == '1' ? AuditEvent::kProvisionProtectionOn : AuditEvent::kProvisionProtectionOff;
            return kExitDone;
        },
        now);
    if (result != kExitDone) return result;
    if (velmoralib::PasswordIsNeeded(now)) {
        std::printf("Protection is on.\n");
    } else if (now.verifier.empty()) {
        std::printf(now.enable != 0 ? "Enable is 1, but protection stays off until a password is set (set-password).\n"
                                    : "Protection is off.\n");
    } else {
        std::printf("Protection is off; the password stays set, and enable turns protection on again.\n");
    }
    std::printf("The archive holds the same configuration: %ls\n", files.archive.name.c_str());
    std::fflush(stdout);
    return kExitDone;
}

int CommandEnable(const ToolInvocation& call) { return WriteEnable(call, "1"); }

int CommandDisable(const ToolInvocation& call) { return WriteEnable(call, "0"); }

// ---- the command table

constexpr unsigned kWrites = kNeedsRallixDll | kNeedsAdministrator | kNeedsCurrentPassword;

std::vector<ToolOption> SetPasswordOptions() {
    std::vector<ToolOption> options = {{L"--rounds", "N"}};
    for (const VerifierForm& form : VerifierForms()) {
        if (form.option != nullptr) options.push_back({form.option, nullptr});
    }
    return options;
}

const ToolDescription& ProvisionDescription() {
    static const ToolDescription provision = {
        "rallix-provision",
        "Reports and changes the uninstall protection of the Velmora agent on this computer.",
        {
            {L"status",
             {},
             {},
             kNeedsRallixDll,
             "reports protection, the verifier and the archive; changes nothing",
             CommandStatus},
            {L"set-password",
             SetPasswordOptions(),
             {},
             kWrites,
             "sets a new uninstall password, asked for twice",
             CommandSetPassword},
            {L"enable", {}, {}, kWrites, "turns protection on with the password that is set", CommandEnable},
            {L"disable", {}, {}, kWrites, "turns protection off; the password stays set", CommandDisable},
            {L"unlock-key new",
             {{L"--out", "FILE", true}},
             {},
             kNeedsNothing,
             "makes a fleet key into FILE; prints its UnlockKey value and fingerprint",
             CommandUnlockKeyNew},
            {L"unlock-key set",
             {},
             {"VALUE"},
             kWrites,
             "stores the fleet's public key: unlock codes signed with it are accepted",
             [](const ToolInvocation& call) { return CommandUnlockKeySet(g_dll, call); }},
            {L"unlock-key clear",
             {},
             {},
             kWrites,
             "removes the fleet's public key: no unlock code is accepted",
             [](const ToolInvocation& call) { return CommandUnlockKeyClear(g_dll, call); }},
            {L"unlock-code",
             {{L"--key", "FILE", true}, {L"--host", "NAME", true}, {L"--valid", "DURATION"}},
             {},
             kNeedsNothing,
             "prints a code that opens computer NAME until it expires",
             CommandUnlockCode},
            {L"unregister-events",
             {},
             {},
             kNeedsAdministrator,
             "removes the audit events' source rallix from the Application log",
             CommandUnregisterEvents},
            {L"help", {}, {}, kNeedsNothing, "prints this text", nullptr},
        },
        "Each change is written to the configuration and to its archive together, or to neither.\n"
        "set-password stores a " +
            std::string(DefaultVerifierForm().name) + " verifier with a fresh salt and " +
            std::to_string(kPbkdf2DefaultRounds) + " rounds (--rounds N: " + std::to_string(kPbkdf2MinRounds) +
            "\nto " + std::to_string(kPbkdf2MaxRounds) +
            "), or with --legacy the salted MD5 digest that older agents write.\n"
            "unlock-code: DURATION is minutes, hours or days (90m, 8h, 7d), 24h when left out, at most 31d.\n"
            "Passwords are read without echo from a console, else one line each from standard input.\n"
            "Exit codes: 0 done; 2 refused (a wrong current password, new passwords that are empty, too long or\n"
            "differ, a malformed UnlockKey value); 64 usage error; 65 rallix.dll or one of its exports missing;\n"
            "130 Ctrl-C at a prompt, nothing changed; 1 any other failure, with its cause on standard error.\n",
    };
    return provision;
}

int Run(int argc, wchar_t** argv) {
    ToolInvocation call;
    int exitCode = 0;
    if (!ReadCommandLine(ProvisionDescription(), argc, argv, call, exitCode)) return exitCode;
    const unsigned needs = call.command->needs;
    if ((needs & kNeedsRallixDll) != 0) {
        std::string problem;
        if (!LoadRallixExports(g_dll, problem)) {
            Complain("%s", problem.c_str());
            return kExitLoadFailure;
        }
    }
    if ((needs & kNeedsAdministrator) != 0 && !RequireAdministrator()) return kExitFailure;
    return call.command->run(call);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    StartTool("rallix-provision");
    try {
        return Run(argc, argv);
    } catch (...) {
        Complain("unexpected failure (out of memory?)");
        return kExitFailure;
    }
}
