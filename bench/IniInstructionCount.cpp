// Runs whole loads (Reload and Close) of the 1 MiB benchmark file inside one function so that
// callgrind can count the instructions of one load: scripts/count-ini-instructions.sh.
//
//   IniInstructionCount FOLDER COUNT   writes FOLDER/ini_1m_lf.ini and prints its size, loads it
//                                      once uncounted, then COUNT times inside CountedLoads
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/IniBenchText.h"
#include "config/IniFile.h"

int LoadOnce(const char* path) {
    IniFile store;
    const int result = store.Reload(path);
    store.Close();
    return result;
}

// callgrind counts only inside this function (--toggle-collect=CountedLoads).
extern "C" __attribute__((noinline)) int CountedLoads(const char* path, int count) {
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        failures += LoadOnce(path) != 0 ? 1 : 0;
    }
    return failures;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: IniInstructionCount FOLDER COUNT\n");
        return 2;
    }
    const std::string text = inibench::MakeText(1024 * 1024).lf;
    const std::string path = std::string(argv[1]) + "/ini_1m_lf.ini";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("%zu\n", text.size());
    if (LoadOnce(path.c_str()) != 0 || CountedLoads(path.c_str(), std::atoi(argv[2])) != 0) {
        std::fprintf(stderr, "the store did not load %s\n", path.c_str());
        return 1;
    }
    return 0;
}
