// Locks of the common library: a critical-section lock and a kernel-mutex lock behind
// one interface, the scoped guard that is the only way to take them, and the
// library's exception types.
//
// Contract: every failure of a lock raises VelmoraLibLockException by value; nothing
// here logs or catches. Both locks are recursive for their owner thread and must be
// released once per acquisition. Neither is copyable. A Lock guard always calls
// Unlock() in its destructor, whatever its held flag says; unlocking a lock that the
// thread does not hold is harmless for a WinMutex (the release fails and changes
// nothing), so a failed timed guard on a WinMutex is safe. A Mutex has no timed form.
#pragma once

#include <windows.h>

#include <string>

#include "commonlib/Win32/UniqueHandle.h"

namespace velmoralib {

class Lockable {
public:
    virtual ~Lockable();
    // True when the lock was acquired within the limit.
    virtual bool Lock(DWORD milliseconds) = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // Alternative acquisitions for derived locks; both are plain blocking ones here.
    virtual void LockMode1();
    virtual void LockMode2();

protected:
    Lockable() = default;
    Lockable(const Lockable&) = delete;
    Lockable& operator=(const Lockable&) = delete;
};

// A critical section: for threads of one process, recursive, no timed acquisition
// (Lock(milliseconds) always raises with ERROR_NOT_SUPPORTED). A section whose owner
// thread ended stays owned.
class Mutex : public Lockable {
public:
    Mutex();
    ~Mutex() override;
    bool Lock(DWORD milliseconds) override;
    void Lock() override;
    void Unlock() override;

private:
    CRITICAL_SECTION section_;
};

// A kernel mutex, optionally named and so shared between processes; a name that exists
// already opens the existing object. Recursive. When an owner thread ends while holding
// it, the next acquisition succeeds and WasAbandoned() stays true from then on.
// Construction raises when the mutex can be neither created nor opened.
class WinMutex : public Lockable {
public:
    WinMutex(const wchar_t* name = nullptr, SECURITY_ATTRIBUTES* security = nullptr, bool initialOwner = false);
    ~WinMutex() override;
    // False on time-out; raises on any other failed wait.
    bool Lock(DWORD milliseconds) override;
    void Lock() override;
    void Unlock() override;
    bool WasAbandoned() const;

private:
    UniqueHandle handle_;
    volatile LONG abandoned_;
};

// Tells the timed guard apart from the guard by mode.
struct Milliseconds {
    DWORD value;
};

class Lock {
public:
    // Mode 1 takes LockMode1(), mode 2 LockMode2(), anything else Lock(). Held afterwards.
    Lock(Lockable& lockable, int mode = 0);
    // Held only when the acquisition succeeded within the limit.
    Lock(Lockable& lockable, Milliseconds limit);
    virtual ~Lock();
    bool IsHeld() const;

    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    Lockable& lockable_;
    bool held_;
};

// Root of the library's exceptions; derives from no standard exception class.
class VelmoraException {
public:
    VelmoraException(const char* message, const char* sourceFile, int sourceLine);
    virtual const char* GetComponentName() const = 0;
    virtual ~VelmoraException();

    const std::string& Message() const { return message_; }
    const std::string& SourceFile() const { return sourceFile_; }
    int SourceLine() const { return sourceLine_; }

private:
    std::string message_;
    std::string sourceFile_;
    int sourceLine_;
};

class LibException : public VelmoraException {
public:
    LibException(const char* message, const char* sourceFile, int sourceLine);
    // "Velmora Common Lib".
    const char* GetComponentName() const override;

private:
    std::string componentName_;
};

class VelmoraLibLockException : public LibException {
public:
    VelmoraLibLockException(const char* message, const char* sourceFile, int sourceLine, DWORD errorCode);
    DWORD ErrorCode() const { return errorCode_; }

private:
    DWORD errorCode_;
};

}  // namespace velmoralib
