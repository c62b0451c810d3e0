// rallix-provision: the administrator's tool that reports the uninstall protection's state,
// sets its password and turns it on or off.
//
// It checks passwords through the exports of the rallix.dll beside it, so that it runs the same
// code as the uninstaller.
//
//   rallix-provision status
//   rallix-provision set-password [--rounds N] [--legacy]
//   rallix-provision enable | disable
//
// Exit codes: 0 done; 2 refused (a wrong current password, new passwords that are empty, too
// long, differ or hold a character the code page lacks); 64 usage; 65 rallix.dll or one of its
// exports missing; 1 any other failure, with its cause on standard error. A write changes the
// configuration and the archive together or neither; status changes nothing at all.
#include <windows.h>
#include <shlwapi.h>

#include "checks/PasswdDigest.h"
#include "checks/StoredVerifier.h"
#include "checks/UninstallCheck.h"
#include "checks/VerifierFormat.h"
#include "commonlib/AgentConfiguration.h"
#include "commonlib/QZCommon/QZCommonHead.h"
#include "commonlib/VelmoraLogTask.h"
#include "config/IniEditor.h"
#include "config/IniFile.h"
#include "tools/AdminRights.h"
#include "tools/AtomicFile.h"
#include "tools/ConfigArchive.h"
#include "tools/RallixLibrary.h"
#include "tools/SecretInput.h"
#include "tools/ToolConsole.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailure = 1;
constexpr const char* kNothingChanged = "nothing was changed";

std::string ErrorText(DWORD error) {
    char text[512] = {};
    char number[32];
    std::snprintf(number, sizeof(number), "error %lu", error);
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, sizeof(text), nullptr);
    std::string message(text, length);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? number : std::string(number) + ": " + message;
}

std::string ArchiveFailureText(DWORD error, const ArchiveFailure& failure) {
    std::string text = failure.step;
    if (!failure.path.empty()) {
        char path[MAX_PATH * 3 + 8];
        std::snprintf(path, sizeof(path), " (%ls)", failure.path.c_str());
        text += path;
    }
    if (error == ERROR_EXTENDED_ERROR) {
        char code[160];
        std::snprintf(code, sizeof(code), ": 7z.exe ended with exit code %lu, %s", failure.archiverExitCode,
                      velmoralib::ArchiverExitCodeMeaning(failure.archiverExitCode));
        return text + code;
    }
    return text + ": " + ErrorText(error);
}

// The agent's files, named exactly as the library names them.
struct AgentFiles {
    std::string configuration;  // narrow, as NeedToCheckPasswd opens it
    std::wstring configurationWide;
    std::wstring dataRoot;   // the common application-data folder, below which the agent's folders lie
    std::wstring agentTemp;  // ...\Velmora\temp, where recovery extracts and the tool works privately
    ArchiveFiles archive;
};

bool FindAgentFiles(AgentFiles& files) {
    const std::string dataFolder = velmoralib::GetAgentDataFolder();  // "<root>\Velmora\"
    if (dataFolder.empty()) {
        Complain("the system names no common application-data folder");
        return false;
    }
    files.configuration = velmoralib::AgentConfigurationPath(dataFolder);
    files.configurationWide = velmoralib::AnsiToWide(files.configuration);
    const std::wstring agentFolder = velmoralib::AnsiToWide(dataFolder.substr(0, dataFolder.size() - 1));
    files.dataRoot = agentFolder.substr(0, agentFolder.find_last_of(L'\\'));
    files.agentTemp = agentFolder + L"\\temp";
    const DWORD error = LocateConfigArchive(ArchiveFolder::kLeaveAsItIs, files.archive);
    if (error != 0) {
        Complain("cannot find the archive's folder: %s", ErrorText(error).c_str());
        return false;
    }
    return !files.configurationWide.empty() && !files.dataRoot.empty();
}

using velmoralib::AgentProtection;
using velmoralib::PasswordIsNeeded;
using velmoralib::ReadAgentProtection;

AgentProtection ProtectionOfText(const std::string& bytes) {
    IniFile store;
    store.ParseText(bytes.data(), bytes.size());
    return ReadAgentProtection(store);
}

// Read by the store from the file itself, as NeedToCheckPasswd reads it; false also when a value
// of assignments does not read back as assigned.
bool ProtectionOfFile(const std::string& path, AgentProtection& protection,
                      const std::vector<IniAssignment>& assignments = {}) {
    IniFile store;
    store.Reload(path.c_str());
    if (!store.IsLoaded()) return false;
    for (const IniAssignment& assignment : assignments) {
        const char* value =
            store.GetString(velmoralib::kProtectionSection, assignment.key.c_str(), nullptr, 0, nullptr);
        if (assignment.value != value) return false;
    }
    protection = ReadAgentProtection(store);
    return true;
}

std::string DescribeVerifier(const std::string& stored) {
    VerifierParameters parameters;
    const VerifierKind kind = ClassifyVerifier(stored, &parameters);
    if (kind == VerifierKind::kEmpty) return "none";
    if (kind == VerifierKind::kUnusable) return "not a form rallix knows, so it accepts no password";
    const std::string name = FindVerifierForm(stored)->name;
    return parameters.rounds == 0 ? name : name + ", " + std::to_string(parameters.rounds) + " rounds";
}

const char* DescribeProtection(const AgentProtection& protection) {
    if (PasswordIsNeeded(protection)) return "on: uninstalling asks for the password";
    return protection.verifier.empty() ? "off: no password is set" : "off: Enable is 0 (the password stays set)";
}

struct LiveConfiguration {
    bool exists = false;
    bool libraryReadsIt = false;  // the store loads the file itself, as NeedToCheckPasswd does
    std::string bytes;
    FILETIME lastWrite = {};
    AgentProtection protection;  // from the bytes, whether or not the store loads the file
};

// Whatever the file holds is taken from its bytes: a file that the store refuses (its time reads
// as 0, say) can still be checked against and replaced.
DWORD ReadLiveConfiguration(const AgentFiles& files, LiveConfiguration& live) {
    LiveConfiguration read;
    const DWORD error = ReadWholeFile(files.configurationWide, read.bytes, &read.lastWrite);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        live = read;
        return 0;
    }
    if (error != 0) return error;
    read.exists = true;
    read.protection = ProtectionOfText(read.bytes);
    AgentProtection fromFile;
    read.libraryReadsIt = ProtectionOfFile(files.configuration, fromFile);
    live = read;
    return 0;
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

bool LastWriteOf(const std::wstring& path, FILETIME& lastWrite) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    lastWrite = data.ftLastWriteTime;
    return true;
}

std::vector<std::wstring> Leftovers(const AgentFiles& files) {
    std::vector<std::wstring> found = FindLeftoverPrivateFolders(files.agentTemp);
    for (const std::wstring* target : {&files.configurationWide, &files.archive.resolved, &files.archive.literal}) {
        for (const std::wstring& path : FindLeftoverTemporaries(*target)) {
            // On Windows the two names of the archive's folder can be one folder.
            bool listed = false;
            for (const std::wstring& known : found) listed = listed || lstrcmpiW(known.c_str(), path.c_str()) == 0;
            if (!listed) found.push_back(path);
        }
    }
    return found;
}

// ---- status

bool IsAdministrator() {
    bool administrator = false;
    return TokenIsAdministrator(nullptr, administrator) == 0 && administrator;
}

// Only looks: it creates, restores, cleans and deletes nothing.
int CommandStatus(const RallixExports& dll, const AgentFiles& files) {
    LiveConfiguration live;
    DWORD error = ReadLiveConfiguration(files, live);
    if (error != 0) {
        Complain("cannot read %s: %s", files.configuration.c_str(), ErrorText(error).c_str());
        return kExitFailure;
    }
    std::printf("Configuration: %s\n", files.configuration.c_str());
    if (live.exists) {
        // The file is there, so the uninstaller's own check only reads it.
        const int needed = dll.need();
        std::printf("Protection:    %s\n",
                    needed == 1 ? "on: uninstalling asks for the password" : DescribeProtection(live.protection));
        std::printf("Verifier:      %s\n", DescribeVerifier(live.protection.verifier).c_str());
        if (!live.libraryReadsIt) {
            std::printf("               rallix.dll cannot load this file as it stands, so it accepts no password\n");
        }
    } else {
        std::printf("               missing: the uninstaller restores it from the archive\n");
        std::printf("Protection:    unknown\n");
    }

    std::printf("Archive:       %ls\n", files.archive.name.c_str());
    std::wstring archiver;
    ArchiveFailure failure;
    FILETIME archiveTime = {};
    if (!PathFileExistsW(files.archive.name.c_str())) {
        std::printf("Archive state: missing\n");
    } else if ((error = FindArchiver(archiver, failure)) != 0 ||
               (error = TestArchive(archiver, files.archive.name, std::wstring(), failure)) != 0) {
        std::printf(
            "Archive state: cannot be restored: %s%s\n", ArchiveFailureText(error, failure).c_str(),
            IsAdministrator() ? "" : " (without administrator rights the archive's folder may be out of reach)");
    } else if (!live.exists) {
        std::printf("Archive state: restorable: recovery restores the configuration it holds\n");
    } else if (LastWriteOf(files.archive.resolved, archiveTime) && SameTime(archiveTime, live.lastWrite)) {
        std::printf("Archive state: up to date: written together with the live configuration\n");
    } else {
        std::printf(
            "Archive state: out of date: the live configuration was changed after the archive was written "
            "(set-password, enable or disable writes both again)\n");
    }

    const std::vector<std::wstring> leftovers = Leftovers(files);
    if (!leftovers.empty()) {
        std::printf("Leftovers:     %u of interrupted runs, never read; delete them by hand:\n",
                    static_cast<unsigned>(leftovers.size()));
        for (const std::wstring& path : leftovers) std::printf("               %ls\n", path.c_str());
    }
    std::fflush(stdout);
    return kExitDone;
}

// ---- commands that write

struct Options {
    std::wstring command;
    bool legacy = false;
    bool roundsGiven = false;
    uint32_t rounds = kPbkdf2DefaultRounds;
};

bool RequireAdministrator() {
    bool administrator = false;
    const DWORD error = TokenIsAdministrator(nullptr, administrator);
    if (error != 0) {
        Complain("cannot tell whether this process has administrator rights: %s; %s", ErrorText(error).c_str(),
                 kNothingChanged);
        return false;
    }
    if (!administrator) {
        Complain("changing the protection needs administrator rights (run it from an elevated prompt); %s",
                 kNothingChanged);
        return false;
    }
    return true;
}

int ConfirmCurrentPassword(const RallixExports& dll, const AgentFiles& files, const LiveConfiguration& live) {
    const std::string& stored = live.protection.verifier;
    if (stored.empty()) return kExitDone;
    if (ClassifyVerifier(stored) == VerifierKind::kUnusable) {
        Complain(
            "the stored Passwd is not a form rallix knows, so no password matches it; remove its line from %s "
            "by hand to start afresh; %s",
            files.configuration.c_str(), kNothingChanged);
        return kExitRefused;
    }
    Say("Current password: ");
    std::string current;
    const SecretLine read = ReadSecretLine(current);
    if (read == SecretLine::kNotInCodePage) {
        Complain("wrong current password: %s; %s", NotInCodePageReason().c_str(), kNothingChanged);
        return kExitRefused;
    }
    if (read != SecretLine::kRead) {
        Complain("no current password given; %s", kNothingChanged);
        return kExitRefused;
    }
    // The library checks what it reads itself. A file it refuses (and so accepts no password
    // for) is checked against its bytes with the same verifier code, so it can be replaced.
    int accepted = 0;
    if (live.libraryReadsIt) {
        accepted = dll.check(current.c_str());
    } else {
        std::printf(
            "rallix.dll cannot load %s as it stands; the current password is checked against the "
            "verifier in its bytes.\n",
            files.configuration.c_str());
        accepted = CheckUninstallText(current.c_str(), stored, live.protection.unlockKey);
    }
    Forget(current);
    if (accepted != 1) {
        Complain("wrong current password; %s", kNothingChanged);
        return kExitRefused;
    }
    return kExitDone;
}

int ReadNewPassword(std::string& password) {
    std::string first;
    std::string second;
    Say("New password: ");
    const SecretLine readFirst = ReadSecretLine(first);
    SecretLine readSecond = SecretLine::kEndOfInput;
    if (readFirst != SecretLine::kEndOfInput) {
        Say("New password again: ");
        readSecond = ReadSecretLine(second);
    }
    if (readFirst == SecretLine::kNotInCodePage || readSecond == SecretLine::kNotInCodePage) {
        Forget(first);
        Forget(second);
        Complain("the new password cannot be set: %s; %s", NotInCodePageReason().c_str(), kNothingChanged);
        return kExitRefused;
    }
    if (readFirst != SecretLine::kRead || readSecond != SecretLine::kRead) {
        Forget(first);
        Complain("the new password was not given twice; %s", kNothingChanged);
        return kExitRefused;
    }
    const bool same = first == second;
    Forget(second);
    const char* problem = nullptr;
    char tooLong[96];
    if (first.empty()) {
        problem = "the new password is empty";
    } else if (first.find('\0') != std::string::npos) {
        problem = "the new password holds a NUL character";
    } else if (first.size() > LongestUninstallPassword()) {
        std::snprintf(tooLong, sizeof(tooLong), "the new password is longer than %u bytes",
                      static_cast<unsigned>(LongestUninstallPassword()));
        problem = tooLong;
    } else if (!same) {
        problem = "the two new passwords differ";
    }
    if (problem != nullptr) {
        Forget(first);
        Complain("%s; %s", problem, kNothingChanged);
        return kExitRefused;
    }
    password.swap(first);
    return kExitDone;
}

// The form whose option the command line gave, else the default form.
const VerifierForm& ChosenVerifierForm(bool legacy) {
    for (const VerifierForm& form : VerifierForms()) {
        if (legacy && form.option != nullptr && std::wcscmp(form.option, L"--legacy") == 0) return form;
    }
    return DefaultVerifierForm();
}

bool MakeNewVerifier(const Options& options, const std::string& password, std::string& verifier) {
    const VerifierForm& form = ChosenVerifierForm(options.legacy);
    VerifierSettings settings;
    settings.rounds = options.rounds;
    const NTSTATUS status = MakeVerifier(form, password.c_str(), settings, verifier);
    if (status != 0) {
        Complain("no %s verifier can be made of this password (status 0x%08lx); %s", form.name,
                 static_cast<unsigned long>(status), kNothingChanged);
        return false;
    }
    return true;
}

// The previous configuration back in place (or gone again, when there was none), with its own
// time; the text that ends a message about the failure that made it necessary.
std::string PutPreviousConfigurationBack(const AgentFiles& files, const LiveConfiguration& live) {
    const DWORD error = live.exists ? ReplaceFileContents(files.configurationWide, live.bytes, &live.lastWrite)
                                    : (DeleteFileW(files.configurationWide.c_str()) ? 0 : GetLastError());
    if (error != 0) return "and the previous configuration could not be put back: " + ErrorText(error);
    return std::string("the previous configuration is back, so ") + kNothingChanged;
}

// Writes the configuration with the assignments applied and the archive made from it, together:
// everything that can fail is done first where nothing reads it (the new archive built, tested
// and staged beside the old one; the new configuration staged beside the old one and read back),
// then the configuration is replaced and read by the library, then the archive. When a step
// after the first replacement fails, the previous configuration is put back, so a restore
// gives the old configuration or the new one, and the new one once the tool has said so.
bool WriteTogether(const RallixExports& dll, const AgentFiles& files, const LiveConfiguration& live,
                   const std::vector<IniAssignment>& assignments, const std::string& newPassword) {
    std::string edited;
    if (AssignIniValues(live.bytes, velmoralib::kProtectionSection, assignments, edited) != 0) {
        Complain("the new values cannot be written into %s; %s", files.configuration.c_str(), kNothingChanged);
        return false;
    }
    // One time for the configuration and the archive, so status can tell that they belong together.
    FILETIME stamp;
    GetSystemTimeAsFileTime(&stamp);

    const std::wstring folder = velmoralib::FolderOf(files.configurationWide);
    DWORD error = velmoralib::CreateProtectedFolders(files.dataRoot, folder, velmoralib::FolderReaders::kUsersMayRead);
    if (error != 0) {
        Complain("cannot create the folder of %s: %s; %s", files.configuration.c_str(), ErrorText(error).c_str(),
                 kNothingChanged);
        return false;
    }
    StagedFile staged;
    error = staged.Stage(files.configurationWide, edited, &stamp);
    if (error != 0) {
        Complain("cannot write beside %s: %s; %s", files.configuration.c_str(), ErrorText(error).c_str(),
                 kNothingChanged);
        return false;
    }
    // The store that the library uses reads the new file before it takes the configuration's place.
    AgentProtection written;
    if (!ProtectionOfFile(ToAnsi(staged.TemporaryPath()), written, assignments)) {
        Complain("%s has a form in which the new values would not read back as written; %s",
                 files.configuration.c_str(), kNothingChanged);
        return false;
    }
    ArchiveUpdate archive;
    ArchiveFailure failure;
    error = archive.Prepare(files.agentTemp, edited, stamp, failure);
    if (error != 0) {
        Complain("the archive cannot be refreshed: %s; %s", ArchiveFailureText(error, failure).c_str(),
                 kNothingChanged);
        return false;
    }

    error = staged.Commit();
    if (error != 0) {
        Complain("cannot replace %s: %s; %s", files.configuration.c_str(), ErrorText(error).c_str(), kNothingChanged);
        return false;
    }
    const int expectedNeed = PasswordIsNeeded(written) ? 1 : 0;
    const bool readBack = dll.need() == expectedNeed && (newPassword.empty() || dll.check(newPassword.c_str()) == 1);
    if (!readBack) {
        Complain(
            "the rallix.dll beside this tool does not read the new configuration as written (an older "
            "version?); %s",
            PutPreviousConfigurationBack(files, live).c_str());
        return false;
    }
    error = archive.Commit(failure);
    if (error != 0) {
        const std::string archiveBack =
            failure.putBackError == 0
                ? std::string()
                : " (the previous archive could not be put back either: " + ErrorText(failure.putBackError) + ")";
        Complain("the archive cannot be replaced: %s%s; %s", ArchiveFailureText(error, failure).c_str(),
                 archiveBack.c_str(), PutPreviousConfigurationBack(files, live).c_str());
        return false;
    }
    return true;
}

int CommandWrite(const RallixExports& dll, const AgentFiles& files, const Options& options) {
    if (!RequireAdministrator()) return kExitFailure;
    // As the uninstaller would, the library reads the configuration, restoring it from the
    // archive when it is missing. With neither there is nothing to read or restore.
    if (PathFileExistsW(files.configurationWide.c_str()) || PathFileExistsW(files.archive.name.c_str())) dll.need();
    LiveConfiguration live;
    DWORD error = ReadLiveConfiguration(files, live);
    if (error != 0) {
        Complain("cannot read %s: %s; %s", files.configuration.c_str(), ErrorText(error).c_str(), kNothingChanged);
        return kExitFailure;
    }
    const bool setPassword = options.command == L"set-password";
    int result = kExitDone;
    if (!live.exists && PathFileExistsW(files.archive.name.c_str())) {
        // The uninstaller then accepts no password, and no one can check the old one: only a new
        // password gets past this, set by an administrator.
        if (!setPassword) {
            Complain(
                "%s is missing and cannot be restored from %ls, so the current password cannot be checked; "
                "set-password writes a new configuration; %s",
                files.configuration.c_str(), files.archive.name.c_str(), kNothingChanged);
            return kExitFailure;
        }
        std::printf(
            "%s is missing and cannot be restored from %ls, so the old password could not be checked; "
            "set-password writes a new configuration.\n",
            files.configuration.c_str(), files.archive.name.c_str());
        std::fflush(stdout);
    } else {
        result = ConfirmCurrentPassword(dll, files, live);
        if (result != kExitDone) return result;
    }

    std::vector<IniAssignment> assignments;
    std::string newPassword;
    if (setPassword) {
        result = ReadNewPassword(newPassword);
        if (result != kExitDone) return result;
        std::string verifier;
        if (!MakeNewVerifier(options, newPassword, verifier)) {
            Forget(newPassword);
            return kExitFailure;
        }
        assignments = {{velmoralib::kEnableKey, "1"}, {velmoralib::kPasswdKey, verifier}};
    } else {
        assignments = {{velmoralib::kEnableKey, options.command == L"enable" ? "1" : "0"}};
    }
    const bool written = WriteTogether(dll, files, live, assignments, newPassword);
    Forget(newPassword);
    if (!written) return kExitFailure;

    AgentProtection now;
    ProtectionOfFile(files.configuration, now);
    if (setPassword) {
        std::printf("The uninstall password is set (%s); protection is on.\n", DescribeVerifier(now.verifier).c_str());
    } else if (options.command == L"enable") {
        std::printf(now.verifier.empty() ? "Enable is 1, but protection stays off until a password is set "
                                           "(set-password).\n"
                                         : "Protection is on.\n");
    } else {
        std::printf("Protection is off; the password stays set, and enable turns protection on again.\n");
    }
    std::printf("The archive holds the same configuration: %ls\n", files.archive.name.c_str());
    std::fflush(stdout);
    return kExitDone;
}

// ---- command line

void Usage() {
    std::fputs(
        "usage: rallix-provision status\n"
        "       rallix-provision set-password [--rounds N] [--legacy]\n"
        "       rallix-provision enable | disable\n",
        stderr);
}

// Rounds by the verifier format's own rule.
bool ParseRounds(const wchar_t* text, uint32_t& rounds) {
    std::string narrow;
    for (; *text != L'\0'; ++text) {
        if (*text > 0x7F) return false;
        narrow += static_cast<char>(*text);
    }
    return DefaultVerifierForm().readsRounds(narrow.data(), narrow.size(), rounds);
}

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
    if (argc < 2) return false;
    options.command = argv[1];
    if (options.command == L"status" || options.command == L"enable" || options.command == L"disable") {
        return argc == 2;
    }
    if (options.command != L"set-password") return false;
    for (int i = 2; i < argc; ++i) {
        const std::wstring option = argv[i];
        if (option == L"--legacy" && !options.legacy) {
            options.legacy = true;
        } else if (option == L"--rounds" && !options.roundsGiven && i + 1 < argc) {
            if (!ParseRounds(argv[++i], options.rounds)) {
                Complain("--rounds takes a whole number from %u to %u", kPbkdf2MinRounds, kPbkdf2MaxRounds);
                return false;
            }
            options.roundsGiven = true;
        } else {
            return false;
        }
    }
    if (options.legacy && options.roundsGiven) {
        Complain("--rounds belongs to the pbkdf2-sha256 verifier, not to --legacy");
        return false;
    }
    return true;
}

int Run(int argc, wchar_t** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Usage();
        return kExitUsage;
    }
    RallixExports dll;
    std::string problem;
    if (!LoadRallixExports(dll, problem)) {
        Complain("%s", problem.c_str());
        return kExitLoadFailure;
    }
    AgentFiles files;
    if (!FindAgentFiles(files)) return kExitFailure;
    return options.command == L"status" ? CommandStatus(dll, files) : CommandWrite(dll, files, options);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    StartTool("rallix-provision");
    try {
        return Run(argc, argv);
    } catch (...) {
        Complain("unexpected failure (out of memory?)");
        return kExitFailure;
    }
}
