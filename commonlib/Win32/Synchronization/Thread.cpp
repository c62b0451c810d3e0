/*
 * Runs a derived class's body on one background thread and ends it on request. Start() creates the
 * thread, ThreadProc marks it as begun and calls ThreadStart(), and the stop flag, guarded by
 * stopLock_, is how the controller and the body communicate. WaitOrTerminate() closes the handle
 * and zeroes threadId_, after which Start() can create a new thread.
 */
#include "commonlib/Win32/Synchronization/Thread.h"

#include <process.h>

#include "commonlib/VelmoraLog.h"

namespace velmoralib {

WinThread::WinThread(const wchar_t* /*name*/) : threadId_(0), stopFlag_(false), runState_(0) {}

WinThread::~WinThread() {
    {
        // The inner block releases stopLock_ before the wait. The body needs that lock in
        // IsStopRequested(), so holding it here would keep the body from seeing the request.
        velmoralib::Lock guard(stopLock_);
        stopFlag_ = true;
    }
    WaitOrTerminate(1000, nullptr);
}

bool WinThread::Start() {
    if (threadHandle_.IsValid()) {
        DWORD exitCode = 0;
        if (GetExitCodeThread(threadHandle_.Get(), &exitCode) && exitCode == STILL_ACTIVE) {
            return true;
        }
        threadHandle_.Reset();
        threadId_ = 0;
    }
    unsigned threadId = 0;
    // Created suspended, so that the handle and threadId_ are stored before the body runs.
    threadHandle_.Reset(reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, &WinThread::ThreadProc, this, CREATE_SUSPENDED, &threadId)));
    if (!threadHandle_.IsValid()) {
        threadId_ = 0;
        g_log.Print(LogLevel::kCritical, L".\\Win32\\Synchronization\\Thread.cpp", L"velmoralib::WinThread::Start",
                    __LINE__, L"Can not create thread!");
        return false;
    }
    threadId_ = threadId;
    ResumeThread(threadHandle_.Get());
    return true;
}

bool WinThread::WaitForStart(DWORD milliseconds) {
    // Counted wide, so that a limit near INFINITE cannot wrap the count and wait forever.
    unsigned long long waited = 0;
    // Time is counted in whole steps of 100 ms: a limit of 250 allows three sleeps, about 300 ms.
    while (runState_ == 0 && waited < milliseconds) {
        Sleep(100);
        waited += 100;
    }
    return runState_ == 1;
}

void WinThread::RequestStop() {
    velmoralib::Lock guard(stopLock_);
    stopFlag_ = true;
}

bool WinThread::CheckStop(int /*value*/) { return IsStopRequested(); }

bool WinThread::IsStopRequested() {
    velmoralib::Lock guard(stopLock_);
    return stopFlag_;
}

bool WinThread::WaitOrTerminate(DWORD milliseconds, bool* terminated) {
    // With no thread, *terminated is left as the caller set it.
    if (threadId_ == 0) return true;
    if (terminated != nullptr) *terminated = false;
    bool ended = true;
    DWORD error = 0;
    DWORD exitCode = 0;
    if (!GetExitCodeThread(threadHandle_.Get(), &exitCode)) {
        error = GetLastError();
        ended = false;
    } else if (exitCode == STILL_ACTIVE && WaitForSingleObject(threadHandle_.Get(), milliseconds) != WAIT_OBJECT_0) {
        ended = false;
        if (!TerminateThread(threadHandle_.Get(), 0)) {
            error = GetLastError();
        } else if (terminated != nullptr) {
            *terminated = true;
        }
    }
    threadHandle_.Reset();
    threadId_ = 0;
    // Set last, because closing the handle may change the last error.
    SetLastError(error);
    return ended;
}

unsigned __stdcall WinThread::ThreadProc(void* argument) {
    if (argument == nullptr) return 0;
    WinThread* self = static_cast<WinThread*>(argument);
    InterlockedExchange(&self->runState_, 1);
    // An exception leaving a thread procedure ends the whole host process; the body's
    // failure ends only this thread, whose exit code is 0 either way.
    try {
        self->ThreadStart();
    } catch (...) {}
    return 0;
}

}  // namespace velmoralib
