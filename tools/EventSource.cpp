// The audit event source's registry key, written, read and removed with the plain registry calls.
#include "tools/EventSource.h"

#include "checks/AuditEvents.h"
#include "commonlib/Win32/UniqueHandle.h"

#include <vector>

namespace {

constexpr DWORD kTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

}  // namespace

std::wstring AuditEventSourceKey() {
    return std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") + kAuditEventSource;
}

DWORD RegisterAuditEventSource(const std::wstring& messageFile) {
    if (messageFile.empty()) return ERROR_INVALID_PARAMETER;
    velmoralib::UniqueRegKey key;
    DWORD result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, AuditEventSourceKey().c_str(), 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.Receive(), nullptr);
    if (result != ERROR_SUCCESS) return result;
    const DWORD fileBytes = static_cast<DWORD>((messageFile.size() + 1) * sizeof(wchar_t));
    result = RegSetValueExW(key.Get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                            reinterpret_cast<const BYTE*>(messageFile.c_str()), fileBytes);
    if (result != ERROR_SUCCESS) return result;
    return RegSetValueExW(key.Get(), L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kTypesSupported),
                          sizeof(kTypesSupported));
}

DWORD UnregisterAuditEventSource() {
    const DWORD result = RegDeleteKeyW(HKEY_LOCAL_MACHINE, AuditEventSourceKey().c_str());
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

DWORD QueryAuditEventSource(std::wstring& messageFile) {
    velmoralib::UniqueRegKey key;
    DWORD result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, AuditEventSourceKey().c_str(), 0, KEY_QUERY_VALUE, key.Receive());
    if (result != ERROR_SUCCESS) return result;
    DWORD type = 0;
    DWORD size = 0;
    result = RegQueryValueExW(key.Get(), L"EventMessageFile", nullptr, &type, nullptr, &size);
    if (result != ERROR_SUCCESS) return result;
    if ((type != REG_EXPAND_SZ && type != REG_SZ) || size < sizeof(wchar_t) || size % sizeof(wchar_t) != 0) {
        return ERROR_INVALID_DATA;
    }
    std::vector<wchar_t> value(size / sizeof(wchar_t));
    result =
        RegQueryValueExW(key.Get(), L"EventMessageFile", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
    if (result != ERROR_SUCCESS) return result;
    // The registry hands back the bytes as stored: the terminator must be checked here.
    value.resize(size / sizeof(wchar_t));
    if (value.empty() || value.back() != L'\0') return ERROR_INVALID_DATA;
    messageFile.assign(value.data(), value.size() - 1);
    return ERROR_SUCCESS;
}
