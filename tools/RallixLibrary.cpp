// Loading rallix.dll beside the running program and resolving its three exports by name,
// shared by the reference host and the provisioning tool.
#include "tools/RallixLibrary.h"

#include <cstdio>

#include "commonlib/QZCommon/QZCommonHead.h"
#include "tools/ToolConsole.h"

// The path is made absolute from the running program's folder, and the module loaded from it goes
// to ResolveRallixExports. A failed load leaves exports as the caller passed it, while a missing
// export is reported after exports has been filled with what could be resolved.
bool LoadRallixExports(RallixExports& exports, std::string& problem) {
    const std::wstring folder = velmoralib::RunningProgramFolder();
    const std::wstring dllPath = folder + L"rallix.dll";
    // With an absolute path, this flag makes Windows look for the library's own dependencies in
    // the library's folder first.
    HMODULE module = LoadLibraryExW(dllPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        const DWORD error = GetLastError();
        const bool missing =
            error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        std::string text = "cannot load " + ForMessage(dllPath) + " (" + ErrorText(error) + "); ";
        text += missing ? "rallix.dll must be installed beside this tool, in " + ForMessage(folder)
                        : "the rallix.dll beside this tool must be the 32-bit one of this release";
        problem = text;
        return false;
    }
    exports = ResolveRallixExports(module);
    // Each name brings its own leading blank, so the sentence below needs no separator.
    std::string missing;
    if (!exports.need) missing += " NeedToCheckPasswd";
    if (!exports.check) missing += " VelmoraCheckPasswd";
    if (!exports.admin) missing += " BACheckPasswd";
    if (missing.empty()) return true;
    problem = "rallix.dll does not export" + missing;
    return false;
}
