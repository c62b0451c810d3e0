// The INI store when memory runs out part way through a load: every allocation it makes, in
// turn, is the first one refused, and the load must fail instead of dropping what it could not
// hold. Native only: the program is linked with malloc, calloc and realloc wrapped
// (-Wl,--wrap), so the store's own calls can be refused while the library stays as shipped.
// LeakSanitizer checks at exit that a failed load leaks nothing.
#include "config/IniFile.h"
#include "tests/support/ScratchFolderTest.h"
#include "tests/support/TextBytes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

namespace {

constexpr long kUnlimited = -1;
long g_allocationsLeft = kUnlimited;  // allocations still granted before every further one fails
long g_allocationsMade = 0;
bool g_refuseResizes = false;

bool MayAllocate() {
    if (g_allocationsLeft == 0) {
        return false;
    }
    if (g_allocationsLeft > 0) {
        --g_allocationsLeft;
    }
    ++g_allocationsMade;
    return true;
}

}  // namespace

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);

void* __wrap_malloc(size_t size) { return MayAllocate() ? __real_malloc(size) : nullptr; }
void* __wrap_calloc(size_t count, size_t size) { return MayAllocate() ? __real_calloc(count, size) : nullptr; }
void* __wrap_realloc(void* block, size_t size) {
    return !g_refuseResizes && MayAllocate() ? __real_realloc(block, size) : nullptr;
}
}

namespace {

// Limits the allocations of one scope; the test's own checks run outside it.
class AllocationLimit {
public:
    explicit AllocationLimit(long granted, bool refuseResizes = false) {
        g_allocationsMade = 0;
        g_allocationsLeft = granted;
        g_refuseResizes = refuseResizes;
    }
    ~AllocationLimit() {
        g_allocationsLeft = kUnlimited;
        g_refuseResizes = false;
    }
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;
};

struct Expected {
    const char* section;
    const char* key;
    std::string value;
};

// Every kind of allocation a load makes: the sections table, sections and their names, key
// tables, entries and their nodes, a key table that grows (at First's 12th key, with keys
// after it), a repeated key, and a repeated header.
std::string ConfigurationText() {
    std::string text = "; agent settings\n[First]\n";
    for (int i = 0; i < 14; ++i) {
        text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    }
    return text + "[Second]\na=1\na=2\n[First]\nlate=yes\n[Third]\nx=1\ny=2\n";
}

std::vector<Expected> ExpectedEntries() {
    std::vector<Expected> entries;
    for (int i = 0; i < 14; ++i) {
        entries.push_back({"First", nullptr, std::to_string(i)});
    }
    entries.push_back({"First", "late", "yes"});
    entries.push_back({"Second", "a", "1"});
    entries.push_back({"Third", "x", "1"});
    entries.push_back({"Third", "y", "2"});
    return entries;
}

void ExpectWholeStore(const IniFile& store) {
    int serial = 0;
    for (const Expected& entry : ExpectedEntries()) {
        const std::string key = entry.key != nullptr ? entry.key : "k" + std::to_string(serial++);
        EXPECT_EQ(entry.value, store.GetString(entry.section, key.c_str(), nullptr, 0, nullptr))
            << entry.section << "/" << key;
    }
    EXPECT_EQ(15u, store.GetKeys("First").size());
}

class IniFileOutOfMemory : public rallix_test::ScratchFolderTest {
protected:
    IniFileOutOfMemory() : ScratchFolderTest("rallix-ini-memory") {}
};

TEST_F(IniFileOutOfMemory, EveryRefusedAllocationFailsTheLoad) {
    const std::string text = ConfigurationText();
    const struct {
        const char* label;
        std::string bytes;
    } forms[] = {
        {"ansi", text},
        {"utf-16 le", rallix_test::Utf16LittleEndianWithMark(rallix_test::AsciiUnits(text))},
        {"utf-16 be", rallix_test::Utf16BigEndianWithMark(rallix_test::AsciiUnits(text))},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.label);
        const std::string path = WriteBytes("agent.ini", form.bytes);
        long needed = 0;
        {
            IniFile store;
            {
                AllocationLimit counting(kUnlimited);
                ASSERT_EQ(0, store.Reload(path.c_str()));
                needed = g_allocationsMade;
            }
            ExpectWholeStore(store);
        }
        ASSERT_GT(needed, 40);
        for (long granted = 0; granted < needed; ++granted) {
            SCOPED_TRACE("allocations granted: " + std::to_string(granted));
            IniFile store;
            int result = 0;
            {
                AllocationLimit limit(granted);
                result = store.Reload(path.c_str());
            }
            EXPECT_EQ(-2, result);
            EXPECT_FALSE(store.IsLoaded());
            EXPECT_EQ(ENOMEM, store.LoadError());
            // With memory back, the same store reads the file again, whole.
            ASSERT_EQ(0, store.Reload(path.c_str()));
            EXPECT_TRUE(store.IsLoaded());
            ExpectWholeStore(store);
        }
    }
}

// A key table that cannot grow stays usable at its size: nothing is dropped.
TEST_F(IniFileOutOfMemory, RefusedGrowthKeepsEveryKey) {
    const std::string path = WriteBytes("agent.ini", ConfigurationText());
    IniFile store;
    int result = 0;
    {
        AllocationLimit limit(kUnlimited, true);
        result = store.Reload(path.c_str());
    }
    EXPECT_EQ(0, result);
    EXPECT_TRUE(store.IsLoaded());
    EXPECT_EQ(11u, store.FindSection("First")->keys.size);  // never grew
    ExpectWholeStore(store);
}

}  // namespace
