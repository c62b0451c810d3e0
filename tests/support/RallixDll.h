// Loads the built rallix.dll the way the agent's uninstaller does (by name, exports
// resolved with GetProcAddress), and finds the folders where its exports look.
#pragma once

#include <windows.h>

#include <string>

#include "checks/RallixExports.h"
#include "commonlib/Win32/UniqueHandle.h"

namespace rallix_test {

// The exports are need, check and admin; all three are null when the library is missing.
// The library is freed when the object ends.
class RallixDll : public RallixExports {
public:
    RallixDll();
    RallixDll(const RallixDll&) = delete;
    RallixDll& operator=(const RallixDll&) = delete;

    bool IsLoaded() const { return module_.IsValid() && IsComplete(); }

private:
    velmoralib::UniqueModule module_;
};

// The machine-wide application-data folder, asked for with the same call the library uses.
std::string CommonAppDataFolder();

// Where NeedToCheckPasswd reads the agent configuration.
std::string AgentConfigurationPath();

// Recovery extracts into the folder part of ...\Velmora\\temp\zu, that is ...\Velmora\temp.
std::wstring AgentTempFolder();

}  // namespace rallix_test
