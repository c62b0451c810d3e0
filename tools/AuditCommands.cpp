// Removing the audit events' source for rallix-provision unregister-events.
#include "tools/AuditCommands.h"

#include "checks/AuditEvents.h"
#include "tools/EventSource.h"
#include "tools/ToolConsole.h"

#include <cstdio>

int CommandUnregisterEvents(const ToolInvocation&) {
    const DWORD error = UnregisterAuditEventSource();
    if (error != 0) {
        Complain("cannot remove HKEY_LOCAL_MACHINE\\%ls: %s", AuditEventSourceKey().c_str(), ErrorText(error).c_str());
        return kExitFailure;
    }
    // Written once the source is gone, so the Application log keeps this event without its text.
    ReportEventSourceRemoved(RunningCommandName());
    std::printf("The event source rallix is removed from the Application log; events already logged stay there.\n");
    std::fflush(stdout);
    return kExitDone;
}
