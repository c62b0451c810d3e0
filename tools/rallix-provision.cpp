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
#include "tools/StatusCommand.h"
#include "tools/ToolConsole.h"
#include "tools/UnlockCommands.h"
#include "tools/VerifierCommands.h"

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using velmoralib::AgentProtection;
using velmoralib::kEnableKey;
using velmoralib::kPasswdKey;

// Loaded once a command that needs it runs.
RallixExports g_dll;

// Gives false both when the rights are missing and when they cannot be determined, so an unclear
// answer blocks the command just like a plain no. The two cases differ only in the message, and
// Run turns either into kExitFailure.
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

// ---- set-password

int CommandSetPassword(const ToolInvocation& call) {
    const VerifierForm* form = nullptr;
    VerifierSettings settings;
    // Comes before the file search and the prompts, so a bad --rounds is reported as a usage error
    // whatever state the computer is in.
    const int chosen = ChooseVerifier(call, form, settings);
    if (chosen != kExitDone) return chosen;
    AgentFiles files;
    if (!FindAgentFiles(files)) return kExitFailure;
    AgentProtection now;
    // The lambda supplies the content of the change and its exit code stands for success or
    // refusal: anything but kExitDone means that there is nothing to write. kMayReplace fits
    // because Enable and Passwd both come from this command, so no old value has to be carried
    // over.
    const int result = WriteConfigurationChange(
        g_dll, files, call.command->needs, LostConfiguration::kMayReplace,
        [&](const LiveConfiguration&, ConfigurationChange& change) {
            // Read straight into the change, so the plain password travels with the verifier made
            // from it and the DLL can be asked to accept it. CommandSetVerifier has no password to
            // give and leaves this field alone.
            const int read = ReadNewPassword(change.newPassword);
            if (read != kExitDone) return read;
            std::string verifier;
            const NTSTATUS status = MakeVerifier(*form, change.newPassword.c_str(), settings, verifier);
            // Exits as a failure, not as a refusal: the password has already passed the rules of
            // ReadNewPassword, and it is the making of the verifier that went wrong. This happens
            // before any assignment is filled in.
            if (status != 0) {
                Complain("no %s verifier can be made of this password (status 0x%08lx); %s", form->name,
                         static_cast<unsigned long>(status), kNothingChanged);
                return kExitFailure;
            }
            // Both keys go into one change. Setting a password on a computer where protection was
            // turned off therefore also turns it on, with no separate enable.
            change.assignments = {{kEnableKey, "1"}, {kPasswdKey, verifier}};
            // The event does not depend on the chosen form, so a --legacy password is recorded
            // under the same one.
            change.audit = AuditEvent::kProvisionPasswordSetPbkdf2;
            return kExitDone;
        },
        now);
    if (result != kExitDone) return result;
    // Describes the verifier from now, the state handed back by the write, and not the local one,
    // which went out of scope with the lambda.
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
    // Only Enable is supplied, so the password has to come from the existing configuration. With
    // that lost, a write would leave an Enable value without its Passwd, hence kRefuse.
    const int result = WriteConfigurationChange(
        g_dll, files, call.command->needs, LostConfiguration::kRefuse,
        [&](const LiveConfiguration&, ConfigurationChange& change) {
            change.assignments = {{kEnableKey, enable}};
            // Only the first character is looked at: 1 records protection on, anything else
            // records it off. enable must therefore be a non-empty string; the two callers pass
            // "1" and "0".
            change.audit = enable[0] == '1' ? AuditEvent::kProvisionProtectionOn : AuditEvent::kProvisionProtectionOff;
            return kExitDone;
        },
        now);
    if (result != kExitDone) return result;
    // The report follows the resulting state and not the command that was typed, because writing
    // Enable=1 alone does not mean that a password is asked for.
    if (velmoralib::PasswordIsNeeded(now)) {
        std::printf("Protection is on.\n");
    } else if (now.verifier.empty()) {
        // An empty verifier splits into two cases. After enable with no password stored,
        // now.enable is 1 and the text points to set-password; after disable it is 0 and the plain
        // text is enough.
        std::printf(now.enable != 0 ? "Enable is 1, but protection stays off until a password is set (set-password).\n"
                                    : "Protection is off.\n");
    } else {
        // Reached when a verifier is stored but no password is needed, as after disable on a
        // computer with a password: Enable is now 0 and Passwd was not part of the change.
        std::printf("Protection is off; the password stays set, and enable turns protection on again.\n");
    }
    std::printf("The archive holds the same configuration: %ls\n", files.archive.name.c_str());
    std::fflush(stdout);
    return kExitDone;
}

// Does not require a stored password. Without one the write still goes through and exits with
// kExitDone, and the message says that protection stays off.
int CommandEnable(const ToolInvocation& call) { return WriteEnable(call, "1"); }

int CommandDisable(const ToolInvocation& call) { return WriteEnable(call, "0"); }

// ---- the command table

constexpr unsigned kWrites = kNeedsRallixDll | kNeedsAdministrator | kNeedsCurrentPassword;

const ToolDescription& ProvisionDescription() {
    // Built on the first call, inside wmain's try block, so a failed allocation while the table or
    // its text is put together is still reported. The rows that need the DLL wrap their command in
    // a lambda without captures; it reads g_dll when it runs, after Run has loaded it. The limits
    // and the default form in the text come from the constants and the verifier table, so a change
    // there reaches the help by itself.
    static const ToolDescription provision = {
        "rallix-provision",
        "Reports and changes the uninstall protection of the Velmora agent on this computer.",
        {
            {L"status",
             {{L"--json", nullptr}},
             {},
             kNeedsRallixDll,
             "reports protection, the verifier, the archive and what is odd; changes nothing",
             [](const ToolInvocation& call) { return CommandStatus(call, g_dll); }},
            {L"set-password",
             VerifierOptions(),
             {},
             kWrites,
             "sets a new uninstall password, asked for twice",
             CommandSetPassword},
            {L"hash",
             VerifierOptions(),
             {},
             kNeedsNothing,
             "prints the stored form of a new password, asked for twice; changes nothing",
             CommandHash},
            {L"set-verifier",
             {},
             {},
             kWrites,
             "sets the uninstall password from a line that hash printed",
             [](const ToolInvocation& call) { return CommandSetVerifier(call, g_dll); }},
            {L"enable", {}, {}, kWrites, "turns protection on with the password that is set", CommandEnable},
            {L"disable", {}, {}, kWrites, "turns protection off; a password that is set stays set", CommandDisable},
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
            "hash takes the same options and prints that verifier; set-verifier stores a line hash printed.\n"
            "Passwords and verifier lines are read without echo from a console, else one line each from\n"
            "standard input. status --json prints one JSON object.\n"
            "Exit codes: 0 done; 2 refused (a wrong current password, new passwords that are empty, too long or\n"
            "differ, a verifier line of no form rallix.dll accepts, a malformed UnlockKey value); 64 usage error;\n"
            "65 rallix.dll or one of its exports missing; 130 Ctrl-C at a prompt, nothing changed; 1 any other\n"
            "failure, with its cause on standard error. status: 0 protection on and the archive current,\n"
            "3 protection off, 4 protection on but the archive missing, out of date or not restorable, 1 the\n"
            "state cannot be read.\n",
    };
    return provision;
}

int Run(int argc, wchar_t** argv) {
    ToolInvocation call;
    int exitCode = 0;
    // help has no handler in the table, so ReadCommandLine has to answer it and return false; the
    // call at the end of Run makes no null check.
    if (!ReadCommandLine(ProvisionDescription(), argc, argv, call, exitCode)) return exitCode;
    const unsigned needs = call.command->needs;
    // Comes before the rights check, so a user without administrator rights and with rallix.dll
    // missing is told about the DLL and gets exit code 65.
    if ((needs & kNeedsRallixDll) != 0) {
        std::string problem;
        if (!LoadRallixExports(g_dll, problem)) {
            Complain("%s", problem.c_str());
            return kExitLoadFailure;
        }
    }
    // Independent of the DLL step, because unregister-events needs rights but no DLL. Stopping
    // here keeps a user without rights from typing passwords for nothing. The third flag in
    // kWrites, the current password, is not handled here: set-password, set-verifier, enable and
    // disable hand their needs on to WriteConfigurationChange.
    if ((needs & kNeedsAdministrator) != 0 && !RequireAdministrator()) return kExitFailure;
    // The handler's value becomes the exit code unchanged, which lets status use its own codes 3
    // and 4.
    return call.command->run(call);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    StartTool("rallix-provision");
    try {
        return Run(argc, argv);
    } catch (...) {
        // Unlike the refusals above, this message does not say that nothing changed, because an
        // exception can come from any point of a command, a write included.
        Complain("unexpected failure (out of memory?)");
        return kExitFailure;
    }
}
