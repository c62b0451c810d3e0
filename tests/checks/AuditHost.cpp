// A host for the audit reports, driven by tests/checks/audit-trail.py under Wine, which reads
// the reports from Wine's standard error (Wine stores no event).
//   rallix-audit-host events RESULTS      reads one report a line from standard input, fields
//                                         separated by tabs, in UTF-8, and makes it
//   rallix-audit-host concurrent RESULTS  keeps one thread inside error reports while another
//                                         thread makes information reports
// RESULTS receives what the script compares with (its own output goes to a file, never to the
// console, which Wine's helpers may hold): the process id and the account as GetUserNameExW
// names it, then for events one line per report: its result code and whether the thread's last
// error survived it; for concurrent the counts described at RunConcurrently.
#define SECURITY_WIN32
#include <windows.h>
#include <security.h>

#include "checks/AuditEvents.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
    std::fprintf(stderr, "rallix-audit-host: crashed with exception 0x%08lX\n",
                 static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode));
    ExitProcess(70);
}

std::wstring FromUtf8(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0], length, nullptr, nullptr);
    return narrow;
}

std::vector<std::wstring> SplitTabs(const std::string& line) {
    std::vector<std::wstring> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(FromUtf8(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

uint32_t Number(const std::wstring& text) { return static_cast<uint32_t>(wcstoul(text.c_str(), nullptr, 0)); }

StoredPasswordForm FormNamed(const std::wstring& name) {
    if (name == L"legacy") return StoredPasswordForm::kLegacyDigest;
    if (name == L"pbkdf2") return StoredPasswordForm::kPbkdf2;
    if (name == L"none") return StoredPasswordForm::kNoneStored;
    return StoredPasswordForm::kUnusable;
}

AdminCheckOutcome OutcomeNamed(const std::wstring& name) {
    if (name == L"matched") return AdminCheckOutcome::kMatched;
    if (name == L"nothing") return AdminCheckOutcome::kNothingToCheck;
    if (name == L"mismatch") return AdminCheckOutcome::kMismatch;
    if (name == L"unreadable") return AdminCheckOutcome::kUnreadable;
    return AdminCheckOutcome::kEmptyArgument;
}

// The report a line names; ERROR_BAD_ARGUMENTS for a line the host does not know.
DWORD MakeReport(const std::vector<std::wstring>& f) {
    const std::wstring& kind = f[0];
    const size_t n = f.size();
    if (kind == L"uninstall-accepted" && n == 3) return ReportUninstallPasswordAccepted(FormNamed(f[1]), Number(f[2]));
    if (kind == L"uninstall-refused" && n == 3) return ReportUninstallPasswordRefused(FormNamed(f[1]), Number(f[2]));
    if (kind == L"code-accepted" && n == 2) return ReportUnlockCodeAccepted(Number(f[1]));
    if (kind == L"code-expired" && n == 2) return ReportUnlockCodeExpired(Number(f[1]));
    if (kind == L"code-too-far-ahead" && n == 2) return ReportUnlockCodeTooFarAhead(Number(f[1]));
    if (kind == L"code-signature" && n == 2) return ReportUnlockCodeSignatureRefused(f[1]);
    if (kind == L"code-without-key" && n == 1) return ReportUnlockCodeWithoutKey();
    if (kind == L"code-unchecked" && n == 1) return ReportUnlockCodeUnchecked();
    if (kind == L"admin" && n == 3) return ReportAdminPasswordCheck(OutcomeNamed(f[1]), f[2]);
    if (kind == L"restored" && n == 3) return ReportConfigurationRestored(f[1], f[2]);
    if (kind == L"restore-failed" && n == 4) return ReportConfigurationRestoreFailed(f[1], f[2], Number(f[3]));
    if (kind == L"missing-without-archive" && n == 3) return ReportConfigurationMissingWithoutArchive(f[1], f[2]);
    if (kind == L"provision-password" && n == 5) {
        return ReportPasswordProvisioned(f[1], FormNamed(f[2]), Number(f[3]), f[4]);
    }
    if (kind == L"provision-verifier" && n == 5) {
        return ReportVerifierProvisioned(f[1], FormNamed(f[2]), Number(f[3]), f[4]);
    }
    if (kind == L"provision-protection" && n == 4) return ReportProtectionProvisioned(f[1], f[2] == L"on", f[3]);
    if (kind == L"provision-key-set" && n == 4) return ReportUnlockKeyProvisioned(f[1], f[2], f[3]);
    if (kind == L"provision-key-cleared" && n == 3) return ReportUnlockKeyCleared(f[1], f[2]);
    if (kind == L"provision-source-removed" && n == 2) return ReportEventSourceRemoved(f[1]);
    return ERROR_BAD_ARGUMENTS;
}

void WriteProcessFacts(FILE* results) {
    wchar_t account[512] = {};
    ULONG length = 512;
    if (!GetUserNameExW(NameSamCompatible, account, &length)) account[0] = L'\0';
    std::fprintf(results, "pid\t%lu\naccount\t%s\n", static_cast<unsigned long>(GetCurrentProcessId()),
                 ToUtf8(account).c_str());
}

int RunEvents(FILE* results) {
    constexpr DWORD kMarker = 0x2A2A2A2A;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        SetLastError(kMarker);
        const DWORD result = MakeReport(SplitTabs(line));
        const bool kept = GetLastError() == kMarker;
        std::fprintf(results, "report\t%lu\t%s\n", static_cast<unsigned long>(result), kept ? "kept" : "changed");
    }
    return 0;
}

// Thread A makes error reports, which Wine writes to standard error even without +eventlog,
// until one of them blocks: the script holds that pipe full and unread. The main thread then
// makes information reports, which Wine does not write without +eventlog, so they touch no
// pipe: they finish only if nothing of A's report holds them up. Written to RESULTS:
// "blocked\tN" (A's completed reports when it stalled, or "never"), "other\tM" (reports the main
// thread finished while A stayed inside one), "a-finished-meanwhile\tK". The script then drains
// the pipe and A ends.
int RunConcurrently(FILE* results) {
    constexpr int kOtherReports = 50;
    constexpr DWORD kStallMs = 500;
    constexpr DWORD kGiveUpMs = 60000;
    std::atomic<long> completed{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> stop{false};
    const std::wstring longPath = L"C:\\ProgramData\\Velmora\\temp\\zu\\etc\\config\\fw\\" + std::wstring(250, L'x');
    std::thread reporter([&] {
        while (!stop.load()) {
            inside.store(true);
            ReportConfigurationRestoreFailed(longPath, longPath, ERROR_FILE_NOT_FOUND);
            inside.store(false);
            completed.fetch_add(1);
        }
    });

    // A is blocked once it stays inside one report for kStallMs.
    long stalledAt = -1;
    long last = -1;
    ULONGLONG since = GetTickCount64();
    for (const ULONGLONG start = GetTickCount64(); GetTickCount64() - start < kGiveUpMs;) {
        const long now = completed.load();
        if (now != last || !inside.load()) {
            last = now;
            since = GetTickCount64();
        } else if (GetTickCount64() - since >= kStallMs) {
            stalledAt = now;
            break;
        }
        Sleep(10);
    }
    int others = 0;
    if (stalledAt >= 0) {
        for (int i = 0; i < kOtherReports; ++i) {
            if (ReportUninstallPasswordAccepted(StoredPasswordForm::kLegacyDigest, 0) == ERROR_SUCCESS) ++others;
        }
        std::fprintf(results, "blocked\t%ld\nother\t%d\na-finished-meanwhile\t%ld\n", stalledAt, others,
                     completed.load() - stalledAt);
    } else {
        std::fprintf(results, "blocked\tnever\n");
    }
    std::fclose(results);
    stop.store(true);
    reporter.join();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetUnhandledExceptionFilter(ReportCrash);
    if (argc != 3) {
        std::fprintf(stderr, "usage: rallix-audit-host events|concurrent RESULTS\n");
        return 64;
    }
    FILE* results = _wfopen(argv[2], L"w");
    if (results == nullptr) return 1;
    WriteProcessFacts(results);
    std::fflush(results);
    const std::wstring mode = argv[1];
    if (mode == L"concurrent") return RunConcurrently(results);
    const int status = RunEvents(results);
    std::fclose(results);
    return status;
}
