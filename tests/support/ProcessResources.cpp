// Counting the handle values in use below a ceiling and the busy heap blocks of the process.
#include "tests/support/ProcessResources.h"

#include <utility>
#include <vector>

#include "commonlib/Win32/UniqueHandle.h"

namespace rallix_test {

using velmoralib::UniqueHandle;

uintptr_t LowestFreeHandleValue() {
    // The probe closes on return, which frees its value again for the next handle.
    UniqueHandle probe(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return probe.IsValid() ? HandleValue(probe.Get()) : 0;
}

// With 100 as the lowest free value and room for 50, the ceiling is 100 + 50 * 4 = 300.
uintptr_t HandleCeilingAbove(size_t room) { return LowestFreeHandleValue() + room * kHandleValueStep; }

HandleUsage ReadHandleUsage(uintptr_t ceiling) {
    HandleUsage usage;
    // Zero is no handle value and the ceiling itself is left out: 300 / 4 - 1 = 74 values, 4 to
    // 296. The ceiling must be at least 4, or the unsigned subtraction wraps.
    const size_t valuesBelowCeiling = ceiling / kHandleValueStep - 1;
    std::vector<UniqueHandle> probes;
    probes.reserve(valuesBelowCeiling);
    usage.complete = true;
    while (probes.size() < valuesBelowCeiling) {
        UniqueHandle probe(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!probe.IsValid()) {
            usage.complete = false;
            break;
        }
        if (usage.lowestFree == 0) usage.lowestFree = HandleValue(probe.Get());
        // With values handed out lowest first, one at or above the ceiling shows that nothing
        // below is free. This probe is not counted.
        if (HandleValue(probe.Get()) >= ceiling) break;
        // Keeping the probe open forces the next event onto another value.
        probes.push_back(std::move(probe));
    }
    // If 50 of the 74 values could be taken, 24 were in use.
    usage.inUseBelowCeiling = valuesBelowCeiling - probes.size();
    return usage;
}

HeapUsage ReadHeapUsage() {
    HeapUsage usage;
    HANDLE heaps[256];  // on the stack: the reading must not allocate from what it reads
    const DWORD count = GetProcessHeaps(ARRAYSIZE(heaps), heaps);
    // A count above the array size means the heaps did not fit, so the reading stays incomplete.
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
        // HeapWalk returns false at the end and on failure alike; only the error code tells them
        // apart, and it is read before HeapUnlock can change it.
        if (GetLastError() != ERROR_NO_MORE_ITEMS) usage.complete = false;
        HeapUnlock(heaps[i]);
    }
    return usage;
}

HeapGrowth GrowthBetween(const HeapUsage& before, const HeapUsage& after) {
    HeapGrowth growth;
    // Converting before subtracting keeps a shrinking heap negative: from 10 blocks to 7 gives -3,
    // where size_t would wrap.
    growth.blocks = static_cast<long long>(after.busyBlocks) - static_cast<long long>(before.busyBlocks);
    growth.bytes = static_cast<long long>(after.busyBytes) - static_cast<long long>(before.busyBytes);
    return growth;
}

bool GrewBeyondAllowance(const HeapGrowth& growth) {
    // Either limit alone is enough, and exactly 8 blocks or 4096 bytes still pass.
    return growth.blocks > kHeapAllowanceBlocks || growth.bytes > kHeapAllowanceBytes;
}

}  // namespace rallix_test
