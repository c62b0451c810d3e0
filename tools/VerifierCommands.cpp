// hash and set-verifier, and the new-password prompts set-password shares with hash.
#include "tools/VerifierCommands.h"

#include "commonlib/AgentConfiguration.h"
#include "config/IniGrammar.h"
#include "tools/AgentFiles.h"
#include "tools/ConfigurationWrite.h"
#include "tools/SecretInput.h"
#include "tools/ToolConsole.h"

#include <cstdio>

namespace {

// Counts pairs of prompts, not lines: three pairs that differ are six typed lines before
// ReadNewPassword refuses.
constexpr int kConfirmationAttempts = 3;

// Why line is not a verifier the DLL accepts; null when it is one.
const char* VerifierLineFault(const std::string& line) {
    // Must stay first, because front() and back() below are undefined on an empty string.
    if (line.empty()) return "no verifier was given";
    // The INI store drops one blank after '=' and the line end, so a blank at either end would
    // never read back as written; a value that lost it is another value.
    if (IsIniBlank(line.front()) || IsIniBlank(line.back())) return "the verifier line starts or ends with blanks";
    // Recognising a form and parsing it are separate steps: a form can claim a line that is still
    // malformed, and each case has its own message.
    const VerifierForm* form = FindVerifierForm(line);
    if (form == nullptr) return "the line is not a verifier of a form rallix knows";
    VerifierParameters parameters;
    if (!form->parses(line, parameters)) return "the line is a malformed verifier";
    return nullptr;
}

}  // namespace

int ChooseVerifier(const ToolInvocation& call, const VerifierForm*& chosen, VerifierSettings& settings) {
    // Set before any return, so the caller's pointer is never left null, even after a usage error.
    // It points at a table entry, so the table has to outlive this call.
    chosen = &DefaultVerifierForm();
    for (const VerifierForm& form : VerifierForms()) {
        // A form without an option cannot be asked for by name. If a command line gives the
        // switches of two forms, the one later in the table wins, whatever order they were typed
        // in.
        if (form.option != nullptr && call.Has(form.option)) chosen = &form;
    }
    const std::wstring* rounds = call.Value(L"--rounds");
    // Without --rounds, settings keeps what the caller's initialisation put there.
    if (rounds == nullptr) return kExitDone;
    // A null readsRounds marks a form that has no rounds. It is tested before the call below, so
    // --rounds with such a form is a usage error whatever N is.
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

int ReadNewPassword(std::string& password) {
    std::string first;
    std::string second;
    for (int attempt = 1;; ++attempt) {
        Prompt("New password: ");
        const SecretLine readFirst = ReadSecretLine(first);
        // Starts as end of input, so when the first line is missing the second prompt is skipped
        // and the pair is treated as incomplete below.
        SecretLine readSecond = SecretLine::kEndOfInput;
        // A first line the code page cannot hold still gets its second prompt, so both lines of
        // the pair are consumed before the refusal.
        if (readFirst != SecretLine::kEndOfInput) {
            Prompt("New password again: ");
            readSecond = ReadSecretLine(second);
        }
        // Tested before the general check below, which would otherwise report such a line as a
        // password not given twice. It ends the command without another attempt.
        if (readFirst == SecretLine::kNotInCodePage || readSecond == SecretLine::kNotInCodePage) {
            Forget(first);
            Forget(second);
            Complain("the new password cannot be set: %s; %s", NotInCodePageReason().c_str(), kNothingChanged);
            return kExitRefused;
        }
        // End of input also ends the loop at once. With the input lines a and b and nothing more,
        // attempt 1 finds a mismatch and attempt 2 meets the end, so the message says that the
        // passwords differ.
        if (readFirst != SecretLine::kRead || readSecond != SecretLine::kRead) {
            Forget(first);
            Complain(attempt == 1 ? "the new password was not given twice; %s" : "the two new passwords differ; %s",
                     kNothingChanged);
            return kExitRefused;
        }
        // The result is kept so that the second copy can be wiped before the branches. The first
        // copy survives only a match.
        const bool same = first == second;
        Forget(second);
        if (same) break;
        Forget(first);
        // Stands before the retry prompt: mismatches 1 and 2 ask again, and mismatch 3 refuses
        // without inviting a fourth try.
        if (attempt == kConfirmationAttempts) {
            Complain("the two new passwords differ (%d times); %s", kConfirmationAttempts, kNothingChanged);
            return kExitRefused;
        }
        Prompt("The two passwords differ; type the new password again.\n");
    }
    const char* problem = nullptr;
    // Declared outside the branches because problem may point into it until Complain has run. The
    // longest text is 32 characters, 10 digits and 6 more characters, 49 bytes with the
    // terminator.
    char tooLong[96];
    if (first.empty()) {
        problem = "the new password is empty";
    } else if (first.find('\0') != std::string::npos) {
        // The password is handed on through c_str(), which would end at the NUL: ab, NUL, cd would
        // be stored as ab.
        problem = "the new password holds a NUL character";
    } else if (first.size() > LongestUninstallPassword()) {
        // The limit is in bytes of the code page text, so a password of multibyte characters
        // reaches it with fewer characters.
        std::snprintf(tooLong, sizeof(tooLong), "the new password is longer than %u bytes",
                      static_cast<unsigned>(LongestUninstallPassword()));
        problem = tooLong;
    }
    if (problem != nullptr) {
        Forget(first);
        Complain("%s; %s", problem, kNothingChanged);
        return kExitRefused;
    }
    // The only place that touches the caller's string, so a refusal leaves it as it was.
    password.swap(first);
    return kExitDone;
}

std::vector<ToolOption> VerifierOptions() {
    std::vector<ToolOption> options = {{L"--rounds", "N"}};
    for (const VerifierForm& form : VerifierForms()) {
        if (form.option != nullptr) options.push_back({form.option, nullptr});
    }
    return options;
}

int CommandHash(const ToolInvocation& call) {
    const VerifierForm* form = nullptr;
    VerifierSettings settings;
    // Options are settled before the prompt, so a usage error comes before anyone types a
    // password.
    const int chosen = ChooseVerifier(call, form, settings);
    if (chosen != kExitDone) return chosen;
    std::string password;
    const int read = ReadNewPassword(password);
    if (read != kExitDone) return read;
    std::string verifier;
    const NTSTATUS status = MakeVerifier(*form, password.c_str(), settings, verifier);
    // Wiped before status is looked at, so the failure path is covered too.
    Forget(password);
    if (status != 0) {
        Complain("no %s verifier can be made of this password (status 0x%08lx)", form->name,
                 static_cast<unsigned long>(status));
        return kExitFailure;
    }
    Say((verifier + "\n").c_str());
    Forget(verifier);
    return kExitDone;
}

int CommandSetVerifier(const ToolInvocation& call, const RallixExports& dll) {
    AgentFiles files;
    if (!FindAgentFiles(files)) return kExitFailure;
    velmoralib::AgentProtection now;
    // This change brings both Enable and Passwd, so it does not depend on what a lost
    // configuration held. WriteEnable brings Enable alone and passes kRefuse instead.
    const int result = WriteConfigurationChange(
        dll, files, call.command->needs, LostConfiguration::kMayReplace,
        [&](const LiveConfiguration&, ConfigurationChange& change) {
            Prompt("Verifier of the new password: ");
            std::string line;
            const SecretLine read = ReadSecretLine(line);
            if (read == SecretLine::kNotInCodePage) {
                Complain("the verifier line cannot be read: %s; %s", NotInCodePageReason().c_str(), kNothingChanged);
                return kExitRefused;
            }
            // VerifierLineFault sees only a line that was really read; end of input gets the same
            // words as an empty line.
            const char* fault = read == SecretLine::kRead ? VerifierLineFault(line) : "no verifier was given";
            if (fault != nullptr) {
                Forget(line);
                Complain("%s (hash prints one); %s", fault, kNothingChanged);
                return kExitRefused;
            }
            // No password comes with it, so the DLL cannot be asked to accept one: the store
            // reads the staged file back and must find this exact value.
            change.assignments = {{velmoralib::kEnableKey, "1"}, {velmoralib::kPasswdKey, line}};
            change.audit = AuditEvent::kProvisionVerifierSetPbkdf2;  // the form is read from the line
            Forget(line);
            return kExitDone;
        },
        now);
    if (result != kExitDone) return result;
    std::printf("The verifier is set (%s); protection is on.\n", DescribeVerifier(now.verifier).c_str());
    std::printf("The archive holds the same configuration: %ls\n", files.archive.name.c_str());
    std::fflush(stdout);
    return kExitDone;
}
