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

namespace rallix_test {

// Kernel handle values are multiples of 4; the first one is 4.
constexpr uintptr_t kHandleValueStep = 4;

struct HandleUsage {
    uintptr_t lowestFree = 0;  // value a new handle gets
    size_t inUseBelowCeiling = 0;
    bool complete = false;  // every probe could be created
};

inline uintptr_t HandleValue(HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

// The value a new handle gets now; 0 when no handle can be created.
uintptr_t LowestFreeHandleValue();

// A ceiling above the handles in use now, with room for the given number of new ones.
uintptr_t HandleCeilingAbove(size_t room);

// The ceiling must stay the same between readings that are compared; a lowest free value at
// or above it means every value below it is in use.
HandleUsage ReadHandleUsage(uintptr_t ceiling);

struct HeapUsage {
    size_t heaps = 0;
    size_t busyBlocks = 0;
    size_t busyBytes = 0;
    bool complete = false;  // every heap was locked and walked to its end
};

HeapUsage ReadHeapUsage();

// Growth of the busy blocks from one reading to a later one; negative when they shrank.
struct HeapGrowth {
    long long blocks = 0;
    long long bytes = 0;
};

HeapGrowth GrowthBetween(const HeapUsage& before, const HeapUsage& after);

// What a reading tolerates: Wine's heap and the runtime now and then keep a small block of
// their own bookkeeping once (seen: one of 4 bytes). A leak of one block per repeated step
// of twenty or more steps, or of one byte per step of thousands, exceeds it.
constexpr long long kHeapAllowanceBlocks = 8;
constexpr long long kHeapAllowanceBytes = 4096;

bool GrewBeyondAllowance(const HeapGrowth& growth);

}  // namespace rallix_test
