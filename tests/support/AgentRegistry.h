// Writes and removes values below the agent's registry key, HKLM\Software\Dorvane\Velmora
// in the 32-bit view that the library reads, including malformed values that a normal
// string write cannot produce (odd sizes, no terminating NUL).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "commonlib/Win32/UniqueHandle.h"

namespace rallix_test {

constexpr const wchar_t* kAgentKeyPath = L"Software\\Dorvane\\Velmora";

// The agent's key, created when missing.
class AgentKey {
public:
    AgentKey();

    bool IsOpen() const { return key_.IsValid(); }

    // Stores exactly the given bytes. Wine silently adds a NUL character to a string value
    // whose data is followed by one in memory, so the bytes are followed by a non-NUL guard.
    LSTATUS WriteBytes(const wchar_t* name, DWORD type, const std::vector<BYTE>& bytes);
    // A string value with its terminating NUL.
    LSTATUS WriteString(const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ);
    void DeleteValue(const wchar_t* name);

    static std::vector<BYTE> StringBytes(const std::wstring& text, bool withTerminator);

private:
    velmoralib::UniqueRegKey key_;
};

// Removes the key with its values; no error when it is missing.
void DeleteAgentKey();

bool AgentKeyExists();

}  // namespace rallix_test
