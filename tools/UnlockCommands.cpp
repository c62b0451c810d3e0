// The unlock-code commands of rallix-provision.
#include "tools/UnlockCommands.h"

#include <windows.h>

#include "checks/SecretBytes.h"
#include "checks/UnlockCodeVerifier.h"
#include "commonlib/AgentConfiguration.h"
#include "tools/AgentFiles.h"
#include "tools/AtomicFile.h"
#include "tools/ConfigurationWrite.h"
#include "tools/ToolConsole.h"
#include "tools/UnlockKeys.h"

#include <cstdio>
#include <string>

namespace {

using velmoralib::AgentProtection;
using velmoralib::kUnlockKeyKey;

// The fingerprint, or why there is none, for a message.
std::string FingerprintOf(const UnlockPublicKey& key) {
    std::string fingerprint;
    const NTSTATUS status = UnlockKeyFingerprint(key, fingerprint);
    // A failure becomes text instead of an error: both callers ask for the fingerprint after the
    // key file or the configuration has been written, so there is nothing left to call off.
    if (status != 0) {
        char text[48];
        std::snprintf(text, sizeof(text), "(no fingerprint: status 0x%08lx)", static_cast<unsigned long>(status));
        return text;
    }
    return fingerprint;
}

// "2026-12-26 20:15 UTC" for minutes since 1970-01-01 00:00 UTC.
std::string UtcText(uint32_t minutes) {
    // A FILETIME counts 100-nanosecond ticks from 1601, so a second is 10,000,000 ticks. Minute 1
    // gives 116444736000000000 + 600000000 ticks, shown as "1970-01-01 00:01 UTC".
    constexpr unsigned long long kFileTimeOf1970 = 116444736000000000ull;
    constexpr unsigned long long kFileTimePerMinute = 60ull * 10000000ull;
    // The 64-bit constant widens the product, so even the largest 32-bit minute count cannot
    // overflow.
    const unsigned long long ticks = kFileTimeOf1970 + minutes * kFileTimePerMinute;
    // The low half comes first in a FILETIME; the first cast drops the upper 32 bits on purpose.
    const FILETIME time = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc = {};
    if (!FileTimeToSystemTime(&time, &utc)) return std::to_string(minutes) + " minutes after 1970 UTC";
    char text[32];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u UTC", utc.wYear, utc.wMonth, utc.wDay, utc.wHour,
                  utc.wMinute);
    return text;
}

// The name codes for this computer must be made for, as a sentence's end.
std::string ThisComputersName() {
    std::wstring name;
    const DWORD error = ReadThisComputerUnlockName(name);
    // An unreadable name only changes the wording: the command has already stored the key by the
    // time it asks.
    return error == 0 ? ForMessage(name) : "(unknown: " + ErrorText(error) + ")";
}

// Reads a fleet key file; says why not on standard error.
bool ReadFleetKeyFile(const std::wstring& path, FleetPrivateKey& key) {
    std::string pem;
    const DWORD error = ReadWholeFile(path, pem);
    if (error != 0) {
        Complain("cannot read the key file %s: %s", ForMessage(path).c_str(), ErrorText(error).c_str());
        return false;
    }
    const FleetKeyFileResult result = ReadFleetKeyPem(pem, key);
    // The PEM text holds the private key too, so it is wiped before the result is looked at, and a
    // refused file leaves no copy in this buffer. For an empty file &pem[0] is the terminator and
    // the length is 0.
    SecureWipe(&pem[0], pem.size());
    if (result != FleetKeyFileResult::kRead) {
        Complain("the key file %s %s", ForMessage(path).c_str(), DescribeFleetKeyFileResult(result));
        return false;
    }
    return true;
}

// Writes the UnlockKey assignment (a value, or its removal) as every writing command writes;
// archive: the archive's name, for the closing line.
int WriteUnlockKey(const RallixExports& dll, const ToolInvocation& call, const IniAssignment& assignment,
                   AgentProtection& now, std::wstring& archive) {
    AgentFiles files;
    if (!FindAgentFiles(files)) return kExitFailure;
    const int result = WriteConfigurationChange(
        dll, files, call.command->needs, LostConfiguration::kRefuse,
        [&](const LiveConfiguration&, ConfigurationChange& change) {
            // One assignment is the whole change, whatever the live configuration holds, which is
            // why that parameter has no name. The audit event follows from the assignment's remove
            // flag, so set and clear cannot log each other's event.
            change.assignments = {assignment};
            change.audit =
                assignment.remove ? AuditEvent::kProvisionUnlockKeyCleared : AuditEvent::kProvisionUnlockKeySet;
            return kExitDone;
        },
        now);
    // Filled on success alone; callers must check the result before they print the name.
    if (result == kExitDone) archive = files.archive.name;
    return result;
}

void SayTheArchiveHoldsIt(const std::wstring& archive) {
    std::printf("The archive holds the same configuration: %ls\n", archive.c_str());
    // This also pushes out the lines that set and clear printed before it, since neither flushes
    // standard output itself.
    std::fflush(stdout);
}

}  // namespace

int CommandUnlockKeyNew(const ToolInvocation& call) {
    // Dereferenced without a null test, so the command table has to make --out mandatory.
    const std::wstring& path = *call.Value(L"--out");
    FleetPrivateKey key;
    const NTSTATUS status = MakeFleetKey(key);
    if (status != 0) {
        Complain("no key pair can be made (status 0x%08lx)", static_cast<unsigned long>(status));
        return kExitFailure;
    }
    const DWORD error = WriteNewFleetKeyFile(path, key);
    // Wiped before the error is examined, so none of the returns below can leave the scalar on the
    // stack. The public half stays intact for the output.
    SecureWipe(key.scalar, sizeof(key.scalar));
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        Complain(
            "%s exists: a fleet key is never replaced (its codes would stop opening anything); choose "
            "another name",
            ForMessage(path).c_str());
        return kExitFailure;
    }
    if (error != 0) {
        Complain("cannot write the key file %s: %s", ForMessage(path).c_str(), ErrorText(error).c_str());
        return kExitFailure;
    }
    std::printf("%s\n%s\n", FormatUnlockKeyValue(key.publicKey).c_str(), FingerprintOf(key.publicKey).c_str());
    std::fflush(stdout);
    return kExitDone;
}

int CommandUnlockKeySet(const RallixExports& dll, const ToolInvocation& call) {
    const std::string value = ForMessage(call.operands[0]);
    UnlockPublicKey key;
    // Runs before WriteUnlockKey, so a bad value changes nothing. The text checked here is the
    // same text that is stored, and the parsed key serves the fingerprint below.
    if (ClassifyUnlockKey(value, &key) != UnlockKeyState::kUsable) {
        Complain(
            "'%s' is not an UnlockKey value: it must be the 124-character base64 of a P-256 public key, as "
            "unlock-key new prints it (or openssl pkey -pubout -outform DER | base64 -w0); %s",
            value.c_str(), kNothingChanged);
        return kExitRefused;
    }
    AgentProtection now;
    std::wstring archive;
    const int result = WriteUnlockKey(dll, call, {kUnlockKeyKey, value}, now, archive);
    if (result != kExitDone) return result;
    // The key may be stored while no password is needed yet; the state that the write left in now
    // decides whether the line adds that protection must still be turned on.
    std::printf("UnlockKey is set (fingerprint %s): unlock codes signed with its fleet key are accepted%s.\n",
                FingerprintOf(key).c_str(),
                velmoralib::PasswordIsNeeded(now) ? "" : " once protection is on (set-password)");
    std::printf("Codes for this computer are made for: %s\n", ThisComputersName().c_str());
    SayTheArchiveHoldsIt(archive);
    return kExitDone;
}

int CommandUnlockKeyClear(const RallixExports& dll, const ToolInvocation& call) {
    AgentProtection now;
    std::wstring archive;
    // Takes the same path as set, with a removal in place of a value. Nothing here looks at
    // whether a key was stored, so the closing lines are the same either way.
    const int result = WriteUnlockKey(dll, call, IniRemoval(kUnlockKeyKey), now, archive);
    if (result != kExitDone) return result;
    std::printf("UnlockKey is removed: no unlock code is accepted; the password works as before.\n");
    SayTheArchiveHoldsIt(archive);
    return kExitDone;
}

int CommandUnlockCode(const ToolInvocation& call) {
    const std::wstring& host = *call.Value(L"--host");
    std::string signedName;
    std::wstring shownName;
    // The name and the duration are checked before the key file is opened, so a usage error never
    // brings the private key into memory. signedName goes into the signature, shownName only into
    // the output.
    if (!PrepareUnlockHostName(host, signedName, shownName)) {
        return UsageError(call,
                          "--host takes the computer's name as rallix-host check shows it (at most %u characters), "
                          "not '%s'",
                          static_cast<unsigned>(MAX_COMPUTERNAME_LENGTH), ForMessage(host).c_str());
    }
    // Stays at 24 hours when --valid is absent (a null pointer below).
    uint32_t minutes = kDefaultUnlockValidityMinutes;
    const std::wstring* valid = call.Value(L"--valid");
    if (valid != nullptr && !ParseUnlockValidity(*valid, minutes)) {
        return UsageError(call, "--valid takes minutes, hours or days (90m, 8h, 7d), at most 31 days, not '%s'",
                          ForMessage(*valid).c_str());
    }
    FleetPrivateKey key;
    if (!ReadFleetKeyFile(*call.Value(L"--key"), key)) return kExitFailure;
    // The validity runs from the moment of signing, not from first use: with 8h, minutes is 480
    // and the code expires 480 minutes from now. The same expiry is signed and printed.
    const uint32_t expiry = NowInUtcMinutes() + minutes;
    UnlockCode code;
    const NTSTATUS status = SignUnlockCode(key, signedName, expiry, code);
    // The scalar is needed for this one signature, so it is wiped before the status can lead to a
    // return.
    SecureWipe(key.scalar, sizeof(key.scalar));
    if (status != 0) {
        // 0xC000A000 is what SignUnlockCode returns when the new signature fails against the
        // file's own public key, so only that status gets the explanation.
        Complain(
            "no code can be signed with this key (status 0x%08lx%s)", static_cast<unsigned long>(status),
            status == static_cast<NTSTATUS>(0xC000A000L) ? ": its public key does not belong to its private key" : "");
        return kExitFailure;
    }
    // The code stands alone on the first line, so a script can take it without parsing the second.
    std::printf("%s\n", FormatUnlockCode(code).c_str());
    std::printf("for %s until %s\n", ForMessage(shownName).c_str(), UtcText(expiry).c_str());
    std::fflush(stdout);
    return kExitDone;
}
