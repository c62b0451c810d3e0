// The agent's registry key as the tests set it up, in the 32-bit view the library reads.
#include "tests/support/AgentRegistry.h"

namespace rallix_test {

AgentKey::AgentKey() {
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAgentKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr,
                        key_.Receive(), nullptr) != ERROR_SUCCESS) {
        key_.Release();  // what a failed call leaves there is no key to close
    }
}

LSTATUS AgentKey::WriteBytes(const wchar_t* name, DWORD type, const std::vector<BYTE>& bytes) {
    std::vector<BYTE> guarded(bytes);
    guarded.push_back('G');
    guarded.push_back('G');
    return RegSetValueExW(key_.Get(), name, 0, type, guarded.data(), static_cast<DWORD>(bytes.size()));
}

LSTATUS AgentKey::WriteString(const wchar_t* name, const std::wstring& text, DWORD type) {
    return WriteBytes(name, type, StringBytes(text, true));
}

void AgentKey::DeleteValue(const wchar_t* name) { RegDeleteValueW(key_.Get(), name); }

std::vector<BYTE> AgentKey::StringBytes(const std::wstring& text, bool withTerminator) {
    const BYTE* first = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(first, first + (text.size() + (withTerminator ? 1 : 0)) * sizeof(wchar_t));
}

void DeleteAgentKey() { RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kAgentKeyPath, KEY_WOW64_32KEY, 0); }

bool AgentKeyExists() {
    velmoralib::UniqueRegKey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAgentKeyPath, 0, KEY_READ | KEY_WOW64_32KEY, key.Receive()) ==
           ERROR_SUCCESS;
}

}  // namespace rallix_test
