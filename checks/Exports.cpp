// The three functions the agent's uninstaller calls by name. Each one is a thin layer
// over tested code and turns anything unexpected into its documented result, so that
// no C++ exception ever reaches the host.
#include <windows.h>

#include "checks/AdminAccount.h"
#include "checks/AuditEvents.h"
#include "checks/RallixExports.h"
#include "checks/UninstallCheck.h"
#include "checks/UnlockCodeVerifier.h"
#include "commonlib/AgentConfiguration.h"
#include "commonlib/QZCommon/QZCommonHead.h"
#include "commonlib/VelmoraLogTask.h"
#include "config/IniFile.h"

#include <string>
#include <type_traits>

// The stored verifier (legacy digest or PBKDF2 form) of the last configuration read, the
// UnlockKey value read with it ("" when it had none), and this computer's name for unlock codes,
// read only when there is a key ("" otherwise, or when it could not be read: the check then
// tries again). They link NeedToCheckPasswd to VelmoraCheckPasswd, are replaced together, and are
// read and written only under g_passwdDigestLock.
std::string g_passwdDigest;
std::string g_unlockKey;
std::wstring g_unlockComputerName;

namespace {

// Slim reader/writer locks, not recursive. SRWLOCK_INIT is a constant, so they are ready
// before any export runs and need no constructor or destructor under the loader lock.
// Order: g_configurationLock, then g_passwdDigestLock; the digest lock is held only for
// a copy or a comparison, so a password check never waits behind a recovery.
SRWLOCK g_passwdDigestLock = SRWLOCK_INIT;
// One NeedToCheckPasswd at a time: recovery moves the process's working folder while the
// archiver runs, and two runs of it at once would interleave those moves.
SRWLOCK g_configurationLock = SRWLOCK_INIT;

class ExclusiveGuard {
public:
    explicit ExclusiveGuard(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~ExclusiveGuard() { ReleaseSRWLockExclusive(&lock_); }
    ExclusiveGuard(const ExclusiveGuard&) = delete;
    ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;

private:
    SRWLOCK& lock_;
};

class SharedGuard {
public:
    explicit SharedGuard(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockShared(&lock_); }
    ~SharedGuard() { ReleaseSRWLockShared(&lock_); }
    SharedGuard(const SharedGuard&) = delete;
    SharedGuard& operator=(const SharedGuard&) = delete;

private:
    SRWLOCK& lock_;
};

// How long the archiver may run to restore a missing configuration.
constexpr DWORD kRestoreArchiverTimeLimitMs = 5000;
// How long a configuration that another handle holds is tried again before it counts as
// unreadable, and the pause between tries.
constexpr ULONGLONG kHeldFileRetryMs = 1000;
constexpr DWORD kHeldFileRetryPauseMs = 50;

enum class ConfigurationRead { kLoaded, kMissing, kUnreadable };

// What became of a missing configuration, for the one event of a NeedToCheckPasswd call.
struct RestoreOutcome {
    enum Kind { kNotTried, kRestored, kFailed, kNoArchive } kind = kNotTried;
    DWORD error = 0;  // the restore's code when kFailed
    std::string configurationPath;
};

ConfigurationRead LoadConfiguration(IniFile& store, const std::string& path) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        store.Reload(path.c_str());
        if (store.IsLoaded()) return ConfigurationRead::kLoaded;
        const int error = store.LoadError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ConfigurationRead::kMissing;
        const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
        if (!held || GetTickCount64() - start >= kHeldFileRetryMs) return ConfigurationRead::kUnreadable;
        Sleep(kHeldFileRetryPauseMs);
    }
}

int ReadAgentConfiguration(RestoreOutcome& restore) {
    ExclusiveGuard oneAtATime(g_configurationLock);
    const std::string dataFolder = velmoralib::GetAgentDataFolder();
    const std::string configPath = velmoralib::AgentConfigurationPath(dataFolder);
    restore.configurationPath = configPath;

    IniFile store;
    ConfigurationRead read = LoadConfiguration(store, configPath);
    if (read == ConfigurationRead::kMissing) {
        // Only a configuration that is not there is restored: extracting over one that exists
        // but cannot be read would replace whatever it holds.
        const std::wstring recoveryFolder = velmoralib::AnsiToWide(velmoralib::AgentRecoveryFolder(dataFolder));
        const std::wstring configuration = velmoralib::AnsiToWide(velmoralib::kConfigurationInTree);
        const DWORD restored =
            velmoralib::VelmoraLogTask::DepressLastConfig(recoveryFolder, kRestoreArchiverTimeLimitMs, configuration);
        if (restored == 0) {
            restore.kind = RestoreOutcome::kRestored;
            read = LoadConfiguration(store, configPath);
        }
        if (read == ConfigurationRead::kMissing) {
            // The archive decides, not the error: a missing 7z.exe fails as a missing archive
            // does. Without an archive the computer was never protected; with one, a restore
            // that failed keeps protection on, and the checks keep the verifier and the unlock
            // key read last.
            store.Close();
            const bool noArchive = velmoralib::VelmoraLogTask::ConfigArchiveIsMissing();
            if (restored != 0) {
                restore.kind = noArchive ? RestoreOutcome::kNoArchive : RestoreOutcome::kFailed;
                restore.error = restored;
            }
            return noArchive ? 0 : 1;
        }
    }
    if (read == ConfigurationRead::kUnreadable) {
        // A configuration that exists may enable protection: it stays on, and the password
        // checks keep the digest and the unlock key of the last one read.
        store.Close();
        return 1;
    }
    // The verifier and the key are kept whatever Enable says: a later check still uses them. A
    // configuration without UnlockKey drops the key of the one before: codes open nothing then.
    velmoralib::AgentProtection protection = velmoralib::ReadAgentProtection(store);
    store.Close();
    const int needed = velmoralib::PasswordIsNeeded(protection) ? 1 : 0;
    // The name is read here rather than for each code: the active name changes only with a
    // restart, and under Wine the call costs a third of a verification.
    std::wstring computerName;
    if (!protection.unlockKey.empty() && ReadThisComputerUnlockName(computerName) != 0) computerName.clear();
    {
        ExclusiveGuard writing(g_passwdDigestLock);
        // The old texts are freed after the lock is released.
        g_passwdDigest.swap(protection.verifier);
        g_unlockKey.swap(protection.unlockKey);
        g_unlockComputerName.swap(computerName);
    }
    return needed;
}

// The audit events, made after the answer is decided and outside every lock of the exports. The
// reports themselves never throw; building their inserts here may, and is then given up, as a
// failed report is: the answer stands either way.

void ReportRestore(const RestoreOutcome& restore) noexcept {
    if (restore.kind == RestoreOutcome::kNotTried) return;
    try {
        const std::wstring configuration = velmoralib::AnsiToWide(restore.configurationPath);
        std::wstring archive;
        if (velmoralib::LocateAppDataDir(archive) == 0) archive += velmoralib::kConfigArchiveName;
        switch (restore.kind) {
        case RestoreOutcome::kRestored:
            ReportConfigurationRestored(configuration, archive);
            break;
        case RestoreOutcome::kFailed:
            ReportConfigurationRestoreFailed(configuration, archive, restore.error);
            break;
        default:
            ReportConfigurationMissingWithoutArchive(configuration, archive);
            break;
        }
    } catch (...) {}
}

StoredPasswordForm FormOf(VerifierKind kind) {
    switch (kind) {
    case VerifierKind::kLegacyDigest:
        return StoredPasswordForm::kLegacyDigest;
    case VerifierKind::kPbkdf2Sha256:
        return StoredPasswordForm::kPbkdf2;
    case VerifierKind::kEmpty:
        return StoredPasswordForm::kNoneStored;
    default:
        return StoredPasswordForm::kUnusable;
    }
}

// One event per check: the password's, unless the text read as a code once the password failed.
void ReportUninstallCheck(const UninstallCheckOutcome& outcome) noexcept {
    const StoredPasswordForm form = FormOf(outcome.passwordForm);
    if (outcome.passwordAccepted) {
        ReportUninstallPasswordAccepted(form, outcome.rounds);
        return;
    }
    const uint32_t expiry = outcome.code.expiryMinutes;
    switch (outcome.code.result) {
    case UnlockCodeResult::kNotACode:
        ReportUninstallPasswordRefused(form, outcome.rounds);
        break;
    case UnlockCodeResult::kAccepted:
        ReportUnlockCodeAccepted(expiry);
        break;
    case UnlockCodeResult::kExpired:
        ReportUnlockCodeExpired(expiry);
        break;
    case UnlockCodeResult::kTooFarAhead:
        ReportUnlockCodeTooFarAhead(expiry);
        break;
    case UnlockCodeResult::kWrongSignature:
        try {
            ReportUnlockCodeSignatureRefused(outcome.signedComputerName);
        } catch (...) {}  // the name's copy
        break;
    case UnlockCodeResult::kNoKey:
    case UnlockCodeResult::kMalformedKey:
        ReportUnlockCodeWithoutKey();
        break;
    case UnlockCodeResult::kCheckFailed:
        ReportUnlockCodeUnchecked();
        break;
    }
}

void ReportAdminCheck(AdminCheckOutcome outcome, const char* folder, const std::string& accountFile) noexcept {
    try {
        const std::string named =
            outcome == AdminCheckOutcome::kEmptyArgument ? std::string(folder != nullptr ? folder : "") : accountFile;
        ReportAdminPasswordCheck(outcome, velmoralib::AnsiToWide(named));
    } catch (...) {}
}

}  // namespace

extern "C" {

int __cdecl NeedToCheckPasswd() {
    RestoreOutcome restore;
    int needed = 1;
    try {
        needed = ReadAgentConfiguration(restore);
    } catch (...) {
        // Nothing was read (out of memory, most likely): protection stays on, and the checks
        // keep the verifier and the unlock key read last.
        needed = 1;
    }
    ReportRestore(restore);
    return needed;
}

int __cdecl VelmoraCheckPasswd(const char* password) {
    UninstallCheckOutcome outcome;
    int answer = 0;
    try {
        std::string stored;
        std::string unlockKey;
        std::wstring computerName;
        {
            // Copies, taken together so that all come from one configuration, and so that a
            // slow PBKDF2 check or a code's verification never holds up a configuration read.
            SharedGuard reading(g_passwdDigestLock);
            stored = g_passwdDigest;
            unlockKey = g_unlockKey;
            computerName = g_unlockComputerName;
        }
        if (password == nullptr || *password == '\0') {
            // Nothing typed is refused unchecked, and reported against what is stored.
            VerifierParameters parameters;
            outcome.passwordForm = ClassifyVerifier(stored, &parameters);
            if (outcome.passwordForm == VerifierKind::kPbkdf2Sha256) outcome.rounds = parameters.rounds;
        } else {
            answer = CheckUninstallText(password, stored, unlockKey, computerName, &outcome);
        }
    } catch (...) {
        return 0;  // nothing was checked (out of memory): no event either
    }
    ReportUninstallCheck(outcome);
    return answer;
}

int __cdecl BACheckPasswd(const char* password, const char* folder) {
    AdminCheckOutcome outcome = AdminCheckOutcome::kEmptyArgument;
    std::string accountFile;
    int answer = 0;
    if (password != nullptr && *password != '\0' && folder != nullptr && *folder != '\0') {
        try {
            accountFile = AdminAccountFilePath(folder);
            answer = CheckAdminAccountFile(password, accountFile, &outcome);
        } catch (...) {
            return 1;  // the path could not be made (out of memory): nothing was checked, no event
        }
    }
    ReportAdminCheck(outcome, folder, accountFile);
    return answer;
}

}  // extern "C"

// The hosts call these through the pointer types they resolve them as.
static_assert(std::is_same_v<decltype(&NeedToCheckPasswd), NeedToCheckPasswdFn>);
static_assert(std::is_same_v<decltype(&VelmoraCheckPasswd), VelmoraCheckPasswdFn>);
static_assert(std::is_same_v<decltype(&BACheckPasswd), BACheckPasswdFn>);

// Loader-lock rules: the entry point does nothing but report success.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
