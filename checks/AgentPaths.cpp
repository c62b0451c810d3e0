/*
 * Builds the agent's paths as plain strings; only the application-data folder comes from the
 * system, and nothing here checks that the resulting files exist.
 */
#include "checks/AgentPaths.h"

#include <windows.h>
#include <shlobj.h>

std::string GetAgentDataFolder() {
    char folder[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathA(nullptr, folder, CSIDL_COMMON_APPDATA, TRUE) || folder[0] == '\0') {
        return std::string();
    }
    std::string path(folder);
    // A drive root arrives as "D:\"; dropping its backslash gives "D:\Velmora\" without a doubled
    // separator.
    if (path.back() == '\\') path.pop_back();
    return path + "\\Velmora\\";
}

std::string AgentConfigurationInRecoveryTree() { return "zu\\etc\\config\\fw\\svelmora.conf"; }

std::string AgentConfigurationPath(const std::string& agentDataFolder) {
    return agentDataFolder + "temp\\" + AgentConfigurationInRecoveryTree();
}

std::string AgentRecoveryFolder(const std::string& agentDataFolder) {
    // The data folder ends in a backslash already; the doubled separator reads as one.
    return agentDataFolder + "\\temp\\zu";
}
