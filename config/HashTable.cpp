#include "config/HashTable.h"

#include <cstdlib>
#include <cstring>
#include <new>

const uint32_t HashTable::kPrimes[HashTable::kPrimeCount] = {
    5,         11,        19,        53,        107,       223,        463,        983,
    1979,      3907,      7963,      16229,     32531,     65407,      130987,     262237,
    524521,    1048793,   2097397,   4194103,   8388857,   16777447,   33554201,   67108961,
    134217487, 268435697, 536870683, 1073741621, 2147483399,
};

uint32_t ElfHash(const void* key, uint32_t length)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(key);
    uint32_t state = 0;
    for (uint32_t i = 0; i < length; ++i) {
        state = ElfHashStep(state, bytes[i]);
    }
    return ElfHashFinish(state);
}

namespace {

bool KeyMatches(const HashNode* node, uint32_t hash, const void* key, uint32_t length)
{
    if (node->hash != hash || node->keyLength != length) {
        return false;
    }
    // Names are short: a plain loop beats the call into the runtime's memcmp.
    const unsigned char* stored = node->Key();
    const unsigned char* sought = static_cast<const unsigned char*>(key);
    for (uint32_t i = 0; i < length; ++i) {
        if (stored[i] != sought[i]) {
            return false;
        }
    }
    return true;
}

// Whether count * elementSize + extra bytes exceed size_t, which only a 32-bit target can reach.
bool ExceedsAddressSpace(uint64_t count, uint64_t elementSize, uint64_t extra)
{
    const uint64_t largest = SIZE_MAX;
    return extra > largest || count > (largest - extra) / elementSize;
}

void PushFrontOfChain(HashNode** bucket, HashNode* node)
{
    node->chainPrev = nullptr;
    node->chainNext = *bucket;
    if (*bucket != nullptr) {
        (*bucket)->chainPrev = node;
    }
    *bucket = node;
}

} // namespace

int HashTable::Create(HashTable& table, int32_t hint)
{
    int index = 0;
    while (index < kPrimeCount - 1 && static_cast<int64_t>(kPrimes[index]) < hint) {
        ++index;
    }
    void* memory = std::calloc(kPrimes[index], sizeof(HashNode*));
    if (memory == nullptr) {
        return -1;
    }
    table.buckets = static_cast<HashNode**>(memory);
    table.size = kPrimes[index];
    table.primeIndex = index;
    table.count = 0;
    table.first = nullptr;
    table.last = nullptr;
    return 0;
}

void* HashTable::Find(const HashTable& table, const void* key, uint32_t length)
{
    if (table.buckets == nullptr) {
        return nullptr;
    }
    return FindHashed(table, ElfHash(key, length), key, length);
}

void* HashTable::FindHashed(const HashTable& table, uint32_t hash, const void* key, uint32_t length)
{
    if (table.buckets == nullptr) {
        return nullptr;
    }
    for (const HashNode* node = table.buckets[hash % table.size]; node != nullptr; node = node->chainNext) {
        if (KeyMatches(node, hash, key, length)) {
            return node->value;
        }
    }
    return nullptr;
}

int HashTable::Insert(HashTable& table, const void* key, uint32_t length, void* value)
{
    if (table.buckets == nullptr) {
        return kNotCreated;
    }
    return InsertHashed(table, ElfHash(key, length), key, length, value);
}

int HashTable::InsertHashed(HashTable& table, uint32_t hash, const void* key, uint32_t length, void* value)
{
    if (table.buckets == nullptr) {
        return kNotCreated;
    }
    HashNode** bucket = &table.buckets[hash % table.size];
    for (const HashNode* node = *bucket; node != nullptr; node = node->chainNext) {
        if (KeyMatches(node, hash, key, length)) {
            return kDuplicateKey;
        }
    }

    if (ExceedsAddressSpace(length, 1, sizeof(HashNode))) {
        return kNoMemoryForNode;
    }
    void* memory = std::malloc(sizeof(HashNode) + length);
    if (memory == nullptr) {
        return kNoMemoryForNode;
    }
    HashNode* node = new (memory) HashNode;
    if (length != 0) {
        std::memcpy(node->Key(), key, length);
    }
    node->hash = hash;
    node->keyLength = length;
    node->value = value;

    PushFrontOfChain(bucket, node);
    node->next = nullptr;
    node->prev = table.last;
    if (table.last != nullptr) {
        table.last->next = node;
    } else {
        table.first = node;
    }
    table.last = node;

    ++table.count;
    if (table.count > table.size) {
        Grow(table);
    }
    return 0;
}

int HashTable::Grow(HashTable& table)
{
    if (table.buckets == nullptr) {
        return -1;
    }
    if (table.primeIndex >= kPrimeCount - 1) {
        return 0;
    }
    const uint32_t newSize = kPrimes[table.primeIndex + 1];
    if (ExceedsAddressSpace(newSize, sizeof(HashNode*), 0)) {
        return -1;
    }
    void* memory = std::realloc(table.buckets, newSize * sizeof(HashNode*));
    if (memory == nullptr) {
        return -1;
    }
    table.buckets = static_cast<HashNode**>(memory);
    ++table.primeIndex;
    table.size = newSize;

    std::memset(table.buckets, 0, newSize * sizeof(HashNode*));
    for (HashNode* node = table.first; node != nullptr; node = node->next) {
        PushFrontOfChain(&table.buckets[node->hash % newSize], node);
    }
    return 0;
}

int HashTable::Clear(HashTable& table, HashReleaseFunction release)
{
    if (table.buckets == nullptr) {
        return -1;
    }
    HashNode* node = table.first;
    while (node != nullptr) {
        HashNode* following = node->next;
        if (release != nullptr) {
            release(node->value);
        }
        std::free(node);
        node = following;
    }
    table.count = 0;
    std::memset(table.buckets, 0, table.size * sizeof(HashNode*));
    table.first = nullptr;
    table.last = nullptr;
    return 0;
}

int HashTable::Destroy(HashTable& table, HashReleaseFunction release)
{
    if (table.buckets == nullptr) {
        return -1;
    }
    Clear(table, release);
    std::free(table.buckets);
    table.buckets = nullptr;
    table.size = 0;
    table.primeIndex = 0;
    return 0;
}
