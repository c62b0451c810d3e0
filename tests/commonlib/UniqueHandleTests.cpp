// The handle owners: each closes what it holds when it ends or takes another value, hands a
// value over without closing it, and counts NULL and INVALID_HANDLE_VALUE as empty.
#include "commonlib/Win32/UniqueHandle.h"

#include "tests/support/TestPaths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>

using velmoralib::UniqueFindHandle;
using velmoralib::UniqueHandle;
using velmoralib::UniqueModule;
using velmoralib::UniqueProcessInformation;
using velmoralib::UniqueRegKey;

namespace {

// Handle values are handed out again once closed, so each check looks at a value right after
// the owner let it go, before anything else can be opened.
bool IsOpen(HANDLE handle) {
    // GetHandleInformation fails on a value that names no open handle, so its result alone answers
    // the question and the flags are ignored.
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != FALSE;
}

// The event has no name, so each call makes a separate kernel object with a handle of its own.
HANDLE NewEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

// A copy would leave two owners holding one value, and the second to end would close it again, by
// then perhaps a handle that belongs to someone else.
static_assert(!std::is_copy_constructible_v<UniqueHandle> && !std::is_copy_assignable_v<UniqueHandle>);
static_assert(std::is_nothrow_move_constructible_v<UniqueHandle> && std::is_nothrow_move_assignable_v<UniqueHandle>);
// is_convertible looks at implicit conversion only, so this stops an owner from being passed
// silently where a HANDLE is expected.
static_assert(!std::is_convertible_v<UniqueHandle, HANDLE>, "Get() says where the value is passed on");
static_assert(!std::is_copy_constructible_v<UniqueProcessInformation>);
static_assert(std::is_nothrow_move_constructible_v<UniqueProcessInformation>);

TEST(UniqueHandleTest, EmptyValuesAreNotValid) {
    EXPECT_FALSE(UniqueHandle().IsValid());
    EXPECT_EQ(UniqueHandle().Get(), nullptr);
    EXPECT_FALSE(UniqueHandle(nullptr).IsValid());
    // CreateFileW reports failure with this value and many other calls with NULL, so either result
    // can be wrapped directly and then tested with IsValid().
    EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE).IsValid());
    // FindFirstFileW fails with INVALID_HANDLE_VALUE, which is what an empty search holds.
    EXPECT_FALSE(UniqueFindHandle().IsValid());
    // The empty value depends on the owner type: nullptr for UniqueHandle above,
    // INVALID_HANDLE_VALUE for a search.
    EXPECT_EQ(UniqueFindHandle().Get(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(UniqueRegKey().IsValid());
    EXPECT_FALSE(UniqueProcessInformation().IsValid());
}

TEST(UniqueHandleTest, ClosesWhatItHoldsWhenItEnds) {
    HANDLE event = NewEvent();
    // Shows that IsOpen answers true for a live handle, so that the false after the scope can only
    // mean the owner closed it.
    ASSERT_TRUE(IsOpen(event));
    {
        UniqueHandle owner(event);
        EXPECT_TRUE(owner.IsValid());
        EXPECT_EQ(owner.Get(), event);
    }
    EXPECT_FALSE(IsOpen(event));
}

TEST(UniqueHandleTest, ResetClosesTheOldValueAndTakesTheNewOne) {
    HANDLE first = NewEvent();
    // Both events are open at once, so their values differ and closing the first cannot be hidden
    // by the second reusing its number.
    HANDLE second = NewEvent();
    UniqueHandle owner(first);
    owner.Reset(second);
    EXPECT_FALSE(IsOpen(first));
    EXPECT_TRUE(IsOpen(second));
    EXPECT_EQ(owner.Get(), second);

    // The value it already holds stays open.
    owner.Reset(second);
    // Closing without comparing first would leave the owner with a dead value, which it would
    // close once more at its end.
    EXPECT_TRUE(IsOpen(second));

    owner.Reset();
    EXPECT_FALSE(IsOpen(second));
    EXPECT_FALSE(owner.IsValid());
}

TEST(UniqueHandleTest, ReleaseHandsTheValueOverWithoutClosingIt) {
    HANDLE event = NewEvent();
    HANDLE released = nullptr;
    {
        UniqueHandle owner(event);
        released = owner.Release();
        EXPECT_FALSE(owner.IsValid());
        EXPECT_EQ(owner.Get(), nullptr);
    }
    EXPECT_EQ(released, event);
    EXPECT_TRUE(IsOpen(event));
    // After Release() the owner no longer closes the event, so the test has to.
    CloseHandle(event);
}

TEST(UniqueHandleTest, MovingHandsTheValueOverAndAssignmentClosesWhatTheTargetHeld) {
    HANDLE first = NewEvent();
    HANDLE second = NewEvent();
    UniqueHandle source(first);
    UniqueHandle moved(std::move(source));
    // Reading the moved-from owner is intended: it must be empty, or both destructors would close
    // the same value.
    EXPECT_FALSE(source.IsValid());
    EXPECT_EQ(moved.Get(), first);

    UniqueHandle target(second);
    // The target already owns second, so the assignment has two duties: close second and take
    // first from moved.
    target = std::move(moved);
    EXPECT_FALSE(IsOpen(second));
    EXPECT_TRUE(IsOpen(first));
    EXPECT_EQ(target.Get(), first);
    EXPECT_FALSE(moved.IsValid());

    // Through the reference both sides are one object. An assignment that closed its target before
    // taking the source's value would lose first here.
    UniqueHandle& alias = target;
    target = std::move(alias);
    EXPECT_TRUE(IsOpen(first)) << "a move onto itself keeps the value";
}

TEST(UniqueHandleTest, ReceiveClosesWhatIsHeldAndHandsOutTheEmptyValue) {
    HANDLE old = NewEvent();
    UniqueHandle owner(old);
    // Receive() serves calls that return a handle through a pointer. The held value is closed
    // first, since the write through the pointer would overwrite it and leak it.
    HANDLE* slot = owner.Receive();
    EXPECT_FALSE(IsOpen(old));
    EXPECT_EQ(*slot, nullptr);
    *slot = NewEvent();
    // The owner sees the new event with no further call, so the slot is its own storage and it
    // will close what was written there.
    EXPECT_TRUE(owner.IsValid());
}

TEST(UniqueHandleTest, RegistryKeyIsClosedWhenItsOwnerEnds) {
    HKEY raw = nullptr;
    {
        UniqueRegKey key;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.Receive()), ERROR_SUCCESS);
        ASSERT_TRUE(key.IsValid());
        raw = key.Get();
        // With every output left out, RegQueryInfoKeyW serves as a probe for whether the key is
        // open. The same call after the scope must fail.
        EXPECT_EQ(RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr),
                  ERROR_SUCCESS);
    }
    EXPECT_EQ(RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_INVALID_HANDLE);
}

TEST(UniqueHandleTest, SearchIsEndedWhenItsOwnerEnds) {
    wchar_t folder[MAX_PATH] = {};
    ASSERT_GT(GetWindowsDirectoryW(folder, MAX_PATH), 0u);
    WIN32_FIND_DATAW found;
    HANDLE raw = INVALID_HANDLE_VALUE;
    {
        UniqueFindHandle search(FindFirstFileW((std::wstring(folder) + L"\\*").c_str(), &found));
        ASSERT_TRUE(search.IsValid());
        raw = search.Get();
    }
    // A search has its own probe: FindNextFileW on the ended handle.
    EXPECT_FALSE(FindNextFileW(raw, &found));
    // FALSE alone could also mean that no files are left, so the error code has to tell an ended
    // search from a finished one.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    UniqueFindHandle missing(FindFirstFileW(L"C:\\rallix-no-such-folder\\*", &found));
    EXPECT_FALSE(missing.IsValid());
}

// The test program never loads the library itself, so its module is there only while owned.
TEST(UniqueHandleTest, ModuleIsUnloadedWhenItsOwnerEnds) {
    const std::wstring folder = rallix_test::TestExecutableFolder();
    ASSERT_FALSE(folder.empty());
    // The name is appended without a separator, so the folder must already end in one.
    const std::wstring dll = folder + L"rallix.dll";
    // GetModuleHandleW does not raise the module's reference count, so neither this check nor the
    // later ones keep the library loaded.
    ASSERT_EQ(GetModuleHandleW(L"rallix.dll"), nullptr);
    {
        UniqueModule module(LoadLibraryW(dll.c_str()));
        ASSERT_TRUE(module.IsValid()) << "rallix.dll is missing beside the test program";
        EXPECT_EQ(GetModuleHandleW(L"rallix.dll"), module.Get());
    }
    EXPECT_EQ(GetModuleHandleW(L"rallix.dll"), nullptr);
    EXPECT_FALSE(UniqueModule(LoadLibraryW(L"C:\\rallix-no-such-folder\\missing.dll")).IsValid());
}

// Two events stand in for the process and thread handles that CreateProcessW fills in.
TEST(UniqueHandleTest, ProcessInformationOwnsBothHandles) {
    HANDLE process = NewEvent();
    HANDLE thread = NewEvent();
    UniqueProcessInformation created;
    *created.Receive() = PROCESS_INFORMATION{process, thread, 11, 22};
    EXPECT_TRUE(created.IsValid());
    EXPECT_EQ(created.Process(), process);
    EXPECT_EQ(created.Thread(), thread);
    EXPECT_EQ(created.ProcessId(), 11u);
    EXPECT_EQ(created.ThreadId(), 22u);

    UniqueProcessInformation moved(std::move(created));
    EXPECT_FALSE(created.IsValid());
    EXPECT_EQ(created.Process(), nullptr);
    EXPECT_TRUE(IsOpen(process));
    // One Reset() closes both handles and also clears the ids, so that no stale process id
    // outlives its handle.
    moved.Reset();
    EXPECT_FALSE(IsOpen(process));
    EXPECT_FALSE(IsOpen(thread));
    EXPECT_FALSE(moved.IsValid());
    EXPECT_EQ(moved.ProcessId(), 0u);

    HANDLE kept = NewEvent();
    UniqueProcessInformation releasing;
    *releasing.Receive() = PROCESS_INFORMATION{kept, nullptr, 1, 2};
    // Release() returns the whole structure, and closing its handles becomes the caller's task.
    const PROCESS_INFORMATION info = releasing.Release();
    EXPECT_FALSE(releasing.IsValid());
    EXPECT_EQ(info.hProcess, kept);
    EXPECT_TRUE(IsOpen(kept));
    CloseHandle(kept);
}

TEST(UniqueHandleTest, FailedProcessCreationLeavesTheOwnerEmpty) {
    // CreateProcessW may write to its command line buffer, so the text is held in a writable
    // string and not passed as a literal.
    std::wstring command = L"\"C:\\rallix-no-such-folder\\no-such-program.exe\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    UniqueProcessInformation created;
    EXPECT_FALSE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                created.Receive()));
    EXPECT_FALSE(created.IsValid());
    EXPECT_EQ(created.Thread(), nullptr);
}

}  // namespace
