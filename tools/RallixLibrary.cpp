// Loading rallix.dll beside the running program and resolving its three exports by name,
// shared by the reference host and the provisioning tool.
#include "tools/RallixLibrary.h"

#include <cstdio>

std::wstring OwnFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

bool LoadRallixExports(RallixExports& exports, std::string& problem) {
    const std::wstring dllPath = OwnFolder() + L"rallix.dll";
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
