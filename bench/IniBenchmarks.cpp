// INI store costs under Wine: a whole load (Reload and Close) of 1 KiB, 1 MiB and 32 MiB files,
// lookups that hit and miss at each size, and NeedToCheckPasswd in-process. Each sits beside
// the bound it is judged against: the runtime's text-mode fgets over the same file, the
// system's GetPrivateProfileStringA on a file it has not cached, and the folder lookup with one
// fopen/fgets/fclose of the agent configuration. Run with the other benchmarks: make bench.
#include <benchmark/benchmark.h>

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/IniBenchText.h"
#include "commonlib/AgentConfiguration.h"
#include "commonlib/QZCommon/QZCommonHead.h"
#include "config/IniFile.h"

namespace {

// More names for one file than the system's profile cache holds, so every call parses.
const int kProfileLinks = 16;

bool WriteBytes(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// The generated files of one size in a folder of the process's own, removed at exit.
struct SizeFiles {
    inibench::Text text;
    std::string lf;
    std::string crlf;
    std::vector<std::string> lfLinks;  // other names of the LF file
};

class Files {
public:
    static Files& Get() {
        static Files files;
        return files;
    }

    // Null when the files could not be written.
    const SizeFiles* ForSize(size_t size) {
        auto found = sizes_.find(size);
        if (found != sizes_.end()) return found->second.get();
        auto files = std::make_unique<SizeFiles>();
        files->text = inibench::MakeText(size);
        const std::string stem = folder_ + "ini_" + std::to_string(size);
        files->lf = stem + "_lf.ini";
        files->crlf = stem + "_crlf.ini";
        if (folder_.empty() || !WriteBytes(files->lf, files->text.lf) || !WriteBytes(files->crlf, files->text.crlf)) {
            return nullptr;
        }
        for (int i = 0; i < kProfileLinks; ++i) {
            const std::string link = stem + "_lf." + std::to_string(i) + ".ini";
            if (!CreateHardLinkA(link.c_str(), files->lf.c_str(), nullptr)) return nullptr;
            files->lfLinks.push_back(link);
        }
        return (sizes_[size] = std::move(files)).get();
    }

    ~Files() {
        for (const auto& entry : sizes_) {
            DeleteFileA(entry.second->lf.c_str());
            DeleteFileA(entry.second->crlf.c_str());
            for (const std::string& link : entry.second->lfLinks) DeleteFileA(link.c_str());
        }
        if (!folder_.empty()) RemoveDirectoryA(folder_.c_str());
    }

private:
    Files() {
        char temp[MAX_PATH];
        const DWORD length = GetTempPathA(MAX_PATH, temp);
        if (length == 0 || length >= MAX_PATH) return;
        const std::string folder =
            std::string(temp) + "rallix-ini-bench-" + std::to_string(GetCurrentProcessId()) + "\\";
        if (CreateDirectoryA(folder.c_str(), nullptr)) folder_ = folder;
    }

    std::string folder_;
    std::map<size_t, std::unique_ptr<SizeFiles>> sizes_;
};

const SizeFiles* FilesOrSkip(benchmark::State& state) {
    const SizeFiles* files = Files::Get().ForSize(static_cast<size_t>(state.range(0)));
    if (files == nullptr) state.SkipWithError("cannot write the test files below the temporary folder");
    return files;
}

void ReportBytes(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// range(1): 0 for LF, 1 for CR LF line ends.
void IniParse(benchmark::State& state) {
    const SizeFiles* files = FilesOrSkip(state);
    if (files == nullptr) return;
    const std::string& path = state.range(1) ? files->crlf : files->lf;
    for (auto _ : state) {
        IniFile store;  // a fresh store: an unchanged file would not be parsed again
        if (store.Reload(path.c_str()) != 0) {
            state.SkipWithError("the store did not load its file");
            return;
        }
        store.Close();
    }
    ReportBytes(state, state.range(1) ? files->text.crlf.size() : files->text.lf.size());
}
BENCHMARK(IniParse)->ArgsProduct({{1024, 1024 * 1024, 32 * 1024 * 1024}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The read the store must match: the runtime's text mode, lines into a 64 KiB buffer.
void IniParseFgetsFloor(benchmark::State& state) {
    const SizeFiles* files = FilesOrSkip(state);
    if (files == nullptr) return;
    static char line[65536];
    for (auto _ : state) {
        FILE* file = std::fopen(files->lf.c_str(), "r");
        if (file == nullptr) {
            state.SkipWithError("cannot open the test file");
            return;
        }
        unsigned lines = 0;
        while (std::fgets(line, sizeof(line) - 1, file) != nullptr) ++lines;
        std::fclose(file);
        benchmark::DoNotOptimize(lines);
    }
    ReportBytes(state, files->text.lf.size());
}
BENCHMARK(IniParseFgetsFloor)->Arg(1024)->Arg(1024 * 1024)->Arg(32 * 1024 * 1024)->Unit(benchmark::kMicrosecond);

// The system's own reader on a file it has to parse: one key, from one name of the file after another.
void IniParseProfileCold(benchmark::State& state) {
    const SizeFiles* files = FilesOrSkip(state);
    if (files == nullptr) return;
    const inibench::Lookup& probe = files->text.hits[files->text.hits.size() / 2];
    char value[512];
    GetPrivateProfileStringA(probe.section.c_str(), probe.key.c_str(), "", value, sizeof(value), files->lf.c_str());
    if (probe.value != value) {
        state.SkipWithError("GetPrivateProfileStringA gives another value than the file holds");
        return;
    }
    size_t next = 0;
    for (auto _ : state) {
        const DWORD length = GetPrivateProfileStringA(probe.section.c_str(), probe.key.c_str(), "", value,
                                                      sizeof(value), files->lfLinks[next].c_str());
        benchmark::DoNotOptimize(length);
        next = (next + 1) % files->lfLinks.size();
    }
    ReportBytes(state, files->text.lf.size());
}
BENCHMARK(IniParseProfileCold)->Arg(1024)->Arg(1024 * 1024)->Arg(32 * 1024 * 1024)->Unit(benchmark::kMicrosecond);

// A loaded store per size, kept for the lookups; checked against the expected answers first.
const IniFile* LoadedStore(benchmark::State& state, const SizeFiles& files) {
    static std::map<size_t, std::unique_ptr<IniFile>> stores;
    std::unique_ptr<IniFile>& store = stores[static_cast<size_t>(state.range(0))];
    if (!store) {
        store = std::make_unique<IniFile>();
        bool right = store->Reload(files.lf.c_str()) == 0;
        for (const inibench::Lookup& hit : files.text.hits) {
            right = right && hit.value == store->GetString(hit.section.c_str(), hit.key.c_str(), nullptr, 0, nullptr);
        }
        for (const inibench::Lookup& miss : files.text.misses) {
            right = right && store->FindKey(store->FindSection(miss.section.c_str()), miss.key.c_str()) == nullptr;
        }
        if (!right) store.reset(new IniFile);  // empty: the benchmark reports it below
    }
    if (!store->IsLoaded()) {
        state.SkipWithError("the store gives other answers than the file holds");
        return nullptr;
    }
    return store.get();
}

// GetString without a copy buffer, as the password check calls it, cycling through the lookups.
void Lookups(benchmark::State& state, bool hits) {
    const SizeFiles* files = FilesOrSkip(state);
    if (files == nullptr) return;
    const IniFile* store = LoadedStore(state, *files);
    if (store == nullptr) return;
    const std::vector<inibench::Lookup>& lookups = hits ? files->text.hits : files->text.misses;
    size_t next = 0;
    for (auto _ : state) {
        const inibench::Lookup& lookup = lookups[next];
        benchmark::DoNotOptimize(store->GetString(lookup.section.c_str(), lookup.key.c_str(), nullptr, 0, nullptr));
        if (++next == lookups.size()) next = 0;
    }
}

void IniLookupHit(benchmark::State& state) { Lookups(state, true); }
void IniLookupMiss(benchmark::State& state) { Lookups(state, false); }
BENCHMARK(IniLookupHit)->Arg(1024)->Arg(1024 * 1024)->Arg(32 * 1024 * 1024);
BENCHMARK(IniLookupMiss)->Arg(1024)->Arg(1024 * 1024)->Arg(32 * 1024 * 1024);

// The agent configuration with protection on, written where the export reads it; a file that
// was there before is put back at exit.
class AgentConfiguration {
public:
    static const AgentConfiguration& Get() {
        static AgentConfiguration configuration;
        return configuration;
    }
    bool ready() const { return ready_; }

    ~AgentConfiguration() {
        if (!ready_) return;
        if (hadFile_) {
            WriteBytes(path_, previous_);
        } else {
            DeleteFileA(path_.c_str());
        }
    }

private:
    AgentConfiguration() {
        const std::string folder = velmoralib::GetAgentDataFolder();
        if (folder.empty()) return;
        path_ = velmoralib::AgentConfigurationPath(folder);
        if (FILE* file = std::fopen(path_.c_str(), "rb")) {
            char chunk[4096];
            size_t got = 0;
            while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) previous_.append(chunk, got);
            std::fclose(file);
            hadFile_ = true;
        }
        const std::string parent = path_.substr(0, path_.rfind('\\'));
        SHCreateDirectoryExA(nullptr, parent.c_str(), nullptr);
        ready_ = WriteBytes(path_, "[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=5f4dcc3b5aa765d61d8327deb882cf99\r\n");
    }

    std::string path_;
    std::string previous_;
    bool hadFile_ = false;
    bool ready_ = false;
};

using NeedToCheckPasswdFunction = int(__cdecl*)();

NeedToCheckPasswdFunction LoadNeedToCheckPasswd() {
    const std::wstring folder = velmoralib::RunningProgramFolder();
    if (folder.empty()) return nullptr;
    // Loaded once for the whole run, as the uninstaller keeps it.
    static HMODULE library = LoadLibraryW((folder + L"rallix.dll").c_str());
    if (library == nullptr) return nullptr;
    return reinterpret_cast<NeedToCheckPasswdFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "NeedToCheckPasswd")));
}

void NeedToCheckPasswd(benchmark::State& state) {
    const NeedToCheckPasswdFunction need = LoadNeedToCheckPasswd();
    if (need == nullptr || !AgentConfiguration::Get().ready() || need() != 1) {
        state.SkipWithError("no rallix.dll beside the benchmark, or it does not read the configuration written");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(need());
}
BENCHMARK(NeedToCheckPasswd)->Unit(benchmark::kMicrosecond);

// What any reader of the configuration pays: the folder lookup, then one open, read and close.
void NeedToCheckPasswdFloor(benchmark::State& state) {
    if (!AgentConfiguration::Get().ready()) {
        state.SkipWithError("cannot write the agent configuration");
        return;
    }
    char line[65536];
    for (auto _ : state) {
        FILE* file = std::fopen(velmoralib::AgentConfigurationPath(velmoralib::GetAgentDataFolder()).c_str(), "r");
        if (file == nullptr) {
            state.SkipWithError("cannot open the agent configuration");
            return;
        }
        while (std::fgets(line, sizeof(line) - 1, file) != nullptr) benchmark::DoNotOptimize(line[0]);
        std::fclose(file);
    }
}
BENCHMARK(NeedToCheckPasswdFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
