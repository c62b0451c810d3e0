// The INI store's hash table: ElfHash against published values and its definition, creation,
// growth through the primes, insertion order, bucket placement, duplicates and result codes.
#include "config/HashTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Owns a table for one test and destroys it however the test ends.
struct ScopedTable {
    HashTable table;
    // Destroy on a table that was never created, or is already destroyed, just returns -1, so
    // tests may destroy theirs early. No release function is passed, because the values are the
    // tests' own variables.
    ~ScopedTable() { HashTable::Destroy(table, nullptr); }
};

// Follows the next links from first and checks on the way that each prev link names the node just
// left, and at the end that last is the final node. An empty table passes with both ends null.
std::vector<std::string> KeysInInsertionOrder(const HashTable& table) {
    std::vector<std::string> keys;
    const HashNode* previous = nullptr;
    for (const HashNode* node = table.first; node != nullptr; node = node->next) {
        EXPECT_EQ(previous, node->prev);
        // The length is passed because a key may contain NUL bytes, at which a plain C string
        // would stop.
        keys.emplace_back(reinterpret_cast<const char*>(node->Key()), node->keyLength);
        previous = node;
    }
    EXPECT_EQ(previous, table.last);
    return keys;
}

// Passes the key with its explicit size, so that embedded NULs count as part of it.
int Insert(HashTable& table, const std::string& key, void* value) {
    return HashTable::Insert(table, key.data(), static_cast<uint32_t>(key.size()), value);
}

void* Find(const HashTable& table, const std::string& key) {
    return HashTable::Find(table, key.data(), static_cast<uint32_t>(key.size()));
}

TEST(ElfHash, PublishedValuesForAsciiAndSignedHighBytes) {
    struct Case {
        const char* key;
        uint32_t length;
        uint32_t hash;
    };
    const Case cases[] = {
        {"", 0, 0x0},
        {"a", 1, 0x61},
        {"printf", 6, 0x077905a6},  // the classic ELF hash of a symbol name
        {"exit", 4, 0x0006cf04},
        {"abcdefghijklmnopqrstuvwxyz", 26, 0x08d1e00a},
        // High bytes are signed: 0x80 adds -128 (unsigned bytes would give 0x80).
        {"\x80", 1, 0x0fffff70},
        {"\xff\xff", 2, 0x0ffff01f},
        {"caf\xe9", 4, 0x00069749},
    };
    // For "\x80" the sum is 0xFFFFFF80. Its top four bits, 0xF0000000, are folded in as 0xF0,
    // giving 0xFFFFFF70, and then cleared, giving 0x0FFFFF70. "exit" never reaches the top bits:
    // 0x65, 0x6C8, 0x6CE9, 0x6CF04.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(row.hash, ElfHash(row.key, row.length));
    }
}

// The hash as its definition states it, one byte at a time with the fold done at once.
uint32_t ElfHashByDefinition(const std::string& key) {
    uint32_t h = 0;
    for (char c : key) {
        // The cast through signed char makes the result the same whether plain char is signed or
        // not. The sum is unsigned, so adding a negative byte wraps modulo 2^32.
        h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
        const uint32_t g = h & 0xF0000000u;
        if (g != 0) {
            // The top four bits move down to bits 4 to 7 and are then cleared. The hash therefore
            // stays below 2^28 after each byte, and the next shift by four loses nothing.
            h ^= g >> 24;
            h &= ~g;
        }
    }
    return h;
}

TEST(ElfHash, MatchesItsDefinitionOnEveryByteAndOnLongKeys) {
    std::vector<std::string> keys;
    for (int first = 0; first < 256; ++first) {
        // Steps of 17 run from 0 to 255 in 16 values, so with 256 first bytes this gives 4096
        // two-byte keys, NUL and high bytes in both places included.
        for (int second = 0; second < 256; second += 17) {
            keys.push_back({static_cast<char>(first), static_cast<char>(second)});
        }
    }
    // Long keys fold on almost every byte; a fixed generator keeps them the same on every run.
    uint32_t state = 12345;
    // Lengths run from 0 to 294, so the empty key is covered too.
    for (size_t length = 0; length < 300; length += 7) {
        std::string key;
        for (size_t i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            // Takes the top byte of the state, because the low bits of such a generator repeat
            // after short periods.
            key += static_cast<char>(state >> 24);
        }
        keys.push_back(key);
        keys.push_back(std::string(length, '\xff'));
        keys.push_back(std::string(length, 'z'));
    }
    for (const std::string& key : keys) {
        const uint32_t expected = ElfHashByDefinition(key);
        ASSERT_EQ(expected, ElfHash(key.data(), static_cast<uint32_t>(key.size()))) << key.size();
        uint32_t state = 0;
        for (char c : key) {
            // Bytes go in here as unsigned char, yet the outcome must equal the signed definition.
            // Hashing step by step from 0 and then finishing has to match the one-call hash, or
            // keys hashed while being read would not be found.
            state = ElfHashStep(state, static_cast<unsigned char>(c));
        }
        ASSERT_EQ(expected, ElfHashFinish(state)) << key.size();
    }
}

TEST(HashTable, CreateTakesTheFirstPrimeAtLeastTheHint) {
    struct Case {
        int32_t hint;
        uint32_t size;
        int32_t primeIndex;
    };
    // Each prime is met from both sides: 5 gives 5 buckets and 6 gives 11, while 11 still gives 11
    // and 12 gives 19. A negative or zero hint falls to the smallest size.
    const Case cases[] = {{-5, 5, 0},  {0, 5, 0},   {5, 5, 0},   {6, 11, 1},
                          {10, 11, 1}, {11, 11, 1}, {12, 19, 2}, {50, 53, 3}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.hint);
        ScopedTable scoped;
        ASSERT_EQ(0, HashTable::Create(scoped.table, row.hint));
        EXPECT_EQ(row.size, scoped.table.size);
        EXPECT_EQ(row.primeIndex, scoped.table.primeIndex);
        EXPECT_EQ(0u, scoped.table.count);
        EXPECT_EQ(nullptr, scoped.table.first);
        EXPECT_EQ(nullptr, scoped.table.last);
    }
}

bool InChainOfItsBucket(const HashTable& table, const HashNode* sought) {
    // The bucket is worked out from the current size, so a node that growth left in its old chain
    // is not found. Nodes are compared by address, not by key.
    for (const HashNode* node = table.buckets[sought->hash % table.size]; node != nullptr; node = node->chainNext) {
        if (node == sought) {
            return true;
        }
    }
    return false;
}

TEST(HashTable, GrowsThroughThePrimesAndKeepsInsertionOrder) {
    ScopedTable scoped;
    HashTable& table = scoped.table;
    ASSERT_EQ(0, HashTable::Create(table, 10));
    ASSERT_EQ(11u, table.size);

    // Insert number -> bucket count right after that insert.
    struct Step {
        int inserts;
        uint32_t size;
    };
    // The table grows when an insert would make the count exceed the bucket count: 11 keys fit in
    // 11 buckets, the 12th brings 19, the 20th 53 and the 54th 107. The last step passes 107 and
    // ends at 223.
    const Step steps[] = {{11, 11}, {12, 19}, {19, 19}, {20, 53}, {53, 53}, {54, 107}, {200, 223}};
    std::vector<std::string> inserted;
    // Sized once before the loop, because the table keeps addresses of these elements and a
    // reallocation would invalidate them.
    std::vector<int> values(200);
    int done = 0;
    for (const Step& step : steps) {
        for (; done < step.inserts; ++done) {
            // 7919 and 1000 share no factor, so the 200 keys all differ. They come out of numeric
            // order (key0, key919, key838), so a sorted list could not pass for insertion order.
            inserted.push_back("key" + std::to_string(done * 7919 % 1000));
            ASSERT_EQ(0, Insert(table, inserted.back(), &values[done])) << inserted.back();
        }
        SCOPED_TRACE(step.inserts);
        EXPECT_EQ(step.size, table.size);
        EXPECT_EQ(static_cast<uint32_t>(step.inserts), table.count);
        EXPECT_EQ(inserted, KeysInInsertionOrder(table));
        for (const HashNode* node = table.first; node != nullptr; node = node->next) {
            ASSERT_TRUE(InChainOfItsBucket(table, node));
        }
    }
    // Values are looked up again after the last growth, so a node moved several times must still
    // lead to its own value.
    for (int i = 0; i < done; ++i) {
        EXPECT_EQ(&values[i], Find(table, inserted[i])) << inserted[i];
    }
}

// Every node hangs in the chain of bucket hash % size, at every size a table may have in memory.
TEST(HashTable, NodesSitInTheBucketOfTheirHashModuloTheSize) {
    for (int index = 0; index < 18; ++index) {
        SCOPED_TRACE(HashTable::kPrimes[index]);
        ScopedTable scoped;
        // A hint equal to a prime selects that very prime, which the index check below confirms.
        ASSERT_EQ(0, HashTable::Create(scoped.table, static_cast<int32_t>(HashTable::kPrimes[index])));
        ASSERT_EQ(index, scoped.table.primeIndex);
        std::vector<int> values(4);
        // Four keys stay below the smallest size of 5, so no table grows and each is tested at the
        // size it was created with.
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(0, Insert(scoped.table, "Key.Name_" + std::to_string(i * 104729), &values[i]));
        }
        for (const HashNode* node = scoped.table.first; node != nullptr; node = node->next) {
            EXPECT_TRUE(InChainOfItsBucket(scoped.table, node));
        }
    }
}

TEST(HashTable, DuplicateKeyIsRefusedAndLeavesTheTableUnchanged) {
    ScopedTable scoped;
    ASSERT_EQ(0, HashTable::Create(scoped.table, 0));
    int first = 1;
    int second = 2;
    ASSERT_EQ(0, Insert(scoped.table, "level", &first));
    EXPECT_EQ(HashTable::kDuplicateKey, Insert(scoped.table, "level", &second));
    // The number itself is pinned as well as the name, so changing the constant fails here.
    EXPECT_EQ(-153, HashTable::kDuplicateKey);
    EXPECT_EQ(1u, scoped.table.count);
    EXPECT_EQ(&first, Find(scoped.table, "level"));
    // With a single node in the order list both ends meet, so the refused insert linked nothing.
    EXPECT_EQ(scoped.table.first, scoped.table.last);
}

TEST(HashTable, KeysDifferingInLengthOrBytesAreDistinct) {
    ScopedTable scoped;
    ASSERT_EQ(0, HashTable::Create(scoped.table, 0));
    // Only the addresses of these elements are used, so they need no values.
    int values[4];
    // The explicit 3 keeps the NUL in the third key; without it the string would end at "ab" and
    // repeat the first. "Ab" shows that the table itself respects letter case.
    const std::string keys[] = {"ab", "abc", std::string("ab\0", 3), "Ab"};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(0, Insert(scoped.table, keys[i], &values[i])) << i;
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(&values[i], Find(scoped.table, keys[i])) << i;
    }
    EXPECT_EQ(nullptr, Find(scoped.table, "a"));
}

TEST(HashTable, ZeroLengthKeyIsAValidKey) {
    ScopedTable scoped;
    ASSERT_EQ(0, HashTable::Create(scoped.table, 0));
    int value = 0;
    EXPECT_EQ(nullptr, HashTable::Find(scoped.table, "", 0));
    ASSERT_EQ(0, HashTable::Insert(scoped.table, "", 0, &value));
    EXPECT_EQ(&value, HashTable::Find(scoped.table, "", 0));
    // With length 0 the pointer does not matter: null and "" name the same key, for finding and
    // for the duplicate check alike.
    EXPECT_EQ(&value, HashTable::Find(scoped.table, nullptr, 0));
    EXPECT_EQ(HashTable::kDuplicateKey, HashTable::Insert(scoped.table, nullptr, 0, &value));
}

TEST(HashTable, HashedOperationsMeetThePlainOnes) {
    ScopedTable scoped;
    HashTable& table = scoped.table;
    int values[3];
    const std::string keys[] = {"level", "folder", ""};
    // A hash computed beforehand does not get past the check for a created table.
    EXPECT_EQ(HashTable::kNotCreated, HashTable::InsertHashed(table, ElfHash("level", 5), "level", 5, &values[0]));
    EXPECT_EQ(nullptr, HashTable::FindHashed(table, ElfHash("level", 5), "level", 5));
    ASSERT_EQ(0, HashTable::Create(table, 0));
    for (int i = 0; i < 3; ++i) {
        const uint32_t length = static_cast<uint32_t>(keys[i].size());
        const uint32_t hash = ElfHash(keys[i].data(), length);
        // The middle key goes in through the plain call and the others through the hashed one.
        // Both finds then run on each key, so a difference between the two hashes would show in
        // either direction.
        if (i == 1) {
            ASSERT_EQ(0, Insert(table, keys[i], &values[i]));
        } else {
            ASSERT_EQ(0, HashTable::InsertHashed(table, hash, keys[i].data(), length, &values[i]));
        }
        EXPECT_EQ(&values[i], Find(table, keys[i]));
        EXPECT_EQ(&values[i], HashTable::FindHashed(table, hash, keys[i].data(), length));
        EXPECT_EQ(HashTable::kDuplicateKey, HashTable::InsertHashed(table, hash, keys[i].data(), length, &values[i]));
    }
    EXPECT_EQ((std::vector<std::string>{"level", "folder", ""}), KeysInInsertionOrder(table));
    // Only the last letter differs from a stored key.
    EXPECT_EQ(nullptr, HashTable::FindHashed(table, ElfHash("levem", 5), "levem", 5));
}

TEST(HashTable, TableNotCreatedOrDestroyedReportsItsCodes) {
    HashTable table;
    int value = 0;
    // Inserting into a table that was not created has its own code, while Grow, Clear and Destroy
    // answer -1 and Find just finds nothing.
    EXPECT_EQ(HashTable::kNotCreated, Insert(table, "key", &value));
    EXPECT_EQ(-137, HashTable::kNotCreated);
    EXPECT_EQ(nullptr, Find(table, "key"));
    EXPECT_EQ(-1, HashTable::Grow(table));
    EXPECT_EQ(-1, HashTable::Clear(table, nullptr));
    EXPECT_EQ(-1, HashTable::Destroy(table, nullptr));

    ASSERT_EQ(0, HashTable::Create(table, 0));
    ASSERT_EQ(0, Insert(table, "key", &value));
    EXPECT_EQ(0, HashTable::Destroy(table, nullptr));
    EXPECT_EQ(nullptr, table.buckets);
    EXPECT_EQ(HashTable::kNotCreated, Insert(table, "key", &value));
    EXPECT_EQ(nullptr, Find(table, "key"));
    // A second Destroy does nothing but report -1, which ScopedTable relies on when a test has
    // destroyed its table already.
    EXPECT_EQ(-1, HashTable::Destroy(table, nullptr));
}

// The release function gets only the value pointer, with no context argument, so what it records
// has to be global. Each use clears the list first.
std::vector<int> g_released;

void RecordRelease(void* value) { g_released.push_back(*static_cast<int*>(value)); }

TEST(HashTable, ClearReleasesValuesInInsertionOrderAndKeepsBuckets) {
    ScopedTable scoped;
    HashTable& table = scoped.table;
    ASSERT_EQ(0, HashTable::Create(table, 0));
    int values[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    for (int i = 0; i < 8; ++i) {
        // Keys run backwards from "h" to "a" while the values rise, so a release in key order
        // would give 17 first and not 10.
        ASSERT_EQ(0, Insert(table, std::string(1, static_cast<char>('h' - i)), &values[i]));
    }
    ASSERT_EQ(11u, table.size);  // grew past 5 on the way

    g_released.clear();
    EXPECT_EQ(0, HashTable::Clear(table, RecordRelease));
    EXPECT_EQ((std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17}), g_released);
    EXPECT_EQ(0u, table.count);
    EXPECT_EQ(nullptr, table.first);
    EXPECT_EQ(nullptr, table.last);
    // Clear drops the nodes but keeps the bucket array at its grown size, unlike Destroy, which
    // sets buckets to null.
    EXPECT_NE(nullptr, table.buckets);
    EXPECT_EQ(11u, table.size);
    EXPECT_EQ(nullptr, Find(table, "h"));

    // Still created: the same keys go in again.
    EXPECT_EQ(0, Insert(table, "h", &values[0]));
    g_released.clear();
    EXPECT_EQ(0, HashTable::Destroy(table, RecordRelease));
    // Only the value inserted after the Clear is released, so Clear left no trace of the first
    // eight.
    EXPECT_EQ(std::vector<int>{10}, g_released);
}

}  // namespace
