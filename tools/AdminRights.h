// Whether a process may change the agent's protection: only a member of the local
// Administrators group whose membership is in force, as writing below the system folder needs.
//
// Contract: a Win32 error code, 0 for success, with the answer in isAdministrator (untouched on
// failure). With User Account Control an administrator's unelevated token holds the group for
// deny only, and so is not an administrator here.
#pragma once

#include <windows.h>

// token: an impersonation token to ask about, or null for the calling thread's own rights.
DWORD TokenIsAdministrator(HANDLE token, bool& isAdministrator);
