// A token of the test process with the Administrators group for deny only, as an unelevated
// administrator has it under User Account Control: to act as a user who is not an administrator.
#pragma once

#include <windows.h>

namespace rallix_test {

class TokenWithoutAdministrators {
public:
    // type: TokenPrimary to start a process with it, TokenImpersonation to ask about it.
    explicit TokenWithoutAdministrators(TOKEN_TYPE type) {
        HANDLE own = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own)) return;
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof(sid);
        HANDLE restricted = nullptr;
        SID_AND_ATTRIBUTES denyOnly = {sid, 0};
        if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) &&
            CreateRestrictedToken(own, 0, 1, &denyOnly, 0, nullptr, 0, nullptr, &restricted)) {
            DuplicateTokenEx(restricted, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, type, &token_);
            CloseHandle(restricted);
        }
        CloseHandle(own);
    }
    ~TokenWithoutAdministrators() {
        if (token_ != nullptr) CloseHandle(token_);
    }
    TokenWithoutAdministrators(const TokenWithoutAdministrators&) = delete;
    TokenWithoutAdministrators& operator=(const TokenWithoutAdministrators&) = delete;

    HANDLE Get() const { return token_; }  // null when it could not be made

private:
    HANDLE token_ = nullptr;
};

}  // namespace rallix_test
