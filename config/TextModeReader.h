// Reads a file, or bytes in memory, in the pieces fgets hands out from a stream that the C
// runtime opened in text mode, without passing every character through the runtime's stream.
//
// Contract:
// - The text is the stored bytes up to the first Ctrl-Z (0x1A), with every CR that directly
//   precedes an LF removed, also where the pair straddles two reads; a lone CR stays. That is
//   what the Windows runtime's text mode makes of a disk file, and the native build applies the
//   same rules. Memory read with Translation::kNone is taken as it is.
// - A piece runs up to and including the next LF but holds at most kPieceLength characters,
//   cut exactly where fgets into a buffer of kPieceLength + 1 characters cuts; the last piece
//   may lack its LF. An empty text gives no piece. Pieces may hold NUL bytes (SawNul).
// - A file is read from its start in multiples of kRuntimeBufferSize. When a larger read fails
//   (on Windows, a byte range that another handle locked), the same range is read again one
//   runtime buffer at a time, as the runtime's stream would have read it, so the text before
//   the failing part arrives as it would through fgets. After a failed read Next hands out what
//   was read, then returns false; Failed and Error say so and why.
// - A file may be given a limit: once more than that many bytes were stored, the read that
//   passed it counts as failed (Error kTooLargeError) and nothing of it is handed out, so a
//   file that grows or a device that never ends is read no further than the limit and a little.
// - The reader never opens or closes the file. Not copyable; one thread. Its window of
//   kWindowSize bytes is held inline, so that a load keeps it on the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "config/ShortText.h"
#include "config/SystemErrors.h"

#ifdef _WIN32
#include <io.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

class TextModeReader {
public:
    static constexpr size_t kPieceLength = 65534;       // what one fgets call takes at most
    static constexpr size_t kRuntimeBufferSize = 4096;  // the runtime stream's read size
    // One piece, one runtime read and the CR held back from the previous read always fit.
    static constexpr size_t kWindowSize = kPieceLength + kRuntimeBufferSize + 2;

    enum class Translation { kTextMode, kNone };

    static constexpr int kTooLargeError = kSystemFileTooLargeError;
    static constexpr uint64_t kNoLimit = UINT64_MAX;

    // fd: a file opened for reading in binary mode, at its start; at most limit bytes are read.
    explicit TextModeReader(int fd, uint64_t limit = kNoLimit) : fd_(fd), limit_(limit) {}
    TextModeReader(const char* bytes, size_t size, Translation translation) { Restart(bytes, size, translation); }
    TextModeReader(const TextModeReader&) = delete;
    TextModeReader& operator=(const TextModeReader&) = delete;

    // Starts over on bytes in memory, dropping whatever was read before.
    void Restart(const char* bytes, size_t size, Translation translation) {
        fd_ = -1;
        memory_ = bytes;
        memoryLeft_ = size;
        translate_ = translation == Translation::kTextMode;
        pos_ = end_ = headStored_ = skip_ = 0;
        headRead_ = pendingCr_ = done_ = failed_ = failurePending_ = sawNul_ = false;
        error_ = 0;
    }

    // Copies up to count of the first stored bytes, untranslated, and returns how many; reads
    // the first chunk. Call it before Next.
    size_t Head(char* out, size_t count) {
        ReadHead();
        const size_t copied = count < headStored_ ? count : headStored_;
        std::memcpy(out, window_, copied);
        return copied;
    }

    // Leaves out the first count stored bytes (a byte-order mark). Only after Head, before Next.
    void SkipHead(size_t count) { skip_ = count < headStored_ ? count : headStored_; }

    // The next piece, valid until the next call; false at the end and after a failed read.
    bool Next(const char*& piece, size_t& length) {
        for (;;) {
            const size_t available = end_ - pos_;
            const size_t limit = available < kPieceLength ? available : kPieceLength;
            const char* start = window_ + pos_;
            if (const char* lineEnd = FindChar(start, limit, '\n')) {
                piece = start;
                length = static_cast<size_t>(lineEnd + 1 - start);
                pos_ += length;
                return true;
            }
            if (available >= kPieceLength || (done_ && available > 0)) {
                piece = start;
                length = limit;
                pos_ += limit;
                return true;
            }
            if (done_) {
                return false;
            }
            Refill();
        }
    }

    // Appends every stored byte, untranslated and from the very start, to bytes: for a text
    // that is not read in text mode. Only after Head, before Next. False after a failed read.
    // Throws std::bad_alloc.
    bool ReadAllStored(std::string& bytes) {
        ReadHead();
        bytes.append(window_, headStored_);
        headStored_ = 0;
        while (!done_) {
            size_t got = 0;
            if (!ReadStored(window_, kWindowSize, got) || got == 0) {
                done_ = true;
            }
            bytes.append(window_, got);
        }
        return !failed_;
    }

    bool SawNul() const { return sawNul_; }  // a NUL was among the text handed out or buffered
    bool Failed() const { return failed_; }  // a read failed; the text ended there
    // The system error of the failed read (Windows: the runtime's _doserrno, the Win32 code;
    // elsewhere errno); 0 when none failed, and also when the system gave no code.
    int Error() const { return error_; }

private:
    void ReadHead() {
        if (headRead_) {
            return;
        }
        headRead_ = true;
        size_t got = 0;
        if (!ReadStored(window_, kWindowSize, got) || got == 0) {
            done_ = true;
        }
        headStored_ = got;
    }

    // Moves what is left to the front, then adds translated text from the next read.
    void Refill() {
        ReadHead();
        if (pos_ > 0) {
            std::memmove(window_, window_ + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        if (headStored_ > 0) {
            // The first chunk is still where Head read it, untranslated; the window is empty.
            const size_t stored = headStored_;
            headStored_ = 0;
            Translate(window_ + skip_, stored - skip_);
            return;
        }
        if (done_) {
            FlushPendingCr();
            return;
        }
        char* raw = window_ + end_ + (pendingCr_ ? 1 : 0);
        size_t got = 0;
        if (!ReadStored(raw, static_cast<size_t>(window_ + kWindowSize - raw), got) || got == 0) {
            done_ = true;
            FlushPendingCr();
            return;
        }
        Translate(raw, got);
    }

    // Stored bytes at raw (at or after window_ + end_) become text at window_ + end_.
    void Translate(char* raw, size_t size) {
        char* out = window_ + end_;
        char* const textStart = out;
        if (translate_) {
            if (const char* mark = FindChar(raw, size, '\x1A')) {
                size = static_cast<size_t>(mark - raw);  // the runtime reads nothing after it
                done_ = true;
            }
            if (pendingCr_) {
                pendingCr_ = false;
                if (size == 0 || raw[0] != '\n') {
                    *out++ = '\r';
                }
            }
            if (size > 0 && raw[size - 1] == '\r' && !done_) {
                pendingCr_ = true;  // whether it stays depends on the next read
                --size;
            }
            const char* from = raw;
            const char* const rawEnd = raw + size;
            while (from < rawEnd) {
                const char* cr = FindChar(from, static_cast<size_t>(rawEnd - from), '\r');
                const char* runEnd = cr != nullptr ? cr : rawEnd;
                if (out != from) {
                    MoveTextDown(out, from, static_cast<size_t>(runEnd - from));
                }
                out += runEnd - from;
                if (cr == nullptr) {
                    break;
                }
                if (cr + 1 == rawEnd || cr[1] != '\n') {
                    *out++ = '\r';
                }
                from = cr + 1;
            }
        } else {
            if (out != raw) {
                std::memmove(out, raw, size);
            }
            out += size;
        }
        if (!sawNul_ && FindChar(textStart, static_cast<size_t>(out - textStart), '\0') != nullptr) {
            sawNul_ = true;
        }
        end_ = static_cast<size_t>(out - window_);
    }

    void FlushPendingCr() {
        if (pendingCr_) {
            pendingCr_ = false;
            window_[end_++] = '\r';
        }
    }

    // One read into dest: true with the bytes got (0 at the end), false when the read failed.
    bool ReadStored(char* dest, size_t capacity, size_t& got) {
        got = 0;
        if (fd_ < 0) {
            got = capacity < memoryLeft_ ? capacity : memoryLeft_;
            if (got > 0) {
                std::memcpy(dest, memory_, got);
            }
            memory_ += got;
            memoryLeft_ -= got;
            return true;
        }
        if (failurePending_) {
            failed_ = true;
            return false;
        }
        const size_t request = capacity - capacity % kRuntimeBufferSize;
        int error = 0;
        if (ReadFile(dest, request, got, error)) {
            return WithinLimit(got);
        }
        if (request > kRuntimeBufferSize) {
            // The runtime would have handed out the buffers before the failing one.
            for (;;) {
                size_t step = 0;
                if (!ReadFile(dest + got, kRuntimeBufferSize, step, error)) {
                    break;
                }
                got += step;
                if (step < kRuntimeBufferSize || got == request) {
                    return WithinLimit(got);
                }
            }
        }
        error_ = error;
        if (got > 0 && WithinLimit(got)) {
            failurePending_ = true;
            return true;
        }
        failed_ = true;
        return false;
    }

    // Counts a read of got bytes; one that passes the limit fails and hands out nothing.
    bool WithinLimit(size_t& got) {
        stored_ += got;
        if (stored_ <= limit_) {
            return true;
        }
        got = 0;
        error_ = kTooLargeError;
        failed_ = true;
        return false;
    }

    bool ReadFile(char* dest, size_t request, size_t& got, int& error) {
#ifdef _WIN32
        ClearRuntimeFileError();
        const int read = _read(fd_, dest, static_cast<unsigned>(request));
        if (read < 0) {
            error = LastRuntimeFileError();
            return false;
        }
#else
        ssize_t read = 0;
        do {
            read = ::read(fd_, dest, request);
        } while (read < 0 && errno == EINTR);
        if (read < 0) {
            error = errno;
            return false;
        }
#endif
        got = static_cast<size_t>(read);
        return true;
    }

    int fd_ = -1;                   // the file, or -1 for memory
    uint64_t limit_ = kNoLimit;     // most stored bytes of the file that may be read
    uint64_t stored_ = 0;           // stored bytes of the file read so far
    const char* memory_ = nullptr;  // memory not yet read
    size_t memoryLeft_ = 0;
    bool translate_ = true;  // text-mode rules, or bytes as they are
    size_t pos_ = 0;         // text not yet handed out: window_[pos_, end_)
    size_t end_ = 0;
    size_t headStored_ = 0;  // untranslated first chunk at window_[0, headStored_)
    size_t skip_ = 0;        // stored bytes at the start that are not text
    bool headRead_ = false;
    bool pendingCr_ = false;  // a CR ended the last read; dropped if an LF starts the next
    bool done_ = false;       // nothing more will be read
    bool failed_ = false;
    bool failurePending_ = false;  // a read failed after some bytes; the next read reports it
    bool sawNul_ = false;
    int error_ = 0;
    char window_[kWindowSize];
};
