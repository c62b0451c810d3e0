/*
 * Wraps two Windows locks behind one interface, plus the guard that takes them and the exceptions
 * they raise. A guard acquires in its constructor, by mode or with a time limit, and its
 * destructor releases through the same Lockable. The critical section works only within one
 * process and refuses a time limit, while the kernel mutex waits on a handle and also records that
 * an earlier owner died. Failed waits carry the Win32 error code out in the exception.
 */
#include "commonlib/Win32/Synchronization/Lock.h"

namespace velmoralib {

namespace {
const char kLockSourceFile[] = ".\\Win32\\Synchronization\\Lock.cpp";
}

Lockable::~Lockable() = default;

void Lockable::LockMode1() { Lock(); }

void Lockable::LockMode2() { Lock(); }

Mutex::Mutex() { InitializeCriticalSection(&section_); }

Mutex::~Mutex() { DeleteCriticalSection(&section_); }

bool Mutex::Lock(DWORD /*milliseconds*/) {
    throw VelmoraLibLockException("Mutex::Lock Error! We dont support a timeout lock!", kLockSourceFile, __LINE__,
                                  ERROR_NOT_SUPPORTED);
}

void Mutex::Lock() { EnterCriticalSection(&section_); }

void Mutex::Unlock() { LeaveCriticalSection(&section_); }

// For a name that already exists, Windows ignores initialOwner, so the creator must still call
// Lock() before relying on ownership.
WinMutex::WinMutex(const wchar_t* name, SECURITY_ATTRIBUTES* security, bool initialOwner)
    : handle_(CreateMutexW(security, initialOwner ? TRUE : FALSE, name)), abandoned_(0) {
    if (!handle_.IsValid()) {
        // Read before the exception is built, because creating its strings may change the thread's
        // last error.
        const DWORD error = GetLastError();
        throw VelmoraLibLockException("WinMutex::WinMutex Error! Can not create mutex!", kLockSourceFile, __LINE__,
                                      error);
    }
}

WinMutex::~WinMutex() = default;

bool WinMutex::Lock(DWORD milliseconds) {
    switch (WaitForSingleObject(handle_.Get(), milliseconds)) {
    case WAIT_OBJECT_0:
        return true;
    case WAIT_ABANDONED:
        // An abandoned wait still grants ownership, so this counts as acquired and needs an
        // Unlock() like any other.
        InterlockedExchange(&abandoned_, 1);
        return true;
    case WAIT_TIMEOUT:
        return false;
    default: {
        const DWORD error = GetLastError();
        throw VelmoraLibLockException("WinMutex::Lock Error!", kLockSourceFile, __LINE__, error);
    }
    }
}

void WinMutex::Lock() {
    switch (WaitForSingleObject(handle_.Get(), INFINITE)) {
    case WAIT_OBJECT_0:
        return;
    case WAIT_ABANDONED:
        InterlockedExchange(&abandoned_, 1);
        return;
    default: {
        const DWORD error = GetLastError();
        throw VelmoraLibLockException("WinMutex::Lock Error!", kLockSourceFile, __LINE__, error);
    }
    }
}

// A release by a thread that does not own the mutex fails harmlessly; the guard of a
// failed timed acquisition relies on that.
void WinMutex::Unlock() { ReleaseMutex(handle_.Get()); }

bool WinMutex::WasAbandoned() const { return abandoned_ != 0; }

Lock::Lock(Lockable& lockable, int mode) : lockable_(lockable), held_(false) {
    if (mode == 1) {
        lockable_.LockMode1();
    } else if (mode == 2) {
        lockable_.LockMode2();
    } else {
        lockable_.Lock();
    }
    // Reached only when the acquisition returned. If it raised, the constructor never completes,
    // so the destructor does not run and nothing is released.
    held_ = true;
}

Lock::Lock(Lockable& lockable, Milliseconds limit) : lockable_(lockable), held_(lockable.Lock(limit.value)) {}

Lock::~Lock() { lockable_.Unlock(); }

bool Lock::IsHeld() const { return held_; }

// A null pointer becomes an empty text, since a std::string must not be built from null.
VelmoraException::VelmoraException(const char* message, const char* sourceFile, int sourceLine)
    : message_(message ? message : ""), sourceFile_(sourceFile ? sourceFile : ""), sourceLine_(sourceLine) {}

VelmoraException::~VelmoraException() = default;

LibException::LibException(const char* message, const char* sourceFile, int sourceLine)
    : VelmoraException(message, sourceFile, sourceLine), componentName_("Velmora Common Lib") {}

const char* LibException::GetComponentName() const { return componentName_.c_str(); }

VelmoraLibLockException::VelmoraLibLockException(const char* message, const char* sourceFile, int sourceLine,
                                                 DWORD errorCode)
    : LibException(message, sourceFile, sourceLine), errorCode_(errorCode) {}

}  // namespace velmoralib
