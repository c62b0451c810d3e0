// Writes what GetComputerNameW gives, as hexadecimal UTF-16 code units, to the file named by its
// argument, so that the unlock vectors can be signed for the name the Windows tests see (under
// Wine, the Linux host name cut to its NetBIOS form). Exit 0 when written, 1 otherwise.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rallix-computer-name OUTPUT_FILE\n");
        return 1;
    }
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &length)) {
        std::fprintf(stderr, "GetComputerNameW failed: %lu\n", GetLastError());
        return 1;
    }
    FILE* out = _wfopen(argv[1], L"wb");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot write %ls\n", argv[1]);
        return 1;
    }
    for (DWORD i = 0; i < length; ++i) std::fprintf(out, "%04x", static_cast<unsigned>(name[i]));
    std::fprintf(out, "\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
