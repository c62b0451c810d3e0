// A host of the real rallix.dll for the audit trail, driven by tests/checks/audit-trail.py under
// Wine, which reads each export's report from Wine's standard error (Wine stores no event).
//   rallix-audit-exports ARCHIVER ARCHIVES RESULTS
// reads one step a line from standard input (fields separated by tabs, texts as hexadecimal
// bytes), lays the agent's state for it or calls an export, and writes "step N" to standard error
// before each step, so that the script can tell whose reports follow. RESULTS receives one line
// per step: "answer\tN" for an export, "done" or "failed" for the state laid.
//   fresh                         the agent with the real archiver and nothing else
//   config FORM PASSWORD [KEY]    a configuration with Enable=1, Passwd of FORM (legacy, pbkdf2,
//                                 none, unusable) made of PASSWORD, and UnlockKey=KEY; then read
//   check TEXT                    VelmoraCheckPasswd
//   account KIND                  the account file: digest (of the admin password), nodigest,
//                                 missing, held (open without sharing until the next account step)
//   admin PASSWORD FOLDER         BACheckPasswd
//   restore good|damaged|none     the configuration missing, the archive as named; NeedToCheckPasswd
//   tidy                          the agent's state removed
//   quiet                         no more "step N" lines (for a standard error that must stay untouched)
//   concurrent PASSWORD           the last step: the configuration missing and its archive damaged, a
//                                 second thread calls NeedToCheckPasswd over and over, each call ending
//                                 in an error report, which Wine writes to standard error even without
//                                 +eventlog; the script keeps that full, so the report blocks. Once the
//                                 script sends a line "go" (it has seen the thread blocked writing),
//                                 this thread makes 50 VelmoraCheckPasswd(PASSWORD) and 50
//                                 BACheckPasswd calls, whose reports Wine does not write, and writes
//                                 "checks\tA", "admin\tB" (how many were accepted) and "meanwhile\tK"
//                                 (NeedToCheckPasswd calls the other thread finished during them).
#include <windows.h>
#include <shlobj.h>

#include "checks/StoredVerifier.h"
#include "commonlib/Win32/UniqueHandle.h"
#include "tests/support/AdminAccountCases.h"
#include "tests/support/AgentRegistry.h"
#include "tests/support/RallixDll.h"
#include "tests/support/RecoveryScene.h"
#include "tests/support/TestFiles.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>
#include <string>
#include <vector>

using namespace rallix_test;

namespace {

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
    std::fprintf(stderr, "rallix-audit-exports: crashed with exception 0x%08lX\n",
                 static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode));
    ExitProcess(70);
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

const VerifierForm* FormOfKind(VerifierKind kind) {
    for (const VerifierForm& form : VerifierForms()) {
        if (form.kind == kind) return &form;
    }
    return nullptr;
}

// The Passwd line of a form, "" for none.
bool PasswdLine(const std::string& form, const std::string& password, std::string& line) {
    std::string verifier;
    if (form == "none") return true;
    if (form == "unusable") {
        verifier = "$pbkdf2-sha256$not-a-verifier";
    } else {
        const VerifierForm* made =
            FormOfKind(form == "legacy" ? VerifierKind::kLegacyDigest : VerifierKind::kPbkdf2Sha256);
        VerifierSettings settings;
        settings.rounds = 1000;
        if (made == nullptr || MakeVerifier(*made, password.c_str(), settings, verifier) != 0) return false;
    }
    line = "Passwd=" + verifier + "\r\n";
    return true;
}

constexpr const char* kAccountFolder = "C:\\rallix-test\\console";
std::wstring AccountFile() { return Widen(kAccountFolder) + L"\\dc\\config\\sys_account.js"; }

class Host {
public:
    Host(std::wstring archiver, std::wstring archives)
        : archiver_(std::move(archiver)), archives_(std::move(archives)) {}

    bool Loaded() const { return dll_.IsLoaded(); }
    // Where the concurrent step writes its counts itself, before its other thread can end.
    void WriteResultsTo(FILE* results) { results_ = results; }

    // The step's line for RESULTS.
    std::string Step(const std::vector<std::string>& f) {
        const std::string& kind = f[0];
        const size_t n = f.size();
        if (kind == "fresh" && n == 1) return Done(Fresh());
        if (kind == "tidy" && n == 1) {
            held_.Reset();
            RemoveScene();
            RemoveTree(AgentTempFolder() + L"\\zu");
            return "done";
        }
        if (kind == "config" && (n == 3 || n == 4)) {
            std::string passwd;
            if (!PasswdLine(f[1], FromHex(f[2]), passwd)) return "failed";
            const std::string key = n == 4 && !f[3].empty() ? "UnlockKey=" + f[3] + "\r\n" : "";
            const std::wstring path = Widen(AgentConfigurationPath().c_str());
            SHCreateDirectoryExW(nullptr, path.substr(0, path.find_last_of(L'\\')).c_str(), nullptr);
            if (!WriteFileBytes(path, "[VelmoraAntiUninstall]\r\nEnable=1\r\n" + passwd + key)) return "failed";
            dll_.need();
            return "done";
        }
        if (kind == "check" && n == 2) return Answer(dll_.check(FromHex(f[1]).c_str()));
        if (kind == "account" && n == 2) return Done(Account(f[1]));
        if (kind == "admin" && n == 3) return Answer(dll_.admin(FromHex(f[1]).c_str(), FromHex(f[2]).c_str()));
        if (kind == "restore" && n == 2) {
            DeleteFileW(Widen(AgentConfigurationPath().c_str()).c_str());
            RemoveConfigArchiveFolders();
            if (f[1] == "good" && !PlaceConfigArchive(archives_ + L"good.7z")) return "failed";
            if (f[1] == "damaged") {
                const std::wstring damaged = archives_ + L"damaged.7z";
                if (!WriteFileBytes(damaged, "not an archive") || !PlaceConfigArchive(damaged)) return "failed";
            }
            return Answer(dll_.need());
        }
        if (kind == "concurrent" && n == 2) return Concurrently(FromHex(f[1]));
        return "unknown step";
    }

private:
    std::string Concurrently(const std::string& password) {
        DeleteFileW(Widen(AgentConfigurationPath().c_str()).c_str());
        RemoveConfigArchiveFolders();
        const std::wstring damaged = archives_ + L"damaged.7z";
        if (!WriteFileBytes(damaged, "not an archive") || !PlaceConfigArchive(damaged)) return "failed";
        std::atomic<long> completed{0};
        std::atomic<bool> stop{false};
        std::thread restorer([&] {
            while (!stop.load()) {
                dll_.need();
                completed.fetch_add(1);
            }
        });
        std::string go;
        std::getline(std::cin, go);
        const long before = completed.load();
        int checks = 0;
        int admins = 0;
        constexpr int kCalls = 50;
        for (int i = 0; i < kCalls; ++i) {
            if (dll_.check(password.c_str()) == 1) ++checks;
            if (dll_.admin(kAdminPassword, kAccountFolder) == 1) ++admins;  // no account file: allowed
        }
        const long meanwhile = completed.load() - before;
        // Written before the other thread can end: it ends only once the script reads standard error.
        const std::string result = "checks\t" + std::to_string(checks) + "\nadmin\t" + std::to_string(admins) +
                                   "\nmeanwhile\t" + std::to_string(meanwhile);
        if (results_ != nullptr) {
            std::fprintf(results_, "%s\n", result.c_str());
            std::fclose(results_);
            results_ = nullptr;
        }
        stop.store(true);
        restorer.join();
        return std::string();
    }

    static std::string Done(bool done) { return done ? "done" : "failed"; }
    static std::string Answer(int answer) { return "answer\t" + std::to_string(answer); }

    bool Fresh() {
        held_.Reset();
        RemoveScene();
        RemoveTree(AgentTempFolder() + L"\\zu");
        SHCreateDirectoryExW(nullptr, AgentTempFolder().c_str(), nullptr);
        if (!InstallAs7z(kInstallFolder, archiver_)) return false;
        AgentKey key;
        return key.WriteString(L"AppHome", kInstallFolder) == ERROR_SUCCESS;
    }

    bool Account(const std::string& kind) {
        held_.Reset();
        const std::wstring file = AccountFile();
        DeleteFileW(file.c_str());
        if (kind == "missing") return true;
        SHCreateDirectoryExW(nullptr, file.substr(0, file.find_last_of(L'\\')).c_str(), nullptr);
        const std::string digest = AccountWithPwd(std::string("\"") + kAdminDigest + "\"");
        if (!WriteFileBytes(file, kind == "nodigest" ? "{}" : digest)) return false;
        if (kind == "held") {
            held_.Reset(
                CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            return held_.IsValid();
        }
        return true;
    }

    RallixDll dll_;
    std::wstring archiver_;
    std::wstring archives_;
    velmoralib::UniqueHandle held_;
    FILE* results_ = nullptr;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetUnhandledExceptionFilter(ReportCrash);
    if (argc != 4) {
        std::fprintf(stderr, "usage: rallix-audit-exports ARCHIVER ARCHIVES RESULTS\n");
        return 64;
    }
    FILE* results = _wfopen(argv[3], L"w");
    if (results == nullptr) return 1;
    Host host(argv[1], argv[2]);
    if (!host.Loaded()) {
        std::fprintf(results, "rallix.dll or one of its exports is missing\n");
        std::fclose(results);
        return 1;
    }
    host.WriteResultsTo(results);
    std::string line;
    bool quiet = false;
    for (int step = 1; std::getline(std::cin, line); ++step) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "quiet") {
            quiet = true;
            continue;
        }
        if (!quiet) {
            std::fprintf(stderr, "step %d\n", step);
            std::fflush(stderr);
        }
        const std::vector<std::string> fields = SplitTabs(line);
        const std::string result = host.Step(fields);
        if (fields[0] == "concurrent") return 0;  // its results are written and closed
        std::fprintf(results, "%s\n", result.c_str());
        std::fflush(results);
    }
    std::fclose(results);
    return 0;
}
