// Readings of the process's handles and heaps for leak tests, made without the counters that
// Wine answers 0 for (GetProcessHandleCount, GetProcessMemoryInfo).
//
// Handles: Wine hands handle values out lowest free first (Windows promises no order, and
// there GetProcessHandleCount answers), so taking every free value below a ceiling with probe
// events, and counting them, gives how many values below the ceiling are in use. Heaps: a HeapWalk over every heap of GetProcessHeaps, each locked while it is walked,
// summing the busy blocks. Neither reading keeps anything allocated or open; both are for one
// thread at a time, with no other thread allocating or opening handles meanwhile.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rallix_test {

// Kernel handle values are multiples of 4; the first one is 4.
constexpr uintptr_t kHandleValueStep = 4;

struct HandleUsage {
    uintptr_t lowestFree = 0;   // value a new handle gets
    size_t inUseBelowCeiling = 0;
    bool complete = false;      // every probe could be created
};

inline uintptr_t HandleValue(HANDLE handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

// The value a new handle gets now; 0 when no handle can be created.
inline uintptr_t LowestFreeHandleValue() {
    HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (probe == nullptr) return 0;
    const uintptr_t value = HandleValue(probe);
    CloseHandle(probe);
    return value;
}

// A ceiling above the handles in use now, with room for the given number of new ones.
inline uintptr_t HandleCeilingAbove(size_t room) {
    return LowestFreeHandleValue() + room * kHandleValueStep;
}

// The ceiling must stay the same between readings that are compared; a lowest free value at
// or above it means every value below it is in use.
inline HandleUsage ReadHandleUsage(uintptr_t ceiling) {
    HandleUsage usage;
    const size_t valuesBelowCeiling = ceiling / kHandleValueStep - 1;
    std::vector<HANDLE> probes;
    probes.reserve(valuesBelowCeiling);
    usage.complete = true;
    while (probes.size() < valuesBelowCeiling) {
        HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (probe == nullptr) {
            usage.complete = false;
            break;
        }
        if (usage.lowestFree == 0) usage.lowestFree = HandleValue(probe);
        if (HandleValue(probe) >= ceiling) {
            CloseHandle(probe);
            break;
        }
        probes.push_back(probe);
    }
    for (HANDLE probe : probes) CloseHandle(probe);
    usage.inUseBelowCeiling = valuesBelowCeiling - probes.size();
    return usage;
}

struct HeapUsage {
    size_t heaps = 0;
    size_t busyBlocks = 0;
    size_t busyBytes = 0;
    bool complete = false;  // every heap was locked and walked to its end
};

inline HeapUsage ReadHeapUsage() {
    HeapUsage usage;
    HANDLE heaps[256];  // on the stack: the reading must not allocate from what it reads
    const DWORD count = GetProcessHeaps(ARRAYSIZE(heaps), heaps);
    if (count == 0 || count > ARRAYSIZE(heaps)) return usage;
    usage.heaps = count;
    usage.complete = true;
    for (DWORD i = 0; i < count; ++i) {
        if (!HeapLock(heaps[i])) {
            usage.complete = false;
            continue;
        }
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
                ++usage.busyBlocks;
                usage.busyBytes += entry.cbData;
            }
        }
        if (GetLastError() != ERROR_NO_MORE_ITEMS) usage.complete = false;
        HeapUnlock(heaps[i]);
    }
    return usage;
}

// Growth of the busy blocks from one reading to a later one; negative when they shrank.
struct HeapGrowth {
    long long blocks = 0;
    long long bytes = 0;
};

inline HeapGrowth GrowthBetween(const HeapUsage& before, const HeapUsage& after) {
    HeapGrowth growth;
    growth.blocks = static_cast<long long>(after.busyBlocks) - static_cast<long long>(before.busyBlocks);
    growth.bytes = static_cast<long long>(after.busyBytes) - static_cast<long long>(before.busyBytes);
    return growth;
}

// What a reading tolerates: Wine's heap and the runtime now and then keep a small block of
// their own bookkeeping once (seen: one of 4 bytes). A leak of one block per repeated step
// of twenty or more steps, or of one byte per step of thousands, exceeds it.
constexpr long long kHeapAllowanceBlocks = 8;
constexpr long long kHeapAllowanceBytes = 4096;

inline bool GrewBeyondAllowance(const HeapGrowth& growth) {
    return growth.blocks > kHeapAllowanceBlocks || growth.bytes > kHeapAllowanceBytes;
}

}  // namespace rallix_test
