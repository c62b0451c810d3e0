// Writes and removes values below the agent's registry key, HKLM\Software\Dorvane\Velmora
// in the 32-bit view that the library reads, including malformed values that a normal
// string write cannot produce (odd sizes, no terminating NUL).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace rallix_test {

constexpr const wchar_t* kAgentKeyPath = L"Software\\Dorvane\\Velmora";

class AgentKey {
public:
    AgentKey() {
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAgentKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                            nullptr, &key_, nullptr) != ERROR_SUCCESS) {
            key_ = nullptr;
        }
    }
    ~AgentKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    AgentKey(const AgentKey&) = delete;
    AgentKey& operator=(const AgentKey&) = delete;

    bool IsOpen() const { return key_ != nullptr; }

    // Stores exactly the given bytes. Wine silently adds a NUL character to a string value
    // whose data is followed by one in memory, so the bytes are followed by a non-NUL guard.
    LSTATUS WriteBytes(const wchar_t* name, DWORD type, const std::vector<BYTE>& bytes) {
        std::vector<BYTE> guarded(bytes);
        guarded.push_back('G');
        guarded.push_back('G');
        return RegSetValueExW(key_, name, 0, type, guarded.data(), static_cast<DWORD>(bytes.size()));
    }
    // A string value with its terminating NUL.
    LSTATUS WriteString(const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
        return WriteBytes(name, type, StringBytes(text, true));
    }
    void DeleteValue(const wchar_t* name) { RegDeleteValueW(key_, name); }

    static std::vector<BYTE> StringBytes(const std::wstring& text, bool withTerminator) {
        const BYTE* first = reinterpret_cast<const BYTE*>(text.c_str());
        return std::vector<BYTE>(first, first + (text.size() + (withTerminator ? 1 : 0)) * sizeof(wchar_t));
    }

private:
    HKEY key_ = nullptr;
};

// Removes the key with its values; no error when it is missing.
inline void DeleteAgentKey() {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kAgentKeyPath, KEY_WOW64_32KEY, 0);
}

inline bool AgentKeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAgentKeyPath, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

}  // namespace rallix_test
