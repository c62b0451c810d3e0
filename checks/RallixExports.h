// The signatures of rallix.dll's three exports and their resolution by name, as the agent's
// uninstaller calls them: shared by the library, which checks its definitions against them,
// and by every program that loads it (the reference host, the provisioning tool, the tests).
//
// Contract: resolving never loads or frees the library; an export that the module does not
// have stays null.
#pragma once

#include <windows.h>

using NeedToCheckPasswdFn = int(__cdecl*)();
using VelmoraCheckPasswdFn = int(__cdecl*)(const char* password);
using BACheckPasswdFn = int(__cdecl*)(const char* password, const char* folder);

struct RallixExports {
    NeedToCheckPasswdFn need = nullptr;
    VelmoraCheckPasswdFn check = nullptr;
    BACheckPasswdFn admin = nullptr;

    bool IsComplete() const { return need != nullptr && check != nullptr && admin != nullptr; }
};

// FARPROC names no real signature; going through a generic function pointer says so.
template <typename Function>
Function ResolveExport(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

inline RallixExports ResolveRallixExports(HMODULE module) {
    RallixExports exports;
    exports.need = ResolveExport<NeedToCheckPasswdFn>(module, "NeedToCheckPasswd");
    exports.check = ResolveExport<VelmoraCheckPasswdFn>(module, "VelmoraCheckPasswd");
    exports.admin = ResolveExport<BACheckPasswdFn>(module, "BACheckPasswd");
    return exports;
}
