// The locks of the common library and their guard: recursion, the modes, timed acquisition,
// abandonment, named kernel mutexes, and the exceptions a failed lock raises.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "commonlib/Win32/Synchronization/Lock.h"
#include "tests/support/TestThreads.h"

using rallix_test::JoiningThread;
using rallix_test::ManualResetEvent;
using velmoralib::LibException;
using velmoralib::Lock;
using velmoralib::Lockable;
using velmoralib::Milliseconds;
using velmoralib::Mutex;
using velmoralib::VelmoraException;
using velmoralib::VelmoraLibLockException;
using velmoralib::WinMutex;

namespace {

// Long enough for another thread to have taken a free lock many times over.
const DWORD kSettleMilliseconds = 200;
// Upper limit for waits that are expected to succeed. It costs time only when a test is failing,
// because a wait ends as soon as its event is set.
const DWORD kGenerousMilliseconds = rallix_test::kGenerousWaitMs;

// Another thread that takes the lock through a guard of the given mode, reports when it
// holds it, and releases it again.
class Contender {
public:
    // The thread may start running before this constructor returns, so the event it sets has to be
    // built first; that is why acquired_ is declared above thread_. The guard lives until the end
    // of the lambda, so the lock is released right after the report. The lockable is held by
    // reference and must outlive the contender.
    Contender(Lockable& lockable, int mode)
        : thread_([this, &lockable, mode] {
              Lock guard(lockable, mode);
              acquired_.Set();
          }) {}
    // False means only that the lock was not taken within this time. The thread stays blocked in
    // its guard, so a later call can still return true; the nesting test asks the same contender
    // three times.
    bool WaitAcquired(DWORD milliseconds) { return acquired_.Wait(milliseconds); }

private:
    ManualResetEvent acquired_;
    JoiningThread thread_;  // joined before the event goes
};

std::unique_ptr<Lockable> MakeLock(bool kernel) {
    if (kernel) return std::make_unique<WinMutex>();
    return std::make_unique<Mutex>();
}

// The process id keeps two test runs at the same time from meeting in one named kernel object.
std::wstring UniqueName(const wchar_t* stem) {
    return std::wstring(stem) + L"-" + std::to_wstring(GetCurrentProcessId());
}

}  // namespace

// Modes 1 and 2 are plain blocking acquisitions, so every mode must recurse and must
// keep another thread out until the last guard is gone.
TEST(LockTests, NestedGuardsRecurseAndHoldOffOtherThreadsUntilBothAreGone) {
    for (bool kernel : {false, true}) {
        // Mode 7 stands for a value without a meaning of its own, which the guard treats like mode
        // 0. Two kinds of lock with four modes give eight rounds.
        for (int mode : {0, 1, 2, 7}) {
            SCOPED_TRACE(std::string(kernel ? "WinMutex" : "Mutex") + " mode " + std::to_string(mode));
            std::unique_ptr<Lockable> lockable = MakeLock(kernel);
            auto outer = std::make_unique<Lock>(*lockable, mode);
            auto inner = std::make_unique<Lock>(*lockable, mode);
            EXPECT_TRUE(outer->IsHeld());
            EXPECT_TRUE(inner->IsHeld());

            // Declared after the lock and both guards, so it is destroyed, and its thread joined,
            // while the lock still exists. A return from the test before outer.reset() would make
            // that join wait for a lock this thread still holds, hence EXPECT rather than ASSERT
            // below.
            Contender contender(*lockable, mode);
            EXPECT_FALSE(contender.WaitAcquired(kSettleMilliseconds));
            // Two acquisitions need two releases: this takes the count from 2 to 1, and the
            // contender must still be kept out.
            inner.reset();
            EXPECT_FALSE(contender.WaitAcquired(kSettleMilliseconds));
            outer.reset();
            EXPECT_TRUE(contender.WaitAcquired(kGenerousMilliseconds));
        }
    }
}

TEST(LockTests, GuardModeSelectsTheAcquisition) {
    class Recording : public Lockable {
    public:
        // No row below expects a "T", so this letter would show up if an int mode were ever taken
        // for a timeout.
        bool Lock(DWORD) override {
            calls += "T";
            return true;
        }
        void Lock() override { calls += "L"; }
        void Unlock() override { calls += "U"; }
        void LockMode1() override { calls += "1"; }
        void LockMode2() override { calls += "2"; }
        std::string calls;
    };
    class BaseModes : public Recording {
    public:
        // The qualified call skips the overrides in Recording and runs the base versions, which go
        // back through the virtual Lock() and so leave an "L".
        void LockMode1() override { Lockable::LockMode1(); }
        void LockMode2() override { Lockable::LockMode2(); }
    };
    struct Case {
        int mode;
        const char* overridden;  // calls with LockMode1/2 overridden
        const char* inherited;   // calls with the base LockMode1/2
    };
    // Mode 1 gives "1U" when LockMode1 is overridden, and "LU" when the base version forwards to
    // Lock(). The values 3 and -1 show that anything but 1 and 2 ends in the plain Lock().
    const Case cases[] = {{0, "LU", "LU"}, {1, "1U", "LU"}, {2, "2U", "LU"}, {3, "LU", "LU"}, {-1, "LU", "LU"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Recording overridden;
        BaseModes inherited;
        { Lock guard(overridden, c.mode); }
        { Lock guard(inherited, c.mode); }
        // Compared after the guards' blocks have closed, since the "U" is added by the guard's
        // destructor.
        EXPECT_EQ(overridden.calls, c.overridden);
        EXPECT_EQ(inherited.calls, c.inherited);
    }
}

TEST(LockTests, GuardUnlocksWhateverItsHeldFlagSays) {
    class Refusing : public Lockable {
    public:
        bool Lock(DWORD) override { return false; }
        void Lock() override {}
        void Unlock() override { ++unlocks; }
        int unlocks = 0;
    };
    Refusing refusing;
    {
        Lock guard(refusing, Milliseconds{5});
        EXPECT_FALSE(guard.IsHeld());
    }
    // The guard calls Unlock even though the timed attempt was refused, so a Lockable used with a
    // timeout must cope with an Unlock from a thread that does not own it.
    EXPECT_EQ(refusing.unlocks, 1);
}

TEST(LockTests, TimedGuardOnWinMutexHeldElsewhereIsNotHeldAndLeavesTheOwnerHolding) {
    WinMutex mutex;
    // Declared before the owner thread, which uses both by reference, so that they are destroyed
    // after it.
    ManualResetEvent held, release;
    JoiningThread owner([&] {
        Lock guard(mutex);
        held.Set();
        // The wait is bounded so that the thread still ends, and can be joined, if the test
        // returns early without setting the release event.
        release.Wait(kGenerousMilliseconds);
    });
    ASSERT_TRUE(held.Wait(kGenerousMilliseconds));
    {
        Lock guard(mutex, Milliseconds{100});
        EXPECT_FALSE(guard.IsHeld());
    }
    // The guard's Unlock must not have released the owner's hold.
    EXPECT_FALSE(mutex.Lock(0));
    release.Set();
    owner.Join();
    {
        Lock guard(mutex, Milliseconds{kGenerousMilliseconds});
        EXPECT_TRUE(guard.IsHeld());
    }
    // The owner gave the mutex back through its guard before its thread ended, and a timeout is
    // not an abandonment either.
    EXPECT_FALSE(mutex.WasAbandoned());
}

TEST(LockTests, TimedGuardOnMutexRaisesNotSupportedAndLeavesTheSectionFree) {
    Mutex mutex;
    bool raised = false;
    try {
        Lock guard(mutex, Milliseconds{100});
        ADD_FAILURE() << "the guard was built";
    } catch (const VelmoraLibLockException& e) {
        raised = true;
        EXPECT_EQ(e.ErrorCode(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        EXPECT_EQ(e.Message(), "Mutex::Lock Error! We dont support a timeout lock!");
        // Compared as exact text, so an exception raised with an absolute or differently written
        // path would fail here.
        EXPECT_EQ(e.SourceFile(), ".\\Win32\\Synchronization\\Lock.cpp");
        EXPECT_GT(e.SourceLine(), 0);
        EXPECT_STREQ(e.GetComponentName(), "Velmora Common Lib");
    }
    EXPECT_TRUE(raised);
    // Had the section been entered, this thread would now own it.
    Contender contender(mutex, 0);
    // The check needs a second thread: the lock is recursive, so this thread could enter again
    // even if the failed guard had left the section owned.
    EXPECT_TRUE(contender.WaitAcquired(kGenerousMilliseconds));
}

TEST(LockTests, AcquisitionAfterTheOwnerEndedSucceedsAndMarksTheMutexAbandoned) {
    for (bool timed : {false, true}) {
        SCOPED_TRACE(timed ? "timed" : "blocking");
        // A fresh mutex for each round, because the abandoned mark stays set once it has been
        // made.
        WinMutex mutex;
        // The owner thread ends while it owns the mutex.
        JoiningThread([&] { mutex.Lock(); }).Join();
        // Windows reports the abandonment to the next thread whose wait succeeds, so nothing is
        // known of it before the acquisition below.
        EXPECT_FALSE(mutex.WasAbandoned());
        if (timed) {
            Lock guard(mutex, Milliseconds{kGenerousMilliseconds});
            EXPECT_TRUE(guard.IsHeld());
        } else {
            Lock guard(mutex);
        }
        EXPECT_TRUE(mutex.WasAbandoned());
        // Never reset by a later, ordinary acquisition.
        { Lock guard(mutex); }
        EXPECT_TRUE(mutex.WasAbandoned());
        Contender contender(mutex, 0);
        EXPECT_TRUE(contender.WaitAcquired(kGenerousMilliseconds));
    }
}

TEST(LockTests, NamedWinMutexOpensTheExistingObject) {
    const std::wstring name = UniqueName(L"rallix-lock-test");
    WinMutex first(name.c_str());
    WinMutex second(name.c_str());
    // CreateMutexW returns a valid handle to the existing mutex and tells of it only through the
    // last error. The check must therefore follow the second constructor directly, and that
    // constructor must leave the last error alone.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

    Lock held(first);
    // Starts as true so that the test fails if the thread never stores its result.
    bool takenMeanwhile = true;
    // Tried from another thread because this one already owns the mutex and would get it again by
    // recursion, which would prove nothing about the two objects being the same.
    JoiningThread([&] { takenMeanwhile = second.Lock(100); }).Join();
    EXPECT_FALSE(takenMeanwhile) << "the second object is a different mutex";
}

// CreateMutexW fails with ERROR_INVALID_HANDLE when the name belongs to another kind of object.
TEST(LockTests, WinMutexThatCannotBeCreatedRaisesWithTheLastError) {
    const std::wstring name = UniqueName(L"rallix-lock-test-event");
    // Occupies the name with an event and must stay alive until the mutex constructor has run, or
    // the name would be free again.
    ManualResetEvent event(name.c_str());
    ASSERT_TRUE(event.IsValid());
    bool raised = false;
    try {
        WinMutex mutex(name.c_str());
    } catch (const VelmoraLibLockException& e) {
        raised = true;
        EXPECT_EQ(e.ErrorCode(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(e.Message(), "WinMutex::WinMutex Error! Can not create mutex!");
        EXPECT_EQ(e.SourceFile(), ".\\Win32\\Synchronization\\Lock.cpp");
    }
    EXPECT_TRUE(raised);
}

TEST(LockTests, ExceptionsCarryTheirFieldsAndCopyByValue) {
    std::unique_ptr<VelmoraLibLockException> original =
        std::make_unique<VelmoraLibLockException>("what failed", ".\\some\\File.cpp", 42, 1234);
    VelmoraLibLockException copy = *original;
    // Destroying the original first shows that the copy owns its texts instead of pointing into
    // the source object.
    original.reset();

    EXPECT_EQ(copy.Message(), "what failed");
    EXPECT_EQ(copy.SourceFile(), ".\\some\\File.cpp");
    EXPECT_EQ(copy.SourceLine(), 42);
    EXPECT_EQ(copy.ErrorCode(), 1234u);
    EXPECT_STREQ(copy.GetComponentName(), "Velmora Common Lib");

    // Raised by value and caught through the root of the hierarchy.
    try {
        throw copy;
    } catch (const VelmoraException& e) {
        EXPECT_STREQ(e.GetComponentName(), "Velmora Common Lib");
        EXPECT_EQ(e.SourceLine(), 42);
        // Catching by reference keeps the thrown object's real type, so both casts can find their
        // way down from the root to the lock exception and its error code.
        const LibException* lib = dynamic_cast<const LibException*>(&e);
        ASSERT_NE(lib, nullptr);
        const auto* lock = dynamic_cast<const VelmoraLibLockException*>(lib);
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(lock->ErrorCode(), 1234u);
    }

    LibException lib("plain", "f.cpp", 7);
    LibException libCopy(lib);
    EXPECT_STREQ(libCopy.GetComponentName(), "Velmora Common Lib");
    EXPECT_EQ(libCopy.Message(), "plain");
}
