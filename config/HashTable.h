// Keyed hash table behind the INI store: byte-string keys to borrowed value pointers,
// with chains per bucket and one list that keeps insertion order.
//
// Contract:
// - A table is "created" while it has buckets. A default-constructed table has none; every
//   operation on it (or on a destroyed one) returns its "not created" code and changes nothing.
// - The table owns its nodes (one heap block each, key bytes inline) and the bucket array.
//   It never owns the values: Clear and Destroy hand each value to the release function, if given.
// - Keys are compared by hash, then length, then bytes; a zero-length key is a valid key.
// - count never exceeds size after an insert unless growth failed or the largest prime is reached.
// - Results: 0 for success, negative for failure (see each operation). Nothing is printed.
// - No locking: a table belongs to one owner on one thread.
#pragma once

#include <cstdint>

// ELF symbol-table hash over the key's bytes. Bytes are taken as signed 8-bit values, so
// bytes of 0x80 and above add a negative amount; for 7-bit ASCII keys it equals the
// published ELF hash.
uint32_t ElfHash(const void* key, uint32_t length);

// ElfHash one byte at a time, for callers that hash while they copy a key: start from 0, step
// over every byte, then finish. The state is the hash before its last fold (bits 28-31 put back
// into bits 4-7), so that a step's fold and shift-add overlap: four dependent operations a byte
// instead of six.
inline uint32_t ElfHashStep(uint32_t state, unsigned char byte) {
    // Plain char is signed on x86; the hash keeps that meaning on every compiler.
    const uint32_t signedByte = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(byte)));
    return ((state << 4) ^ ((state >> 20) & 0xF00u)) + signedByte;
}

inline uint32_t ElfHashFinish(uint32_t state) { return (state ^ ((state >> 24) & 0xF0u)) & 0x0FFFFFFFu; }

struct HashNode {
    uint32_t hash;       // ElfHash of the key
    uint32_t keyLength;  // key length in bytes
    void* value;         // borrowed; the table never frees it
    HashNode* next;      // next node in insertion order
    // The two backward links are written on every insert and growth but never read: the node's
    // fixed layout holds them, and the table has no removal of a single key that would use them.
    HashNode* prev;       // previous node in insertion order
    HashNode* chainPrev;  // previous node in this bucket's chain
    HashNode* chainNext;  // next node in this bucket's chain
    // keyLength key bytes follow the node in the same allocation, not terminated.

    const unsigned char* Key() const { return reinterpret_cast<const unsigned char*>(this + 1); }
    unsigned char* Key() { return reinterpret_cast<unsigned char*>(this + 1); }
};

using HashReleaseFunction = void (*)(void* value);

struct HashTable {
    static constexpr int kPrimeCount = 29;
    static constexpr uint32_t kPrimes[kPrimeCount] = {
        // bucket counts, ascending
        5,       11,       19,       53,       107,       223,       463,       983,        1979,       3907,
        7963,    16229,    32531,    65407,    130987,    262237,    524521,    1048793,    2097397,    4194103,
        8388857, 16777447, 33554201, 67108961, 134217487, 268435697, 536870683, 1073741621, 2147483399,
    };

    static constexpr int kNotCreated = -137;       // Insert on a table without buckets
    static constexpr int kDuplicateKey = -153;     // Insert of a key already present
    static constexpr int kNoMemoryForNode = -161;  // Insert could not allocate the node

    uint32_t size = 0;             // number of buckets: kPrimes[primeIndex] once created
    int32_t primeIndex = 0;        // index of size in kPrimes
    uint32_t count = 0;            // number of nodes
    HashNode* first = nullptr;     // oldest node; walk next from here for insertion order
    HashNode* last = nullptr;      // newest node
    HashNode** buckets = nullptr;  // size chain heads, or null while not created

    // Gives the table the first prime >= hint buckets (the largest prime when hint exceeds
    // it). The table must not be created already. 0, or -1 when the buckets cannot be allocated.
    static int Create(HashTable& table, int32_t hint);

    // The value stored under the key, or null when absent or the table is not created.
    static void* Find(const HashTable& table, const void* key, uint32_t length);
    // Find for a caller that has the key's ElfHash already; hash must be ElfHash(key, length).
    static void* FindHashed(const HashTable& table, uint32_t hash, const void* key, uint32_t length);

    // Adds the key with its value and grows the table once count exceeds size; a failed growth
    // leaves the table usable at its old size. 0, kDuplicateKey (table unchanged),
    // kNoMemoryForNode, or kNotCreated.
    static int Insert(HashTable& table, const void* key, uint32_t length, void* value);
    // Insert for a caller that has the key's ElfHash already; hash must be ElfHash(key, length).
    static int InsertHashed(HashTable& table, uint32_t hash, const void* key, uint32_t length, void* value);

    // Moves to the next prime and rebuilds the chains; insertion order is kept.
    // 0 (also at the largest prime), or -1 when not created or out of memory (table unchanged).
    static int Grow(HashTable& table);

    // Frees every node, handing each value to release (if given) in insertion order.
    // The buckets stay, so the table stays created. 0, or -1 when not created.
    static int Clear(HashTable& table, HashReleaseFunction release);

    // Clear, then frees the buckets: the table is no longer created. 0, or -1 when not created.
    static int Destroy(HashTable& table, HashReleaseFunction release);
};
