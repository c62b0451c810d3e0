// The three functions the agent's uninstaller calls by name. Each one is a thin layer
// over tested code and turns anything unexpected into its documented result, so that
// no C++ exception ever reaches the host.
#include <windows.h>

#include "checks/AdminAccount.h"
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

int ReadAgentConfiguration() {
    ExclusiveGuard oneAtATime(g_configurationLock);
    const std::string dataFolder = velmoralib::GetAgentDataFolder();
    const std::string configPath = velmoralib::AgentConfigurationPath(dataFolder);

    IniFile store;
    ConfigurationRead read = LoadConfiguration(store, configPath);
    if (read == ConfigurationRead::kMissing) {
        // Only a configuration that is not there is restored: extracting over one that exists
        // but cannot be read would replace whatever it holds.
        const std::wstring recoveryFolder = velmoralib::AnsiToWide(velmoralib::AgentRecoveryFolder(dataFolder));
        const std::wstring configuration = velmoralib::AnsiToWide(velmoralib::kConfigurationInTree);
        if (velmoralib::VelmoraLogTask::DepressLastConfig(recoveryFolder, kRestoreArchiverTimeLimitMs, configuration) ==
            0) {
            read = LoadConfiguration(store, configPath);
        }
        if (read == ConfigurationRead::kMissing) {
            // The archive decides, not the error: a missing 7z.exe fails as a missing archive
            // does. Without an archive the computer was never protected; with one, a restore
            // that failed keeps protection on, and the checks keep the verifier and the unlock
            // key read last.
            store.Close();
            return velmoralib::VelmoraLogTask::ConfigArchiveIsMissing() ? 0 : 1;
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

}  // namespace

extern "C" {

int __cdecl NeedToCheckPasswd() {
    try {
        return ReadAgentConfiguration();
    } catch (...) {
        // Nothing was read (out of memory, most likely): protection stays on, and the checks
        // keep the verifier and the unlock key read last.
        return 1;
    }
}

int __cdecl VelmoraCheckPasswd(const char* password) {
    if (password == nullptr || *password == '\0') return 0;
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
        return CheckUninstallText(password, stored, unlockKey, computerName);
    } catch (...) {
        return 0;
    }
}

int __cdecl BACheckPasswd(const char* password, const char* folder) {
    if (password == nullptr || *password == '\0' || folder == nullptr || *folder == '\0') return 0;
    try {
        return CheckAdminAccountFile(password, AdminAccountFilePath(folder));
    } catch (...) {
        return 1;
    }
}

}  // extern "C"

// The hosts call these through the pointer types they resolve them as.
static_assert(std::is_same_v<decltype(&NeedToCheckPasswd), NeedToCheckPasswdFn>);
static_assert(std::is_same_v<decltype(&VelmoraCheckPasswd), VelmoraCheckPasswdFn>);
static_assert(std::is_same_v<decltype(&BACheckPasswd), BACheckPasswdFn>);

// Loader-lock rules: the entry point does nothing but report success.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
