// Loading rallix.dll beside the running program and resolving its three exports by name,
// shared by the reference host and the provisioning tool.
#include "tools/RallixLibrary.h"

#include <cstdio>

#include "commonlib/QZCommon/QZCommonHead.h"

bool LoadRallixExports(RallixExports& exports, std::string& problem) {
    const std::wstring dllPath = velmoralib::RunningProgramFolder() + L"rallix.dll";
    HMODULE module = LoadLibraryExW(dllPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        const DWORD error = GetLastError();
        char text[MAX_PATH * 3 + 64];
        std::snprintf(text, sizeof(text), "cannot load %ls (error %lu)", dllPath.c_str(), error);
        problem = text;
        return false;
    }
    exports = ResolveRallixExports(module);
    std::string missing;
    if (!exports.need) missing += " NeedToCheckPasswd";
    if (!exports.check) missing += " VelmoraCheckPasswd";
    if (!exports.admin) missing += " BACheckPasswd";
    if (missing.empty()) return true;
    problem = "rallix.dll does not export" + missing;
    return false;
}
