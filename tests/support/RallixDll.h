// Loads the built rallix.dll the way the agent's uninstaller does (by name, exports
// resolved with GetProcAddress), and finds the folders where its exports look.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "support/TestPaths.h"

namespace rallix_test {

using NeedToCheckPasswdFn = int(__cdecl*)();
using VelmoraCheckPasswdFn = int(__cdecl*)(const char* password);
using BACheckPasswdFn = int(__cdecl*)(const char* password, const char* folder);

// FARPROC names no real signature; going through a generic function pointer says so.
template <typename Function>
Function ResolveExport(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class RallixDll {
public:
    RallixDll() {
        module_ = LoadLibraryW((TestExecutableFolder() + L"rallix.dll").c_str());
        if (module_ == nullptr) return;
        need = ResolveExport<NeedToCheckPasswdFn>(module_, "NeedToCheckPasswd");
        check = ResolveExport<VelmoraCheckPasswdFn>(module_, "VelmoraCheckPasswd");
        admin = ResolveExport<BACheckPasswdFn>(module_, "BACheckPasswd");
    }
    ~RallixDll() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    RallixDll(const RallixDll&) = delete;
    RallixDll& operator=(const RallixDll&) = delete;

    bool IsLoaded() const { return module_ != nullptr && need && check && admin; }

    NeedToCheckPasswdFn need = nullptr;
    VelmoraCheckPasswdFn check = nullptr;
    BACheckPasswdFn admin = nullptr;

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
