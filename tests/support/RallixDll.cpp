// The built rallix.dll beside the test program, and the agent's folders it reads.
#include "tests/support/RallixDll.h"

#include <shlobj.h>

#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"

namespace rallix_test {

// The full path makes Windows load the library from the test program's folder and not search for
// the name elsewhere.
RallixDll::RallixDll() : module_(LoadLibraryW((TestExecutableFolder() + L"rallix.dll").c_str())) {
    if (!module_.IsValid()) return;
    // Assigns only the inherited export pointers; module_ keeps the library loaded, which these
    // pointers depend on.
    static_cast<RallixExports&>(*this) = ResolveRallixExports(module_.Get());
}

std::string CommonAppDataFolder() {
    char path[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathA(nullptr, path, CSIDL_COMMON_APPDATA, TRUE)) return std::string();
    std::string folder(path);
    // Callers append "\\Velmora", so a trailing backslash would be doubled.
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    return folder;
}

std::string AgentConfigurationPath() {
    return CommonAppDataFolder() + "\\Velmora\\temp\\zu\\etc\\config\\fw\\svelmora.conf";
}

std::wstring AgentTempFolder() { return Widen(CommonAppDataFolder().c_str()) + L"\\Velmora\\temp"; }

}  // namespace rallix_test
