/*
 * Stores value pointers under byte-string keys, with every node linked twice: into its bucket's
 * chain for lookup and into one list in insertion order. Find and Insert hash the key and pass it
 * to their Hashed forms, which pick the bucket and walk its chain. The insertion list is what Grow
 * rebuilds the chains from and what Clear frees, so a node must be on it before either runs.
 * Create must come first, and Destroy returns the table to its uncreated state.
 */
#include "config/HashTable.h"

#include "config/ShortText.h"

#include <cstdlib>
#include <cstring>
#include <new>

uint32_t ElfHash(const void* key, uint32_t length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(key);
    uint32_t state = 0;
    // For the two bytes "ab" the state goes from 0 to 0x61, then to 0x610 + 0x62 = 0x672, which
    // the finish leaves unchanged. An empty key hashes to 0.
    for (uint32_t i = 0; i < length; ++i) {
        state = ElfHashStep(state, bytes[i]);
    }
    return ElfHashFinish(state);
}

namespace {

// hash % table.size. Each case divides by a constant, which the compiler turns into a multiply
// and a shift: a lookup's two remainders would otherwise be two hardware divisions on its
// critical path.
inline __attribute__((always_inline)) uint32_t BucketIndex(uint32_t hash, const HashTable& table) {
    // The cases must cover each index of kPrimes, and primeIndex must always match size: both this
    // remainder and the array bounds depend on it.
    switch (table.primeIndex) {
#define RALLIX_PRIME_CASE(index) \
    case index:                  \
        return hash % HashTable::kPrimes[index];
        // The formatter cannot lay out macro cases; five to a line, as the prime table is.
        // clang-format off
        RALLIX_PRIME_CASE(0) RALLIX_PRIME_CASE(1) RALLIX_PRIME_CASE(2) RALLIX_PRIME_CASE(3) RALLIX_PRIME_CASE(4)
        RALLIX_PRIME_CASE(5) RALLIX_PRIME_CASE(6) RALLIX_PRIME_CASE(7) RALLIX_PRIME_CASE(8) RALLIX_PRIME_CASE(9)
        RALLIX_PRIME_CASE(10) RALLIX_PRIME_CASE(11) RALLIX_PRIME_CASE(12) RALLIX_PRIME_CASE(13) RALLIX_PRIME_CASE(14)
        RALLIX_PRIME_CASE(15) RALLIX_PRIME_CASE(16) RALLIX_PRIME_CASE(17) RALLIX_PRIME_CASE(18) RALLIX_PRIME_CASE(19)
        RALLIX_PRIME_CASE(20) RALLIX_PRIME_CASE(21) RALLIX_PRIME_CASE(22) RALLIX_PRIME_CASE(23) RALLIX_PRIME_CASE(24)
        RALLIX_PRIME_CASE(25) RALLIX_PRIME_CASE(26) RALLIX_PRIME_CASE(27) RALLIX_PRIME_CASE(28)
#undef RALLIX_PRIME_CASE
    default:
        return hash % table.size;
    }
    // clang-format on
}

bool KeyMatches(const HashNode* node, uint32_t hash, const void* key, uint32_t length) {
    // The length test comes before any byte is read, so the comparison below never runs past the
    // stored key.
    if (node->hash != hash || node->keyLength != length) {
        return false;
    }
    // Keys are names of a few words: compared a word at a time, the last word overlapping the
    // one before, which beats the call into the runtime's memcmp and a loop over the remainder.
    using Word = size_t;
    const unsigned char* stored = node->Key();
    const unsigned char* sought = static_cast<const unsigned char*>(key);
    // Shorter keys cannot fill one word, and reading a word would pass their end. A zero-length
    // key skips the loop and matches.
    if (length < sizeof(Word)) {
        for (uint32_t i = 0; i < length; ++i) {
            if (stored[i] != sought[i]) {
                return false;
            }
        }
        return true;
    }
    // With 8-byte words and a length of 11, last is 3: the first pass compares bytes 0 to 7, the
    // second bytes 3 to 10. With a length of 8, last is 0 and a single pass is enough.
    const uint32_t last = length - static_cast<uint32_t>(sizeof(Word));
    for (uint32_t i = 0;; i += static_cast<uint32_t>(sizeof(Word))) {
        const uint32_t at = i < last ? i : last;
        Word a;
        Word b;
        // Copied rather than read through a cast pointer, because neither address need be aligned
        // for a word.
        std::memcpy(&a, stored + at, sizeof(a));
        std::memcpy(&b, sought + at, sizeof(b));
        if (a != b) {
            return false;
        }
        if (at == last) {
            return true;
        }
    }
}

// Whether count * elementSize + extra bytes exceed size_t, which only a 32-bit target can reach.
bool ExceedsAddressSpace(uint64_t count, uint64_t elementSize, uint64_t extra) {
    const uint64_t largest = SIZE_MAX;
    // Dividing the limit avoids a product that could itself overflow, and testing extra first
    // keeps the subtraction from wrapping. elementSize must not be 0.
    return extra > largest || count > (largest - extra) / elementSize;
}

// Overwrites both chain links without reading them, so it serves new nodes as well as nodes that
// Grow moves out of an old chain.
void PushFrontOfChain(HashNode** bucket, HashNode* node) {
    node->chainPrev = nullptr;
    node->chainNext = *bucket;
    if (*bucket != nullptr) {
        (*bucket)->chainPrev = node;
    }
    *bucket = node;
}

}  // namespace

int HashTable::Create(HashTable& table, int32_t hint) {
    int index = 0;
    // A hint of 100 passes 5, 11, 19 and 53 and stops at 107. The comparison is made in 64 bits so
    // that a negative hint stays negative and gets the smallest table, 5 buckets, instead of
    // turning into a huge unsigned number.
    while (index < kPrimeCount - 1 && static_cast<int64_t>(kPrimes[index]) < hint) {
        ++index;
    }
    // Zeroed memory gives every bucket an empty chain.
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

void* HashTable::Find(const HashTable& table, const void* key, uint32_t length) {
    if (table.buckets == nullptr) {
        return nullptr;
    }
    return FindHashed(table, ElfHash(key, length), key, length);
}

void* HashTable::FindHashed(const HashTable& table, uint32_t hash, const void* key, uint32_t length) {
    if (table.buckets == nullptr) {
        return nullptr;
    }
    for (const HashNode* node = table.buckets[BucketIndex(hash, table)]; node != nullptr; node = node->chainNext) {
        if (KeyMatches(node, hash, key, length)) {
            return node->value;
        }
    }
    return nullptr;
}

int HashTable::Insert(HashTable& table, const void* key, uint32_t length, void* value) {
    if (table.buckets == nullptr) {
        return kNotCreated;
    }
    return InsertHashed(table, ElfHash(key, length), key, length, value);
}

int HashTable::InsertHashed(HashTable& table, uint32_t hash, const void* key, uint32_t length, void* value) {
    if (table.buckets == nullptr) {
        return kNotCreated;
    }
    // This pointer is valid only until Grow, which may move the bucket array; the node is
    // therefore chained before growth is considered.
    HashNode** bucket = &table.buckets[BucketIndex(hash, table)];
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
    // The new node's fields start out indeterminate, so each one has to be set below before the
    // table is used again.
    HashNode* node = new (memory) HashNode;
    CopyText(reinterpret_cast<char*>(node->Key()), static_cast<const char*>(key), length);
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
    // A table of 5 buckets grows to 11 on the sixth insert. The result is ignored because the node
    // is already stored, and a failed growth only makes chains longer.
    if (table.count > table.size) {
        Grow(table);
    }
    return 0;
}

int HashTable::Grow(HashTable& table) {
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
    // When realloc fails the old array stays valid, so the table's fields are changed only after
    // it succeeds.
    void* memory = std::realloc(table.buckets, newSize * sizeof(HashNode*));
    if (memory == nullptr) {
        return -1;
    }
    table.buckets = static_cast<HashNode**>(memory);
    ++table.primeIndex;
    table.size = newSize;

    // realloc keeps the old chain heads, which belong to the old size. All are wiped, and each
    // node is then placed again by its stored hash, without reading its key.
    std::memset(table.buckets, 0, newSize * sizeof(HashNode*));
    for (HashNode* node = table.first; node != nullptr; node = node->next) {
        PushFrontOfChain(&table.buckets[BucketIndex(node->hash, table)], node);
    }
    return 0;
}

int HashTable::Clear(HashTable& table, HashReleaseFunction release) {
    if (table.buckets == nullptr) {
        return -1;
    }
    HashNode* node = table.first;
    while (node != nullptr) {
        // Saved first, since the node is freed before the loop moves on. The release function must
        // not use the table, whose links still lead to freed nodes until the loop ends.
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

int HashTable::Destroy(HashTable& table, HashReleaseFunction release) {
    if (table.buckets == nullptr) {
        return -1;
    }
    // Must precede freeing the buckets, because Clear refuses a table without them. It also resets
    // count, first and last, which leaves only the fields below.
    Clear(table, release);
    std::free(table.buckets);
    table.buckets = nullptr;
    table.size = 0;
    table.primeIndex = 0;
    return 0;
}
