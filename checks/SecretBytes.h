// Bytes that held or hold secrets: wiped so that the compiler cannot drop the stores, and compared
// in a time that says nothing about where they differ.
//
// Contract: header only, platform-neutral, no state, any thread.
#pragma once

#include <cstddef>

#include <string.h>

inline void SecureWipe(void* memory, size_t size) {
#ifdef _WIN32
    // The runtime's memset, called through a volatile pointer so that the call cannot be
    // proven dead. SecureZeroMemory would do the same, but in the 32-bit build it is an
    // inline loop of single volatile byte stores: wiping a 263-byte message and the MD5
    // context that way adds a fifth to the time of the whole digest.
    static void* (*const volatile wipe)(void*, int, size_t) = memset;
    wipe(memory, 0, size);
#else
    explicit_bzero(memory, size);  // glibc's counterpart of SecureZeroMemory
#endif
}

// Takes the same time for every pair of inputs of the given length.
inline bool EqualInConstantTime(const void* a, const void* b, size_t length) {
    const volatile unsigned char* left = static_cast<const volatile unsigned char*>(a);
    const volatile unsigned char* right = static_cast<const volatile unsigned char*>(b);
    unsigned char difference = 0;
    for (size_t i = 0; i < length; ++i) {
        difference |= static_cast<unsigned char>(left[i] ^ right[i]);
    }
    return difference == 0;
}
