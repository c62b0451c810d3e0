// The real rallix.dll beside the benchmark program and the agent configuration it reads, put in
// place for one benchmark's run, so that the exports are timed as the uninstaller calls them.
//
// Contract: header only, one thread. A configuration written here is the whole file; the one in
// place before is put back when the object ends, or removed when there was none.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "checks/RallixExports.h"
#include "commonlib/QZCommon/QZCommonHead.h"
#include "commonlib/Win32/UniqueHandle.h"
#include "tools/AtomicFile.h"

namespace rallix_bench {

inline std::wstring AgentConfigurationPath() {
    wchar_t folder[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_APPDATA, TRUE)) return std::wstring();
    return std::wstring(folder) + L"\\Velmora\\temp\\zu\\etc\\config\\fw\\svelmora.conf";
}

class BenchmarkConfiguration {
public:
    explicit BenchmarkConfiguration(const std::string& text) : path_(AgentConfigurationPath()) {
        hadOne_ = ReadWholeFile(path_, previous_) == 0;
        SHCreateDirectoryExW(nullptr, path_.substr(0, path_.find_last_of(L'\\')).c_str(), nullptr);
        written_ = Replace(text);
    }
    ~BenchmarkConfiguration() {
        if (hadOne_) {
            ReplaceFileContents(path_, previous_);
        } else {
            DeleteFileW(path_.c_str());
        }
    }
    BenchmarkConfiguration(const BenchmarkConfiguration&) = delete;
    BenchmarkConfiguration& operator=(const BenchmarkConfiguration&) = delete;

    bool Replace(const std::string& text) { return ReplaceFileContents(path_, text) == 0; }
    bool IsWritten() const { return written_; }

private:
    std::wstring path_;
    std::string previous_;
    bool hadOne_ = false;
    bool written_ = false;
};

// rallix.dll from the program's folder; the exports are null when it or one of them is missing.
class BenchmarkLibrary {
public:
    BenchmarkLibrary() : module_(LoadLibraryW((velmoralib::RunningProgramFolder() + L"rallix.dll").c_str())) {
        if (module_.IsValid()) exports_ = ResolveRallixExports(module_.Get());
    }
    bool IsLoaded() const { return module_.IsValid() && exports_.IsComplete(); }
    const RallixExports& Exports() const { return exports_; }

private:
    velmoralib::UniqueModule module_;
    RallixExports exports_;
};

}  // namespace rallix_bench
