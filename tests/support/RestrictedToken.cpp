// The restricted token of the rights tests, made from the test process's own token.
#include "tests/support/RestrictedToken.h"

namespace rallix_test {

using velmoralib::UniqueHandle;

TokenWithoutAdministrators::TokenWithoutAdministrators(TOKEN_TYPE type) {
    UniqueHandle own;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, own.Receive())) return;
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(sid);
    UniqueHandle restricted;
    SID_AND_ATTRIBUTES denyOnly = {sid, 0};
    if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) &&
        CreateRestrictedToken(own.Get(), 0, 1, &denyOnly, 0, nullptr, 0, nullptr, restricted.Receive())) {
        DuplicateTokenEx(restricted.Get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, type, token_.Receive());
    }
}

}  // namespace rallix_test
