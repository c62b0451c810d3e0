// Base class for an object that owns one background thread: a derived class supplies
// the body in ThreadStart(), which polls IsStopRequested().
//
// Contract: stopping is cooperative first and forced last. RequestStop() only sets a
// flag; WaitOrTerminate() waits a bounded time and then terminates the thread, and
// always closes the handle. The stop flag is never cleared, so a body started again
// after a stop request sees it at once. Start, WaitOrTerminate and destruction belong
// to one controlling thread; RequestStop and IsStopRequested may be called from any.
// A derived class whose body uses its own members must stop the thread in its own
// destructor (RequestStop, then WaitOrTerminate(1000)), before those members go.
#pragma once

#include <windows.h>

#include "commonlib/Win32/Synchronization/Lock.h"
#include "commonlib/Win32/UniqueHandle.h"

namespace velmoralib {

class WinThread {
public:
    // The name is neither stored nor used.
    explicit WinThread(const wchar_t* name);
    virtual ~WinThread();

    // True when a thread runs afterwards; a running thread is left alone.
    virtual bool Start();
    // True once the body has begun; polls every 100 ms up to the limit.
    virtual bool WaitForStart(DWORD milliseconds);
    virtual void RequestStop();
    // The argument is ignored; returns the stop flag.
    virtual bool CheckStop(int value);

    bool IsStopRequested();
    // True when the thread ended by itself within the limit, or there was none. False
    // after a forced termination (*terminated set) or a failed query or termination;
    // the last Win32 error then tells which (0 after a termination).
    bool WaitOrTerminate(DWORD milliseconds, bool* terminated = nullptr);

    DWORD ThreadId() const { return threadId_; }

    WinThread(const WinThread&) = delete;
    WinThread& operator=(const WinThread&) = delete;

protected:
    virtual void ThreadStart() = 0;

private:
    static unsigned __stdcall ThreadProc(void* argument);

    UniqueHandle threadHandle_;  // empty whenever threadId_ is 0
    DWORD threadId_;
    bool stopFlag_;
    Mutex stopLock_;
    volatile LONG runState_;
};

}  // namespace velmoralib
