// Where the agent's configuration and its archive lie, and what protection reads from it.
#include "commonlib/AgentConfiguration.h"

#include <windows.h>
#include <shlobj.h>

#include "config/IniFile.h"

namespace velmoralib {

std::string GetAgentDataFolder() {
    char folder[MAX_PATH] = {};
    // TRUE has the shell create the folder if it is missing.
    if (!SHGetSpecialFolderPathA(nullptr, folder, CSIDL_COMMON_APPDATA, TRUE) || folder[0] == '\0') {
        return std::string();
    }
    std::string path(folder);
    // A drive root comes with its own backslash, dropped here because the suffix brings one: "D:\"
    // gives "D:\Velmora\", just as "C:\ProgramData" gives "C:\ProgramData\Velmora\".
    if (path.back() == '\\') path.pop_back();
    return path + "\\Velmora\\";
}

std::string AgentConfigurationPath(const std::string& agentDataFolder) {
    return agentDataFolder + "temp\\" + kConfigurationInTree;
}

std::string AgentRecoveryFolder(const std::string& agentDataFolder) { return agentDataFolder + "\\temp\\zu"; }

AgentProtection ReadAgentProtection(const IniFile& store) {
    AgentProtection protection;
    protection.enable = store.GetInt(kProtectionSection, kEnableKey, 0);
    protection.verifier = store.GetString(kProtectionSection, kPasswdKey, nullptr, 0, nullptr);
    protection.unlockKey = store.GetString(kProtectionSection, kUnlockKeyKey, nullptr, 0, nullptr);
    return protection;
}

// The verifier's form is not examined: Enable=1 with a malformed Passwd still asks, Enable=1 with
// an empty one does not, and Enable=-1 counts as on.
bool PasswordIsNeeded(const AgentProtection& protection) {
    return protection.enable != 0 && !protection.verifier.empty();
}

}  // namespace velmoralib
