// Makes a fleet key with the tool's CNG code, writes its key file and signs codes with it for a
// few names and lengths of time, so that check-unlock-tool-codes.py can verify them with Python's
// cryptography and openssl. Writes into the folder named by its argument:
//   fleet.pem        the key file, as unlock-key new writes it
//   tool-codes.tsv   name signed (UTF-8 as hex), E, the code as printed, the UnlockKey value
// Exit 0 when all is written, 1 otherwise, with the cause on standard error.
#include <windows.h>

#include "checks/UnlockCodeVerifier.h"
#include "tools/UnlockKeys.h"

#include <cstdio>
#include <string>

namespace {

int Fail(const char* what, unsigned long code) {
    std::fprintf(stderr, "rallix-unlock-tool-codes: %s failed: 0x%lx\n", what, code);
    return 1;
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rallix-unlock-tool-codes FOLDER\n");
        return 1;
    }
    const std::wstring folder = argv[1];
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring keyPath = folder + L"\\fleet.pem";
    DeleteFileW(keyPath.c_str());

    FleetPrivateKey key;
    NTSTATUS status = MakeFleetKey(key);
    if (status != 0) return Fail("MakeFleetKey", static_cast<unsigned long>(status));
    const DWORD error = WriteNewFleetKeyFile(keyPath, key);
    if (error != 0) return Fail("WriteNewFleetKeyFile", error);

    const std::string unlockKey = FormatUnlockKeyValue(key.publicKey);
    std::string table;
    for (const wchar_t* host : {L"helpdesk-pc7", L"VM", L"b\u00fcr\u00f6-7\u00df"}) {
        for (const wchar_t* validity : {L"1m", L"24h", L"31d"}) {
            std::string signedName;
            std::wstring shown;
            uint32_t minutes = 0;
            if (!PrepareUnlockHostName(host, signedName, shown) || !ParseUnlockValidity(validity, minutes)) {
                return Fail("an argument", 0);
            }
            const uint32_t expiry = NowInUtcMinutes() + minutes;
            UnlockCode code;
            status = SignUnlockCode(key, signedName, expiry, code);
            if (status != 0) return Fail("SignUnlockCode", static_cast<unsigned long>(status));
            table += Hex(signedName) + "\t" + std::to_string(expiry) + "\t" + FormatUnlockCode(code) + "\t" +
                     unlockKey + "\n";
        }
    }
    FILE* out = _wfopen((folder + L"\\tool-codes.tsv").c_str(), L"wb");
    if (out == nullptr) return Fail("writing tool-codes.tsv", GetLastError());
    const bool written = std::fwrite(table.data(), 1, table.size(), out) == table.size();
    return std::fclose(out) == 0 && written ? 0 : Fail("writing tool-codes.tsv", 0);
}
