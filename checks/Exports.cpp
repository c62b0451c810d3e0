// The three functions the agent's uninstaller calls by name. Each one is a thin layer
// over tested code and turns anything unexpected into its documented result, so that
// no C++ exception ever reaches the host.
#include <windows.h>

#include "checks/AdminAccount.h"
#include "checks/AgentPaths.h"
#include "checks/StoredVerifier.h"
#include "commonlib/QZCommon/QZCommonHead.h"
#include "commonlib/VelmoraLogTask.h"
#include "config/IniFile.h"

#include <string>

// The digest of the last configuration read. It links NeedToCheckPasswd to
// VelmoraCheckPasswd; the host never runs those two at the same time.
std::string g_passwdDigest;

namespace {

constexpr const char* kProtectionSection = "VelmoraAntiUninstall";
constexpr DWORD kRecoveryTimeLimitMs = 5000;

int ReadAgentConfiguration() {
    const std::string dataFolder = GetAgentDataFolder();
    const std::string configPath = AgentConfigurationPath(dataFolder);

    IniFile store;
    store.Reload(configPath.c_str());
    if (!store.IsLoaded()) {
        const std::wstring recoveryFolder = velmoralib::AnsiToWide(AgentRecoveryFolder(dataFolder));
        if (velmoralib::VelmoraLogTask::DepressLastConfig(recoveryFolder, kRecoveryTimeLimitMs) != 0) {
            store.Close();
            return 0;
        }
        store.Reload(configPath.c_str());
        if (!store.IsLoaded()) {
            store.Close();
            return 0;
        }
    }
    const int enable = store.GetInt(kProtectionSection, "Enable", 0);
    // Kept whatever Enable says: a later password check still uses it.
    g_passwdDigest = store.GetString(kProtectionSection, "Passwd", nullptr, 0, nullptr);
    store.Close();
    return (!g_passwdDigest.empty() && enable != 0) ? 1 : 0;
}

}  // namespace

extern "C" {

int __cdecl NeedToCheckPasswd() {
    try {
        return ReadAgentConfiguration();
    } catch (...) {
        return 0;
    }
}

int __cdecl VelmoraCheckPasswd(const char* password) {
    if (password == nullptr || *password == '\0') return 0;
    try {
        return CheckUninstallPassword(password, g_passwdDigest);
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

// Loader-lock rules: the entry point does nothing but report success.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
