// The one way rallix-provision changes the agent's configuration: every writing command says what
// it writes (each key set or removed), and this path checks what the command needs, writes the
// configuration and its archive together, and has the DLL read the result.
//
// Contract: an exit code (ToolConsole.h); every refusal and failure leaves the configuration and
// the archive as they were and says so ("nothing was changed"), or says that even putting the
// previous configuration back failed. After a change is in place the tool registers the audit
// events' source (EventSource.h) and reports the change's event; neither changes the exit code.
// Administrator rights are checked before (CommandTable.h's
// kNeedsAdministrator); the current password here, for a command that needs it, before the
// command composes its change, so a command asks for everything before anything changes. Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "checks/AuditEvents.h"
#include "checks/RallixExports.h"
#include "config/IniEditor.h"
#include "tools/AgentFiles.h"

extern const char kNothingChanged[];  // "nothing was changed"

// What a writing command changes.
struct ConfigurationChange {
    std::vector<IniAssignment> assignments;  // in the protection section: each key set or removed
    std::string newPassword;                 // one the DLL must accept afterwards; "" when none
    // The event reported once the change is in place, with the running command's name; none
    // when empty. Its facts come from the assignments: for a password or a verifier stored as
    // given (kProvisionPasswordSet*, kProvisionVerifierSet*: either id of a pair) the form and
    // rounds of the Passwd written, for kProvisionUnlockKeySet the fingerprint of the UnlockKey
    // written. kProvisionProtectionOn/Off, kProvisionUnlockKeyCleared need nothing more.
    std::optional<AuditEvent> audit;
};

// Fills the change, asking for what it needs; kExitDone to write it, otherwise the exit code.
using ComposeChange = std::function<int(const LiveConfiguration& live, ConfigurationChange& change)>;

// When the configuration is missing and its archive cannot restore it, nobody can check the old
// password: kMayReplace lets an administrator write a new configuration, kRefuse stops.
enum class LostConfiguration { kRefuse, kMayReplace };

// Has the DLL read (and restore) the configuration as the uninstaller would, confirms the current
// password when needs holds kNeedsCurrentPassword, has compose fill the change, then writes it.
// now: what the store reads from the configuration afterwards.
int WriteConfigurationChange(const RallixExports& dll, const AgentFiles& files, unsigned needs, LostConfiguration lost,
                             const ComposeChange& compose, velmoralib::AgentProtection& now);
