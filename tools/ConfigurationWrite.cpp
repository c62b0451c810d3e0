// Writing the agent's configuration and its archive together for rallix-provision's commands.
#include "tools/ConfigurationWrite.h"

#include <shlwapi.h>

#include "checks/StoredVerifier.h"
#include "checks/UninstallCheck.h"
#include "checks/UnlockCodeVerifier.h"
#include "commonlib/QZCommon/QZCommonHead.h"
#include "commonlib/Win32/ProtectedFolder.h"
#include "tools/AtomicFile.h"
#include "tools/CommandTable.h"
#include "tools/EventSource.h"
#include "tools/SecretInput.h"
#include "tools/ToolConsole.h"

#include <cstdio>

const char kNothingChanged[] = "nothing was changed";

namespace {

using velmoralib::AgentProtection;

int ConfirmCurrentPassword(const RallixExports& dll, const AgentFiles& files, const LiveConfiguration& live) {
    const std::string& stored = live.protection.verifier;
    if (stored.empty()) return kExitDone;
    if (ClassifyVerifier(stored) == VerifierKind::kUnusable) {
        Complain(
            "the stored Passwd is not a form rallix knows, so no password matches it; remove its line from %s "
            "by hand to start afresh; %s",
            files.configuration.c_str(), kNothingChanged);
        return kExitRefused;
    }
    Prompt("Current password: ");
    std::string current;
    const SecretLine read = ReadSecretLine(current);
    if (read == SecretLine::kNotInCodePage) {
        Complain("wrong current password: %s; %s", NotInCodePageReason().c_str(), kNothingChanged);
        return kExitRefused;
    }
    if (read != SecretLine::kRead) {
        Complain("no current password given; %s", kNothingChanged);
        return kExitRefused;
    }
    // The library checks what it reads itself. A file it refuses (and so accepts no password
    // for) is checked against its bytes with the same check, so it can be replaced.
    int accepted = 0;
    if (live.libraryReadsIt) {
        accepted = dll.check(current.c_str());
    } else {
        std::printf(
            "rallix.dll cannot load %s as it stands; the current password is checked against the "
            "verifier in its bytes.\n",
            files.configuration.c_str());
        std::fflush(stdout);
        accepted = CheckUninstallText(current.c_str(), stored, live.protection.unlockKey);
    }
    Forget(current);
    if (accepted != 1) {
        Complain("wrong current password; %s", kNothingChanged);
        return kExitRefused;
    }
    return kExitDone;
}

// The previous configuration back in place (or gone again, when there was none), with its own
// time; the text that ends a message about the failure that made it necessary.
std::string PutPreviousConfigurationBack(const AgentFiles& files, const LiveConfiguration& live) {
    const DWORD error = live.exists ? ReplaceFileContents(files.configurationWide, live.bytes, &live.lastWrite)
                                    : (DeleteFileW(files.configurationWide.c_str()) ? 0 : GetLastError());
    if (error != 0) return "and the previous configuration could not be put back: " + ErrorText(error);
    return std::string("the previous configuration is back, so ") + kNothingChanged;
}

// Writes the configuration with the change applied and the archive made from it, together:
// everything that can fail is done first where nothing reads it (the new archive built, tested
// and staged beside the old one; the new configuration staged beside the old one and read back),
// then the configuration is replaced and read by the library, then the archive. When a step
// after the first replacement fails, the previous configuration is put back, so a restore
// gives the old configuration or the new one, and the new one once the tool has said so.
bool WriteTogether(const RallixExports& dll, const AgentFiles& files, const LiveConfiguration& live,
                   const ConfigurationChange& change) {
    std::string edited;
    if (AssignIniValues(live.bytes, velmoralib::kProtectionSection, change.assignments, edited) != 0) {
        Complain("the new values cannot be written into %s; %s", files.configuration.c_str(), kNothingChanged);
        return false;
    }
    // One time for the configuration and the archive, so status can tell that they belong together.
    FILETIME stamp;
    GetSystemTimeAsFileTime(&stamp);

    const std::wstring folder = velmoralib::FolderOf(files.configurationWide);
    DWORD error = velmoralib::CreateProtectedFolders(files.dataRoot, folder, velmoralib::FolderReaders::kUsersMayRead);
    if (error != 0) {
        Complain("cannot create the folder of %s: %s; %s", files.configuration.c_str(), ErrorText(error).c_str(),
                 kNothingChanged);
        return false;
    }
    StagedFile staged;
    error = staged.Stage(files.configurationWide, edited, &stamp);
    if (error != 0) {
        Complain("cannot write beside %s: %s; %s", files.configuration.c_str(), ErrorText(error).c_str(),
                 kNothingChanged);
        return false;
    }
    // The store that the library uses reads the new file before it takes the configuration's place.
    AgentProtection written;
    if (!ProtectionOfFile(ToAnsi(staged.TemporaryPath()), written, change.assignments)) {
        Complain("%s has a form in which the new values would not read back as written; %s",
                 files.configuration.c_str(), kNothingChanged);
        return false;
    }
    ArchiveUpdate archive;
    ArchiveFailure failure;
    error = archive.Prepare(files.agentTemp, edited, stamp, failure);
    if (error != 0) {
        Complain("the archive cannot be refreshed: %s; %s", ArchiveFailureText(error, failure).c_str(),
                 kNothingChanged);
        return false;
    }

    error = staged.Commit();
    if (error != 0) {
        Complain("cannot replace %s: %s; %s", files.configuration.c_str(), ErrorText(error).c_str(), kNothingChanged);
        return false;
    }
    const int expectedNeed = velmoralib::PasswordIsNeeded(written) ? 1 : 0;
    const bool readBack =
        dll.need() == expectedNeed && (change.newPassword.empty() || dll.check(change.newPassword.c_str()) == 1);
    if (!readBack) {
        Complain(
            "the rallix.dll beside this tool does not read the new configuration as written (an older "
            "version?); %s",
            PutPreviousConfigurationBack(files, live).c_str());
        return false;
    }
    error = archive.Commit(failure);
    if (error != 0) {
        const std::string archiveBack =
            failure.putBackError == 0
                ? std::string()
                : " (the previous archive could not be put back either: " + ErrorText(failure.putBackError) + ")";
        Complain("the archive cannot be replaced: %s%s; %s", ArchiveFailureText(error, failure).c_str(),
                 archiveBack.c_str(), PutPreviousConfigurationBack(files, live).c_str());
        return false;
    }
    return true;
}

const IniAssignment* AssignmentOf(const ConfigurationChange& change, const char* key) {
    for (const IniAssignment& assignment : change.assignments) {
        if (!assignment.remove && assignment.key == key) return &assignment;
    }
    return nullptr;
}

// The form and rounds of the Passwd a change writes; kUnusable when it writes none (never reported).
StoredPasswordForm WrittenForm(const ConfigurationChange& change, uint32_t& rounds) {
    const IniAssignment* passwd = AssignmentOf(change, velmoralib::kPasswdKey);
    VerifierParameters parameters;
    switch (passwd == nullptr ? VerifierKind::kUnusable : ClassifyVerifier(passwd->value, &parameters)) {
    case VerifierKind::kLegacyDigest:
        return StoredPasswordForm::kLegacyDigest;
    case VerifierKind::kPbkdf2Sha256:
        rounds = parameters.rounds;
        return StoredPasswordForm::kPbkdf2;
    default:
        return StoredPasswordForm::kUnusable;
    }
}

std::wstring WrittenKeyFingerprint(const ConfigurationChange& change) {
    const IniAssignment* key = AssignmentOf(change, velmoralib::kUnlockKeyKey);
    UnlockPublicKey parsed;
    std::string fingerprint;
    if (key == nullptr || !ReadUnlockKeyValue(key->value, parsed) || UnlockKeyFingerprint(parsed, fingerprint) != 0) {
        return L"(unknown)";
    }
    return std::wstring(fingerprint.begin(), fingerprint.end());
}

// Once a change is in place: the source registered (so that Event Viewer finds the texts in the
// rallix.dll this tool loads), then the change's event. Neither changes the exit code; a source
// that cannot be registered is said on standard error, a failed report is not (as in the DLL).
void AuditChange(const AgentFiles& files, const ConfigurationChange& change) {
    const std::wstring folder = velmoralib::RunningProgramFolder();
    const DWORD registered = folder.empty() ? ERROR_BAD_PATHNAME : RegisterAuditEventSource(folder + L"rallix.dll");
    if (registered != 0) {
        Complain("warning: the audit events' source cannot be registered: %s; the change is made",
                 ErrorText(registered).c_str());
    }
    if (!change.audit) return;
    const std::wstring command = RunningCommandName();
    const std::wstring& path = files.configurationWide;
    uint32_t rounds = 0;
    const StoredPasswordForm form = WrittenForm(change, rounds);
    switch (*change.audit) {
    case AuditEvent::kProvisionPasswordSetLegacy:
    case AuditEvent::kProvisionPasswordSetPbkdf2:
        ReportPasswordProvisioned(command, form, rounds, path);
        break;
    case AuditEvent::kProvisionVerifierSetLegacy:
    case AuditEvent::kProvisionVerifierSetPbkdf2:
        ReportVerifierProvisioned(command, form, rounds, path);
        break;
    case AuditEvent::kProvisionProtectionOn:
    case AuditEvent::kProvisionProtectionOff:
        ReportProtectionProvisioned(command, *change.audit == AuditEvent::kProvisionProtectionOn, path);
        break;
    case AuditEvent::kProvisionUnlockKeySet:
        ReportUnlockKeyProvisioned(command, WrittenKeyFingerprint(change), path);
        break;
    case AuditEvent::kProvisionUnlockKeyCleared:
        ReportUnlockKeyCleared(command, path);
        break;
    default:
        break;  // not an event of a configuration change
    }
}

}  // namespace

int WriteConfigurationChange(const RallixExports& dll, const AgentFiles& files, unsigned needs, LostConfiguration lost,
                             const ComposeChange& compose, AgentProtection& now) {
    // As the uninstaller would, the library reads the configuration, restoring it from the
    // archive when it is missing. With neither there is nothing to read or restore.
    if (PathFileExistsW(files.configurationWide.c_str()) || PathFileExistsW(files.archive.name.c_str())) dll.need();
    LiveConfiguration live;
    const DWORD error = ReadLiveConfiguration(files, live);
    if (error != 0) {
        Complain("cannot read %s: %s; %s", files.configuration.c_str(), ErrorText(error).c_str(), kNothingChanged);
        return kExitFailure;
    }
    if (!live.exists && PathFileExistsW(files.archive.name.c_str())) {
        // The uninstaller then accepts no password, and no one can check the old one: only a new
        // password gets past this, set by an administrator.
        if (lost == LostConfiguration::kRefuse) {
            Complain(
                "%s is missing and cannot be restored from %ls, so the current password cannot be checked; "
                "set-password writes a new configuration; %s",
                files.configuration.c_str(), files.archive.name.c_str(), kNothingChanged);
            return kExitFailure;
        }
        std::printf(
            "%s is missing and cannot be restored from %ls, so the old password could not be checked; "
            "a new configuration is written.\n",
            files.configuration.c_str(), files.archive.name.c_str());
        std::fflush(stdout);
    } else if ((needs & kNeedsCurrentPassword) != 0) {
        const int result = ConfirmCurrentPassword(dll, files, live);
        if (result != kExitDone) return result;
    }

    ConfigurationChange change;
    int result = compose(live, change);
    if (result == kExitDone && !WriteTogether(dll, files, live, change)) result = kExitFailure;
    Forget(change.newPassword);
    if (result == kExitDone) AuditChange(files, change);
    if (result != kExitDone) return result;
    ProtectionOfFile(files.configuration, now);
    return kExitDone;
}
