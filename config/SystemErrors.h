// The system error codes that the store and the file readers above it report, and the C
// runtime's record of why its last file call failed.
//
// Contract: header only, platform-neutral. On Windows the codes are Win32 errors and the record
// is msvcrt's _doserrno, which keeps the Win32 error of a failed file call (its errno is coarser:
// 13 both for a denied file and for one held without sharing); natively they are errno values.
// The record belongs to the calling thread.
#pragma once

#include <cerrno>

#ifdef _WIN32
#include <stdlib.h>
#include <winerror.h>
#endif

#ifdef _WIN32
constexpr int kSystemNoMemoryError = ERROR_NOT_ENOUGH_MEMORY;
constexpr int kSystemPathTooLongError = ERROR_FILENAME_EXCED_RANGE;
constexpr int kSystemFileTooLargeError = ERROR_FILE_TOO_LARGE;
#else
constexpr int kSystemNoMemoryError = ENOMEM;
constexpr int kSystemPathTooLongError = ENAMETOOLONG;
constexpr int kSystemFileTooLargeError = EFBIG;
#endif

// Before a runtime file call whose failure is to be read with LastRuntimeFileError.
inline void ClearRuntimeFileError() {
    errno = 0;
#ifdef _WIN32
    _doserrno = 0;
#endif
}

// The system error behind the runtime's last failed file call; 0 when none was recorded.
inline int LastRuntimeFileError() {
#ifdef _WIN32
    return static_cast<int>(_doserrno);
#else
    return errno;
#endif
}
