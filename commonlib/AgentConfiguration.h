// The agent's configuration as the DLL, recovery and the tools all know it: where it lies below
// the common application-data folder, where its archive lies, the section and keys protection
// reads, and the rule that says when the uninstaller must ask for a password.
//
// Contract: paths are built afresh on every call; narrow paths are in the ANSI code page, as the
// INI store opens files. GetAgentDataFolder is "" when the system names no common application-data
// folder, and the other paths are then relative, as the DLL has always built them. Section and key
// names match without regard to ASCII case, as the store matches them. No state, any thread.
#pragma once

#include <string>

class IniFile;

namespace velmoralib {

// The section protection is read from, and its keys.
constexpr const char kProtectionSection[] = "VelmoraAntiUninstall";
constexpr const char kEnableKey[] = "Enable";        // a number; anything but 0 turns protection on
constexpr const char kPasswdKey[] = "Passwd";        // the stored verifier of the uninstall password
constexpr const char kUnlockKeyKey[] = "UnlockKey";  // the fleet's public key that unlock codes are signed for

// The configuration inside the agent's temporary folder, and so inside the archive.
constexpr const char kConfigurationInTree[] = "zu\\etc\\config\\fw\\svelmora.conf";

// The archive that recovery restores the configuration from: its folder below the system folder
// (the two dots are part of the name) and its file name.
constexpr const wchar_t kConfigArchiveFolderBelowSystem[] = L"\\config\\appdata..\\";
constexpr const wchar_t kConfigArchiveName[] = L"vlmconf.conf";

// The common application-data folder followed by "\Velmora\".
std::string GetAgentDataFolder();

// "<agent data folder>temp\zu\etc\config\fw\svelmora.conf".
std::string AgentConfigurationPath(const std::string& agentDataFolder);

// "<agent data folder>\temp\zu": the folder part of it (the temporary folder) receives the
// restored tree. The data folder ends in a backslash already; the doubled one reads as one.
std::string AgentRecoveryFolder(const std::string& agentDataFolder);

// What a configuration holds for protection, as the DLL reads it.
struct AgentProtection {
    int enable = 0;         // Enable, read as a number; 0 when missing
    std::string verifier;   // Passwd as stored, whatever its form; "" when missing
    std::string unlockKey;  // UnlockKey as stored; "" when missing
};

AgentProtection ReadAgentProtection(const IniFile& store);

// The uninstaller asks for a password exactly when Enable is not 0 and a verifier is stored.
bool PasswordIsNeeded(const AgentProtection& protection);

}  // namespace velmoralib
