// The tests' event and thread: a manual-reset event with one owner, and a thread that is
// joined when it goes out of scope.
//
// A std::thread that is still joinable when it is destroyed ends the process, so an ASSERT_*
// that returns between starting a thread and joining it would take every other test with it.
// JoiningThread joins on every way out instead, and the failure is reported. Its body must end
// by itself: waits inside it are bounded, so that a test that failed before releasing it still
// finishes.
#pragma once

#include <windows.h>

#include <thread>
#include <utility>

#include "commonlib/Win32/UniqueHandle.h"

namespace rallix_test {

// Long enough for any step of a test to have happened on a loaded machine.
constexpr DWORD kGenerousWaitMs = 10000;

class ManualResetEvent {
public:
    // Unnamed and not inherited unless asked; an existing name opens the existing object.
    explicit ManualResetEvent(const wchar_t* name = nullptr, bool inheritable = false);

    bool IsValid() const { return handle_.IsValid(); }
    HANDLE Get() const { return handle_.Get(); }
    void Set() const;
    void Reset() const;
    // True when the event is set within the limit (0: now).
    bool Wait(DWORD milliseconds) const;

private:
    velmoralib::UniqueHandle handle_;
};

class JoiningThread {
public:
    template <typename Body>
    explicit JoiningThread(Body&& body) : thread_(std::forward<Body>(body)) {}
    ~JoiningThread() { Join(); }

    JoiningThread(JoiningThread&&) noexcept = default;
    JoiningThread& operator=(JoiningThread&&) = delete;
    JoiningThread(const JoiningThread&) = delete;
    JoiningThread& operator=(const JoiningThread&) = delete;

    // Waits for the body to end; at once when it has been joined already.
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

}  // namespace rallix_test
