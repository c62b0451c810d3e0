// Move-only owners of Win32 handles: each closes what it holds when it ends, so every way
// out of a function closes what the function opened.
//
// Contract: an owner holds one value or is empty. Reset closes the value held (if any) and
// takes the new one; Release hands the value over without closing it and leaves the owner
// empty; moving hands the value over too. NULL and INVALID_HANDLE_VALUE are both empty for
// a kernel handle, so either failure value of a Create... call can be taken as it comes.
// There is no conversion to the raw value: Get() says where the value is passed on. Closing
// errors are not reported; a caller who needs them closes a released value itself. Owners
// are not thread-safe; one thread uses an owner at a time.
#pragma once

#include <windows.h>

namespace velmoralib {

// Traits: Value, Empty() (the value an empty owner holds), IsValid(value), Close(value).
template <typename Traits>
class UniqueResource {
public:
    using Value = typename Traits::Value;

    UniqueResource() = default;
    explicit UniqueResource(Value value) : value_(value) {}
    ~UniqueResource() { Reset(); }

    UniqueResource(UniqueResource&& other) noexcept : value_(other.Release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;

    bool IsValid() const { return Traits::IsValid(value_); }
    Value Get() const { return value_; }

    void Reset(Value value = Traits::Empty()) {
        const Value old = value_;
        value_ = value;
        if (Traits::IsValid(old) && old != value) Traits::Close(old);
    }
    Value Release() {
        const Value value = value_;
        value_ = Traits::Empty();
        return value;
    }
    // For functions that hand out the value through a pointer: closes what is held first.
    Value* Receive() {
        Reset();
        return &value_;
    }

private:
    Value value_ = Traits::Empty();
};

struct KernelHandleTraits {
    using Value = HANDLE;
    static Value Empty() { return nullptr; }
    static bool IsValid(Value value) { return value != nullptr && value != INVALID_HANDLE_VALUE; }
    static void Close(Value value) { CloseHandle(value); }
};

struct RegistryKeyTraits {
    using Value = HKEY;
    static Value Empty() { return nullptr; }
    static bool IsValid(Value value) { return value != nullptr; }
    static void Close(Value value) { RegCloseKey(value); }
};

// A search of FindFirstFileW, which fails with INVALID_HANDLE_VALUE and is ended by FindClose.
struct FindHandleTraits {
    using Value = HANDLE;
    static Value Empty() { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Value value) { return value != nullptr && value != INVALID_HANDLE_VALUE; }
    static void Close(Value value) { FindClose(value); }
};

// A module loaded with LoadLibrary..., unloaded with FreeLibrary.
struct ModuleTraits {
    using Value = HMODULE;
    static Value Empty() { return nullptr; }
    static bool IsValid(Value value) { return value != nullptr; }
    static void Close(Value value) { FreeLibrary(value); }
};

// Files, processes, threads, events, mutexes, jobs, tokens and snapshots.
using UniqueHandle = UniqueResource<KernelHandleTraits>;
// A key opened or created below a root key; the predefined root keys are never owned.
using UniqueRegKey = UniqueResource<RegistryKeyTraits>;
using UniqueFindHandle = UniqueResource<FindHandleTraits>;
using UniqueModule = UniqueResource<ModuleTraits>;

// Both handles of a created process, owned from the moment CreateProcessW fills them in.
class UniqueProcessInformation {
public:
    UniqueProcessInformation() = default;
    ~UniqueProcessInformation() { Reset(); }

    UniqueProcessInformation(UniqueProcessInformation&& other) noexcept : info_(other.Release()) {}
    UniqueProcessInformation& operator=(UniqueProcessInformation&& other) noexcept {
        if (this != &other) {
            Reset();
            info_ = other.Release();
        }
        return *this;
    }
    UniqueProcessInformation(const UniqueProcessInformation&) = delete;
    UniqueProcessInformation& operator=(const UniqueProcessInformation&) = delete;

    // For CreateProcessW's last argument: closes what is held and hands out an empty
    // structure, which a failed creation leaves empty.
    PROCESS_INFORMATION* Receive() {
        Reset();
        return &info_;
    }

    bool IsValid() const { return KernelHandleTraits::IsValid(info_.hProcess); }
    HANDLE Process() const { return info_.hProcess; }
    HANDLE Thread() const { return info_.hThread; }
    DWORD ProcessId() const { return info_.dwProcessId; }
    DWORD ThreadId() const { return info_.dwThreadId; }

    // Closes both handles.
    void Reset() {
        UniqueHandle thread(info_.hThread);
        UniqueHandle process(info_.hProcess);
        info_ = PROCESS_INFORMATION{};
    }
    // Hands both handles over without closing them.
    PROCESS_INFORMATION Release() {
        const PROCESS_INFORMATION info = info_;
        info_ = PROCESS_INFORMATION{};
        return info;
    }

private:
    PROCESS_INFORMATION info_ = {};
};

}  // namespace velmoralib
