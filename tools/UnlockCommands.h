// rallix-provision's unlock-code commands: a fleet key made on the administrator's workstation,
// its public half stored in (or removed from) a computer's configuration, and codes signed with it.
//
// Contract: each handler is a command table's run (CommandTable.h) and gives an exit code
// (ToolConsole.h). unlock-key new and unlock-code need no rights and touch no configuration;
// unlock-key set and clear write through WriteConfigurationChange, so they refuse and fail as
// every writing command does, and set refuses a value that is no usable UnlockKey (kExitRefused)
// before anything is asked or written. The private key never reaches a message or standard
// output, and every copy of it is wiped. Main thread.
#pragma once

#include "checks/RallixExports.h"
#include "tools/CommandTable.h"

// unlock-key new --out FILE: standard output gets the UnlockKey value, then its fingerprint.
int CommandUnlockKeyNew(const ToolInvocation& call);

// unlock-key set VALUE.
int CommandUnlockKeySet(const RallixExports& dll, const ToolInvocation& call);

// unlock-key clear.
int CommandUnlockKeyClear(const RallixExports& dll, const ToolInvocation& call);

// unlock-code --key FILE --host NAME [--valid DURATION]: standard output gets the code, then the
// name as signed and the expiry in UTC.
int CommandUnlockCode(const ToolInvocation& call);
