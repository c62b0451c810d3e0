// The administrator test of the provisioning tool: membership in force of the local
// Administrators group, asked of the system.
#include "tools/AdminRights.h"

DWORD TokenIsAdministrator(HANDLE token, bool& isAdministrator) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(sid);
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size)) return GetLastError();
    BOOL member = FALSE;
    // Counts only groups that are enabled, so a deny-only group does not.
    if (!CheckTokenMembership(token, sid, &member)) return GetLastError();
    isAdministrator = member != FALSE;
    return 0;
}
