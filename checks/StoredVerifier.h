// The forms a stored uninstall-password verifier can take, as one table: for each form how a
// stored value is recognised, parsed, checked against a typed password and written. The DLL's
// check and the tools go through it; PBKDF2-HMAC-SHA256 runs on the system's CNG.
//
// Contract: no state, any thread, never throws. Passwords are bytes taken exactly as given. Every
// password has the legacy digest's limits: null, empty or longer than LongestUninstallPassword()
// bytes matches nothing and makes no verifier. The forms' recognisers are disjoint, so a stored
// value is of one form at most; a value of a form that does not parse, or of no form, accepts no
// password. The CNG functions and the writers return an NTSTATUS (0 for success) and leave their
// out-parameters untouched on failure. No SHA-256 or HMAC of our own: the system's provider does
// all of it. A new form is one row of the table (StoredVerifier.cpp) and its functions.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include "checks/VerifierFormat.h"
#include "commonlib/Win32/UniqueHandle.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A CNG algorithm provider, owned as the library owns its handles.
struct AlgorithmProviderTraits {
    using Value = BCRYPT_ALG_HANDLE;
    static Value Empty() { return nullptr; }
    static bool IsValid(Value value) { return value != nullptr; }
    static void Close(Value value) { BCryptCloseAlgorithmProvider(value, 0); }
};
using UniqueAlgorithmProvider = velmoralib::UniqueResource<AlgorithmProviderTraits>;

enum class VerifierKind {
    kEmpty,         // no password set
    kLegacyDigest,  // the salted MD5 digest
    kPbkdf2Sha256,  // a well-formed PBKDF2 verifier
    kUnusable,      // of no form, or of a form but malformed: it accepts no password
};

// What a writer is given; a form without rounds ignores them.
struct VerifierSettings {
    uint32_t rounds = kPbkdf2DefaultRounds;
};

// What a parser reads from a well-formed value for a reader: its rounds, 0 for a form without.
struct VerifierParameters {
    uint32_t rounds = 0;
};

// One row of the table.
struct VerifierForm {
    VerifierKind kind;
    const char* name;       // in messages: "legacy salted MD5", "pbkdf2-sha256"
    const wchar_t* option;  // the tools' option that writes this form; null for the default form
    // The tools' --rounds for this form (text, length): true with rounds set when text is rounds
    // as the form writes them; null for a form without rounds. roundsRule says what it takes.
    bool (*readsRounds)(const char* text, size_t length, uint32_t& rounds);
    const char* roundsRule;
    // Recogniser: the stored value is of this form, well formed or not.
    bool (*recognises)(const std::string& stored);
    // Parser: a value of this form is well formed; parameters filled in.
    bool (*parses)(const std::string& stored, VerifierParameters& parameters);
    // Checker: 1 when the password (its length bytes, within the limits) matches stored, else 0.
    int (*checks)(const char* password, size_t length, const std::string& stored);
    // Writer: a new stored value of the password (its length bytes, within the limits).
    NTSTATUS (*writes)(const char* password, size_t length, const VerifierSettings& settings, std::string& verifier);
};

// Every form, the default form first.
struct VerifierFormList {
    const VerifierForm* first;
    size_t count;
    const VerifierForm* begin() const { return first; }
    const VerifierForm* end() const { return first + count; }
};
VerifierFormList VerifierForms();

// The form that writes new verifiers unless a tool's option picks another.
const VerifierForm& DefaultVerifierForm();

// The form stored is of; null for "" and for a value of no form.
const VerifierForm* FindVerifierForm(const std::string& stored);

// kEmpty for "", the form's kind for a well-formed value of it, kUnusable otherwise; parameters
// (when not null) are filled for a well-formed value.
VerifierKind ClassifyVerifier(const std::string& stored, VerifierParameters* parameters = nullptr);

// The longest password whose salted message still fits the legacy digest.
size_t LongestUninstallPassword();

// 1 when password matches stored through the form stored is of, else 0. The comparison takes the
// same time wherever a difference lies.
int CheckUninstallPassword(const char* password, const std::string& stored);

// A new verifier of password in form. STATUS_INVALID_PARAMETER for a password outside the limits
// or settings the form refuses.
NTSTATUS MakeVerifier(const VerifierForm& form, const char* password, const VerifierSettings& settings,
                      std::string& verifier);

// key = PBKDF2-HMAC-SHA256(password, salt, rounds), keyLength bytes. STATUS_INVALID_PARAMETER for
// a null pointer, a password longer than LongestUninstallPassword(), more than
// kPbkdf2MaxSaltBytes of salt or more than kPbkdf2ChecksumBytes of key.
NTSTATUS DerivePbkdf2Sha256(const char* password, size_t passwordLength, const unsigned char* salt, size_t saltLength,
                            uint32_t rounds, unsigned char* key, size_t keyLength);

// A new PBKDF2 verifier of password with rounds and a fresh kPbkdf2DefaultSaltBytes salt from
// the system's random generator: the PBKDF2 row's writer. STATUS_INVALID_PARAMETER for a password
// outside the limits or rounds outside kPbkdf2MinRounds to kPbkdf2MaxRounds.
NTSTATUS MakePbkdf2Verifier(const char* password, uint32_t rounds, std::string& verifier);
