// The typed text against the stored verifier, and the place of unlock codes after it.
#include "checks/UninstallCheck.h"

#include "checks/StoredVerifier.h"

int CheckUninstallText(const char* typedText, const std::string& storedVerifier,
                       [[maybe_unused]] const std::string& storedUnlockKey) {
    if (CheckUninstallPassword(typedText, storedVerifier) == 1) {
        return 1;
    }
    // An unlock code goes here, once the key is kept beside the verifier:
    // VerifyUnlockCode(storedUnlockKey, typedText, ...) (UnlockCodeVerifier.h).
    return 0;
}
