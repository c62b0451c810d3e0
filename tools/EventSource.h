// The registration of the audit events' source "rallix" in the Application log, which lets Event
// Viewer read the events' texts from rallix.dll: written by rallix-provision, removed on request.
//
// Contract: Win32 error codes, 0 for success; out-parameters untouched on failure. Writing and
// removing need administrator rights (ERROR_ACCESS_DENIED otherwise). The key lies below
// HKLM\SYSTEM, which WOW64 does not redirect: a 32-bit process writes the one view that the event
// log service reads, with no KEY_WOW64_64KEY. Only the source's own key is ever removed.
#pragma once

#include <windows.h>

#include <string>

// SYSTEM\CurrentControlSet\Services\EventLog\Application\rallix, below HKLM.
std::wstring AuditEventSourceKey();

// Creates the key (or keeps it) and sets EventMessageFile (REG_EXPAND_SZ) to messageFile, the full
// path of rallix.dll, and TypesSupported (REG_DWORD) to error, warning and information (7).
DWORD RegisterAuditEventSource(const std::wstring& messageFile);

// Removes the key with its values; a key that is not there counts as removed. A key that someone
// gave subkeys is left alone (ERROR_ACCESS_DENIED from the system).
DWORD UnregisterAuditEventSource();

// The registered EventMessageFile as stored (not expanded); ERROR_FILE_NOT_FOUND when the source
// or the value is missing, ERROR_INVALID_DATA when it is not a terminated string.
DWORD QueryAuditEventSource(std::wstring& messageFile);
