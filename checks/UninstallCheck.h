// What the uninstall prompt accepts: the typed text checked against what the configuration holds.
// VelmoraCheckPasswd and the tools ask this, and nothing else, whether a typed text gets past.
//
// Contract: 1 accepted, 0 refused; no state, any thread, never throws. The password is checked
// first, through the stored verifier's form (StoredVerifier.h). Only when it fails, an unlock key
// is stored and the text reads as a code is the code verified (UnlockCodeVerifier.h), for this
// computer's name (GetComputerNameW under the name rule) and the system clock in UTC minutes, so
// a code never outranks the password and a wrong password that is no code costs no verification,
// nor a look at the name or the clock.
#pragma once

#include "checks/StoredVerifier.h"
#include "checks/UnlockCodeVerifier.h"

#include <cstdint>
#include <string>

// How the answer was reached, for the audit trail: one event per check. The password's form
// decides when the password matched or the text is no code (code.result kNotACode); otherwise
// the code's verdict does. Holds no part of the typed text, the verifier or the key.
struct UninstallCheckOutcome {
    VerifierKind passwordForm = VerifierKind::kEmpty;  // the stored Passwd's form
    uint32_t rounds = 0;                               // its rounds when kPbkdf2Sha256, else 0
    bool passwordAccepted = false;
    // kNotACode when the password was accepted or the text does not read as a code; then no key,
    // name or clock was looked at. expiryMinutes is E whenever the text read as a code.
    UnlockCodeVerdict code;
    // This computer's name under the name rule, which the signature is checked for; read only
    // when a key is stored and the text reads as a code ("" otherwise, and when GetComputerNameW
    // failed, which makes the verdict kCheckFailed).
    std::wstring signedComputerName;
};

// outcome, when not null, is filled in whatever the answer (also when the answer is 0 for a
// failure of its own, then with code.result kCheckFailed or the password's refusal).
int CheckUninstallText(const char* typedText, const std::string& storedVerifier, const std::string& storedUnlockKey,
                       UninstallCheckOutcome* outcome = nullptr);

// The same with this computer's name as ReadThisComputerUnlockName gave it, read ahead by a
// caller that keeps the key: the DLL reads it with the configuration, because under Wine the call
// costs a third of a verification. "" has it read here, when a code is to be verified.
int CheckUninstallText(const char* typedText, const std::string& storedVerifier, const std::string& storedUnlockKey,
                       const std::wstring& computerName, UninstallCheckOutcome* outcome = nullptr);
