// MD5 message digest (RFC 1321): initialise, add bytes in any number of pieces, finish into
// 16 bytes. The context lives on the caller's stack; nothing is allocated and nothing is shared.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kMd5DigestSize = 16;

struct Md5Context {
    uint32_t state[4];         // chaining words A, B, C, D
    uint64_t bitCount;         // message length so far, in bits
    unsigned char buffer[64];  // bytes of the block not yet processed
};

void Md5Init(Md5Context& context);
// data may be null when length is 0.
void Md5Update(Md5Context& context, const void* data, size_t length);
// Pads, processes the last block and writes the digest in RFC order (each chaining word
// least significant byte first). The context must be initialised again before reuse.
void Md5Final(Md5Context& context, unsigned char digest[kMd5DigestSize]);
