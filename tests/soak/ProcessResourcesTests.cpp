// The handle and heap readings of the soak test: a handle or block left behind on purpose
// shows as growth, and releasing it brings the reading back.
#include "tests/support/ProcessResources.h"

#include "commonlib/Win32/UniqueHandle.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace rallix_test;
using velmoralib::UniqueHandle;

namespace {

constexpr size_t kHandleRoom = 256;

HANDLE NewEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

TEST(HandleUsageTest, LeakedHandleShowsAsOneMoreInUse) {
    const uintptr_t ceiling = HandleCeilingAbove(kHandleRoom);
    const HandleUsage before = ReadHandleUsage(ceiling);
    ASSERT_TRUE(before.complete);
    EXPECT_EQ(ReadHandleUsage(ceiling).inUseBelowCeiling, before.inUseBelowCeiling) << "a reading is not repeatable";

    UniqueHandle leaked(NewEvent());
    ASSERT_TRUE(leaked.IsValid());
    EXPECT_EQ(HandleValue(leaked.Get()), before.lowestFree) << "handle values are not handed out lowest free first";
    const HandleUsage during = ReadHandleUsage(ceiling);
    EXPECT_EQ(during.inUseBelowCeiling, before.inUseBelowCeiling + 1);
    EXPECT_GT(during.lowestFree, before.lowestFree);

    leaked.Reset();
    EXPECT_EQ(ReadHandleUsage(ceiling).inUseBelowCeiling, before.inUseBelowCeiling);
}

// A leak that fills a gap below other handles counts the same; the lowest free value alone
// could then hide a leak behind a handle closed meanwhile, the count cannot.
TEST(HandleUsageTest, LeakIntoAGapAndAnotherCloseCancelOnlyInTheLowestFreeValue) {
    UniqueHandle first(NewEvent());
    UniqueHandle second(NewEvent());
    UniqueHandle third(NewEvent());
    ASSERT_TRUE(first.IsValid() && second.IsValid() && third.IsValid());
    const uintptr_t firstValue = HandleValue(first.Get());
    first.Reset();
    const uintptr_t ceiling = HandleCeilingAbove(kHandleRoom);
    const HandleUsage before = ReadHandleUsage(ceiling);
    EXPECT_EQ(before.lowestFree, firstValue);

    UniqueHandle leaked(NewEvent());  // takes the gap that first left
    EXPECT_EQ(ReadHandleUsage(ceiling).inUseBelowCeiling, before.inUseBelowCeiling + 1);

    second.Reset();
    const HandleUsage after = ReadHandleUsage(ceiling);
    EXPECT_EQ(after.inUseBelowCeiling, before.inUseBelowCeiling);
    EXPECT_GT(after.lowestFree, before.lowestFree);
}

TEST(HandleUsageTest, EveryValueBelowTheCeilingInUseReadsAsFull) {
    const uintptr_t ceiling = HandleCeilingAbove(2);
    const HandleUsage before = ReadHandleUsage(ceiling);
    UniqueHandle a(NewEvent());
    UniqueHandle b(NewEvent());
    UniqueHandle c(NewEvent());  // at the ceiling
    const HandleUsage full = ReadHandleUsage(ceiling);
    EXPECT_EQ(full.inUseBelowCeiling, ceiling / kHandleValueStep - 1);
    EXPECT_EQ(full.inUseBelowCeiling, before.inUseBelowCeiling + 2);
    EXPECT_GE(full.lowestFree, ceiling);
}

// Blocks are left behind many at a time: a single one can be hidden or doubled by a block
// that Wine's heap keeps for itself at that moment.
constexpr size_t kLeakedBlocks = 32;

struct LeakCase {
    const char* name;
    HANDLE heap;  // null: the runtime's malloc
    size_t size;
};

void* Allocate(const LeakCase& row) {
    return row.heap == nullptr ? std::malloc(row.size) : HeapAlloc(row.heap, 0, row.size);
}

void Release(const LeakCase& row, void* block) {
    if (row.heap == nullptr) {
        std::free(block);
    } else {
        HeapFree(row.heap, 0, block);
    }
}

// Every heap the process has is read: the process heap, the one behind the runtime's malloc
// and one of the program's own; small blocks, pages, and blocks large enough to be taken
// straight from virtual memory.
TEST(HeapUsageTest, LeakedBlocksShowAsGrowthAndReleasingThemBringsTheReadingBack) {
    HANDLE privateHeap = HeapCreate(0, 0, 0);
    ASSERT_NE(privateHeap, nullptr);
    const LeakCase cases[] = {
        {"ProcessHeapSmall", GetProcessHeap(), 24},
        {"ProcessHeapPage", GetProcessHeap(), 4096},
        {"ProcessHeapLarge", GetProcessHeap(), 1 << 20},
        {"RuntimeSmall", nullptr, 24},
        {"RuntimePage", nullptr, 4096},
        {"RuntimeLarge", nullptr, 1 << 20},
        {"PrivateHeapSmall", privateHeap, 24},
        {"PrivateHeapPage", privateHeap, 4096},
        {"PrivateHeapLarge", privateHeap, 1 << 20},
    };
    for (const LeakCase& row : cases) {
        SCOPED_TRACE(row.name);
        void* leaked[kLeakedBlocks] = {};
        const HeapUsage before = ReadHeapUsage();
        ASSERT_TRUE(before.complete);
        for (void*& block : leaked) block = Allocate(row);
        const HeapUsage during = ReadHeapUsage();
        for (void* block : leaked) Release(row, block);
        const HeapUsage after = ReadHeapUsage();

        ASSERT_TRUE(during.complete);
        const HeapGrowth leak = GrowthBetween(before, during);
        EXPECT_GE(leak.blocks, static_cast<long long>(kLeakedBlocks));
        EXPECT_GE(leak.bytes, static_cast<long long>(kLeakedBlocks * row.size));
        EXPECT_TRUE(GrewBeyondAllowance(leak));
        EXPECT_FALSE(GrewBeyondAllowance(GrowthBetween(before, after)));
    }
    HeapDestroy(privateHeap);
}

}  // namespace
