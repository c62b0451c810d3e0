// Clears memory that held a password, in a way the compiler may not drop as a store
// that nothing reads afterwards.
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
