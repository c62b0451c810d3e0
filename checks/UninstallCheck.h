// What the uninstall prompt accepts: the typed text checked against what the configuration holds.
// VelmoraCheckPasswd and the tools ask this, and nothing else, whether a typed text gets past.
//
// Contract: 1 accepted, 0 refused; no state, any thread, never throws. The password is checked
// first, through the stored verifier's form (StoredVerifier.h). Unlock codes, which are no stored
// form, are checked here after the password failed, against the stored unlock key, so that a code
// never outranks the password; until the DLL keeps that key the check ends with the password.
#pragma once

#include <string>

int CheckUninstallText(const char* typedText, const std::string& storedVerifier, const std::string& storedUnlockKey);
