// rallix-provision's commands for the audit trail: removing the events' source from the
// Application log (the tool registers it whenever it writes a configuration).
//
// Contract: handlers of the command table (CommandTable.h), returning exit codes (ToolConsole.h);
// administrator rights are checked before they run. Main thread.
#pragma once

#include "tools/CommandTable.h"

// unregister-events: removes the source's key, reports kProvisionEventSourceRemoved, and says so.
// A source that is not registered counts as removed. 1 when the key cannot be removed.
int CommandUnregisterEvents(const ToolInvocation& call);
