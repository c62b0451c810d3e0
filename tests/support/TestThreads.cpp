// The tests' manual-reset event over the kernel's event object.
#include "tests/support/TestThreads.h"

namespace rallix_test {

// Wraps a named or unnamed kernel event that starts unset and, once Set, lets every Wait through
// until Reset.
ManualResetEvent::ManualResetEvent(const wchar_t* name, bool inheritable) {
    SECURITY_ATTRIBUTES security = {sizeof(security), nullptr, inheritable ? TRUE : FALSE};
    handle_.Reset(CreateEventW(&security, TRUE, FALSE, name));
}

void ManualResetEvent::Set() const { SetEvent(handle_.Get()); }

void ManualResetEvent::Reset() const { ResetEvent(handle_.Get()); }

bool ManualResetEvent::Wait(DWORD milliseconds) const {
    // A timeout and a failed wait both give false.
    return WaitForSingleObject(handle_.Get(), milliseconds) == WAIT_OBJECT_0;
}

}  // namespace rallix_test
