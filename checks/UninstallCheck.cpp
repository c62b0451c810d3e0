// The typed text against the stored verifier, then as an unlock code against the stored key.
#include "checks/UninstallCheck.h"

#include <utility>

namespace {

void NotePasswordForm(const std::string& storedVerifier, UninstallCheckOutcome& outcome) {
    VerifierParameters parameters;
    outcome.passwordForm = ClassifyVerifier(storedVerifier, &parameters);
    outcome.rounds = outcome.passwordForm == VerifierKind::kPbkdf2Sha256 ? parameters.rounds : 0;
}

int CheckText(const char* typedText, const std::string& storedVerifier, const std::string& storedUnlockKey,
              const std::wstring& readComputerName, UninstallCheckOutcome& outcome) {
    if (CheckUninstallPassword(typedText, storedVerifier) == 1) {
        outcome.passwordAccepted = true;
        return 1;
    }
    // The name and the clock are looked at only for a text that may open the gate as a code:
    // reading the text costs less than the name, and nothing else is done for an ordinary wrong
    // password.
    std::wstring computerName;
    uint32_t nowMinutes = 0;
    UnlockCode code;
    if (!storedUnlockKey.empty() && ReadUnlockCode(typedText, code)) {
        computerName = readComputerName;
        if (computerName.empty() && ReadThisComputerUnlockName(computerName) != 0) computerName.clear();
        nowMinutes = NowInUtcMinutes();
        outcome.signedComputerName = computerName;
    }
    return VerifyUnlockCode(storedUnlockKey, typedText, computerName, nowMinutes, &outcome.code) ? 1 : 0;
}

}  // namespace

int CheckUninstallText(const char* typedText, const std::string& storedVerifier, const std::string& storedUnlockKey,
                       UninstallCheckOutcome* outcome) {
    return CheckUninstallText(typedText, storedVerifier, storedUnlockKey, std::wstring(), outcome);
}

int CheckUninstallText(const char* typedText, const std::string& storedVerifier, const std::string& storedUnlockKey,
                       const std::wstring& computerName, UninstallCheckOutcome* outcome) {
    UninstallCheckOutcome made;
    int answer = 0;
    try {
        answer = CheckText(typedText, storedVerifier, storedUnlockKey, computerName, made);
    } catch (...) {
        made.code.result = UnlockCodeResult::kCheckFailed;
        answer = 0;
    }
    if (outcome != nullptr) {
        NotePasswordForm(storedVerifier, made);
        *outcome = std::move(made);  // moving strings allocates nothing, so this cannot throw
    }
    return answer;
}
