// Clears memory that held a password, in a way the compiler may not drop as a store
// that nothing reads afterwards.
#pragma once

#include <cstddef>

#ifdef _WIN32
#include <windows.h>
#else
#include <string.h>
#endif

inline void SecureWipe(void* memory, size_t size)
{
#ifdef _WIN32
    SecureZeroMemory(memory, size);
#else
    explicit_bzero(memory, size);  // glibc's counterpart of SecureZeroMemory
#endif
}
