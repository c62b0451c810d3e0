// A token of the test process with the Administrators group for deny only, as an unelevated
// administrator has it under User Account Control: to act as a user who is not an administrator.
#pragma once

#include <windows.h>

#include "commonlib/Win32/UniqueHandle.h"

namespace rallix_test {

class TokenWithoutAdministrators {
public:
    // type: TokenPrimary to start a process with it, TokenImpersonation to ask about it.
    explicit TokenWithoutAdministrators(TOKEN_TYPE type);

    HANDLE Get() const { return token_.Get(); }  // null when it could not be made

private:
    velmoralib::UniqueHandle token_;
};

}  // namespace rallix_test
