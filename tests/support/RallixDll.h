// Loads the built rallix.dll the way the agent's uninstaller does (by name, exports
// resolved with GetProcAddress), and finds the folders where its exports look.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "checks/RallixExports.h"
#include "support/TestPaths.h"

namespace rallix_test {

// The exports are need, check and admin; all three are null when the library is missing.
class RallixDll : public RallixExports {
public:
    RallixDll() {
        module_ = LoadLibraryW((TestExecutableFolder() + L"rallix.dll").c_str());
        if (module_ == nullptr) return;
        static_cast<RallixExports&>(*this) = ResolveRallixExports(module_);
    }
    ~RallixDll() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    RallixDll(const RallixDll&) = delete;
    RallixDll& operator=(const RallixDll&) = delete;

    bool IsLoaded() const { return module_ != nullptr && IsComplete(); }

private:
    HMODULE module_ = nullptr;
};

// The machine-wide application-data folder, asked for with the same call the library uses.
inline std::string CommonAppDataFolder() {
    char path[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathA(nullptr, path, CSIDL_COMMON_APPDATA, TRUE)) return std::string();
    std::string folder(path);
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    return folder;
}

// Where NeedToCheckPasswd reads the agent configuration.
inline std::string AgentConfigurationPath() {
    return CommonAppDataFolder() + "\\Velmora\\temp\\zu\\etc\\config\\fw\\svelmora.conf";
}

}  // namespace rallix_test
