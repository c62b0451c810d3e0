// Finding and reading the agent's configuration and archive for rallix-provision.
#include "tools/AgentFiles.h"

#include "checks/StoredVerifier.h"
#include "commonlib/QZCommon/QZCommonHead.h"
#include "commonlib/VelmoraLogTask.h"
#include "config/IniFile.h"
#include "tools/AtomicFile.h"
#include "tools/ToolConsole.h"

#include <cstdio>

using velmoralib::AgentProtection;

namespace {

// Derives the agent's paths from one data folder and reads the configuration behind them in two
// ways: parsed from its raw bytes, and loaded by the store from its path. FindAgentFiles fills the
// AgentFiles that ReadLiveConfiguration and Leftovers work from, so it comes first. Because both
// readings are kept, a caller can learn what the file holds even when the store will not load it.
// The other functions put verifiers, protection and archive errors into words, or compare write
// times.
AgentProtection ProtectionOfText(const std::string& bytes) {
    IniFile store;
    store.ParseText(bytes.data(), bytes.size());
    return velmoralib::ReadAgentProtection(store);
}

}  // namespace

bool FindAgentFiles(AgentFiles& files) {
    const std::string dataFolder = velmoralib::GetAgentDataFolder();  // "<root>\Velmora\"
    if (dataFolder.empty()) {
        Complain("the system names no common application-data folder");
        return false;
    }
    files.configuration = velmoralib::AgentConfigurationPath(dataFolder);
    files.configurationWide = velmoralib::AnsiToWide(files.configuration);
    // The closing backslash is cut first: "C:\ProgramData\Velmora\" gives the agent folder
    // "C:\ProgramData\Velmora" and, up to its last backslash, the root "C:\ProgramData". Without
    // the cut the root would be the agent folder itself. The name is not empty here, so size() - 1
    // cannot wrap.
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

// Whatever the file holds is taken from its bytes: a file that the store refuses (its time reads
// as 0, say) can still be checked against and replaced.
DWORD ReadLiveConfiguration(const AgentFiles& files, LiveConfiguration& live) {
    // Filled apart and copied over only on success, so live stays untouched when reading fails.
    LiveConfiguration read;
    const DWORD error = ReadWholeFile(files.configurationWide, read.bytes, &read.lastWrite);
    // A missing file or folder gives success with the defaults: exists false and no bytes.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        live = read;
        return 0;
    }
    if (error != 0) return error;
    read.exists = true;
    read.protection = ProtectionOfText(read.bytes);
    AgentProtection fromFile;
    // Only the answer whether the store loads the file is kept; fromFile is dropped, since the
    // protection already comes from the bytes.
    read.libraryReadsIt = ProtectionOfFile(files.configuration, fromFile);
    live = read;
    return 0;
}

bool ProtectionOfFile(const std::string& path, AgentProtection& protection,
                      const std::vector<IniAssignment>& assignments) {
    IniFile store;
    store.Reload(path.c_str());
    if (!store.IsLoaded()) return false;
    for (const IniAssignment& assignment : assignments) {
        const char* value =
            store.GetString(velmoralib::kProtectionSection, assignment.key.c_str(), nullptr, 0, nullptr);
        // Compares contents, not pointers. A removed key must read back as "", so a key that is
        // gone and one with an empty value count alike. One mismatch returns before protection is
        // written.
        if (value != (assignment.remove ? std::string() : assignment.value)) return false;
    }
    protection = velmoralib::ReadAgentProtection(store);
    return true;
}

std::string DescribeVerifier(const std::string& stored) {
    VerifierParameters parameters;
    const VerifierKind kind = ClassifyVerifier(stored, &parameters);
    // Both forms without a usable verifier return here, before the result of FindVerifierForm is
    // dereferenced.
    if (kind == VerifierKind::kEmpty) return "none";
    if (kind == VerifierKind::kUnusable) return "not a form rallix knows, so it accepts no password";
    const std::string name = FindVerifierForm(stored)->name;
    // A form that has no rounds leaves them at 0 and is described by its name alone.
    return parameters.rounds == 0 ? name : name + ", " + std::to_string(parameters.rounds) + " rounds";
}

const char* DescribeProtection(const AgentProtection& protection) {
    if (velmoralib::PasswordIsNeeded(protection)) return "on: uninstalling asks for the password";
    // No password is needed at this point, so an empty verifier is one reason and a verifier that
    // is switched off is the other.
    return protection.verifier.empty() ? "off: no password is set" : "off: Enable is 0 (the password stays set)";
}

std::string ArchiveFailureText(DWORD error, const ArchiveFailure& failure) {
    std::string text = failure.step;
    if (!failure.path.empty()) text += " (" + ForMessage(failure.path) + ")";
    // This error stands for an archiver that ran and ended with an exit code of its own; the
    // system's text for it would not say what went wrong, so the exit code is explained instead.
    if (error == ERROR_EXTENDED_ERROR) {
        char code[160];
        std::snprintf(code, sizeof(code), ": 7z.exe ended with exit code %lu, %s", failure.archiverExitCode,
                      velmoralib::ArchiverExitCodeMeaning(failure.archiverExitCode));
        return text + code;
    }
    return text + ": " + ErrorText(error);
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
            // Ignores case, as Windows file names do, and looks through everything found so far,
            // private folders included.
            for (const std::wstring& known : found) listed = listed || lstrcmpiW(known.c_str(), path.c_str()) == 0;
            if (!listed) found.push_back(path);
        }
    }
    return found;
}
