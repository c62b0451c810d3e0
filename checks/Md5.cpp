#include "checks/Md5.h"

#include "checks/SecretBytes.h"

#include <cstring>

namespace {

// The 64 steps are written out with constant words, sine constants (RFC 1321 section 3.4)
// and shifts, so that each step is a handful of single-cycle operations on the chain.
// Every step adds the terms that do not depend on b first: only the round function of b,
// the rotation and the last addition are left on the critical path.

inline uint32_t RotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// Little-endian on any host; compilers turn it into one load where the host matches.
inline uint32_t LoadWord(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline void StoreWord(unsigned char* bytes, uint32_t value) {
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
    bytes[2] = static_cast<unsigned char>(value >> 16);
    bytes[3] = static_cast<unsigned char>(value >> 24);
}

// F(b, c, d) = (b & c) | (~b & d), computed as d ^ (b & (c ^ d)).
template <int Shift>
inline void StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t constant) {
    a += word + constant;
    a += d ^ (b & (c ^ d));
    a = RotateLeft(a, Shift) + b;
}

// G(b, c, d) = (b & d) | (c & ~d); the two terms share no bit, so they can be added apart
// and the one without b joins early.
template <int Shift>
inline void StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t constant) {
    a += word + constant;
    a += c & ~d;
    a += b & d;
    a = RotateLeft(a, Shift) + b;
}

template <int Shift>
inline void StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t constant) {
    a += word + constant;
    a += b ^ (c ^ d);
    a = RotateLeft(a, Shift) + b;
}

template <int Shift>
inline void StepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t constant) {
    a += word + constant;
    a += c ^ (b | ~d);
    a = RotateLeft(a, Shift) + b;
}

void ProcessBlocks(uint32_t state[4], const unsigned char* data, size_t blocks) {
    uint32_t a = state[0];
    uint32_t b = state[1];
    uint32_t c = state[2];
    uint32_t d = state[3];
    for (; blocks != 0; --blocks, data += 64) {
        // Values rather than an array copy of the block, which would need a wipe of its own;
        // what the compiler spills of them is, like the registers, beyond any wipe.
        const uint32_t x0 = LoadWord(data), x1 = LoadWord(data + 4), x2 = LoadWord(data + 8), x3 = LoadWord(data + 12),
                       x4 = LoadWord(data + 16), x5 = LoadWord(data + 20), x6 = LoadWord(data + 24),
                       x7 = LoadWord(data + 28), x8 = LoadWord(data + 32), x9 = LoadWord(data + 36),
                       x10 = LoadWord(data + 40), x11 = LoadWord(data + 44), x12 = LoadWord(data + 48),
                       x13 = LoadWord(data + 52), x14 = LoadWord(data + 56), x15 = LoadWord(data + 60);
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        StepF<7>(a, b, c, d, x0, 0xd76aa478);
        StepF<12>(d, a, b, c, x1, 0xe8c7b756);
        StepF<17>(c, d, a, b, x2, 0x242070db);
        StepF<22>(b, c, d, a, x3, 0xc1bdceee);
        StepF<7>(a, b, c, d, x4, 0xf57c0faf);
        StepF<12>(d, a, b, c, x5, 0x4787c62a);
        StepF<17>(c, d, a, b, x6, 0xa8304613);
        StepF<22>(b, c, d, a, x7, 0xfd469501);
        StepF<7>(a, b, c, d, x8, 0x698098d8);
        StepF<12>(d, a, b, c, x9, 0x8b44f7af);
        StepF<17>(c, d, a, b, x10, 0xffff5bb1);
        StepF<22>(b, c, d, a, x11, 0x895cd7be);
        StepF<7>(a, b, c, d, x12, 0x6b901122);
        StepF<12>(d, a, b, c, x13, 0xfd987193);
        StepF<17>(c, d, a, b, x14, 0xa679438e);
        StepF<22>(b, c, d, a, x15, 0x49b40821);

        StepG<5>(a, b, c, d, x1, 0xf61e2562);
        StepG<9>(d, a, b, c, x6, 0xc040b340);
        StepG<14>(c, d, a, b, x11, 0x265e5a51);
        StepG<20>(b, c, d, a, x0, 0xe9b6c7aa);
        StepG<5>(a, b, c, d, x5, 0xd62f105d);
        StepG<9>(d, a, b, c, x10, 0x02441453);
        StepG<14>(c, d, a, b, x15, 0xd8a1e681);
        StepG<20>(b, c, d, a, x4, 0xe7d3fbc8);
        StepG<5>(a, b, c, d, x9, 0x21e1cde6);
        StepG<9>(d, a, b, c, x14, 0xc33707d6);
        StepG<14>(c, d, a, b, x3, 0xf4d50d87);
        StepG<20>(b, c, d, a, x8, 0x455a14ed);
        StepG<5>(a, b, c, d, x13, 0xa9e3e905);
        StepG<9>(d, a, b, c, x2, 0xfcefa3f8);
        StepG<14>(c, d, a, b, x7, 0x676f02d9);
        StepG<20>(b, c, d, a, x12, 0x8d2a4c8a);

        StepH<4>(a, b, c, d, x5, 0xfffa3942);
        StepH<11>(d, a, b, c, x8, 0x8771f681);
        StepH<16>(c, d, a, b, x11, 0x6d9d6122);
        StepH<23>(b, c, d, a, x14, 0xfde5380c);
        StepH<4>(a, b, c, d, x1, 0xa4beea44);
        StepH<11>(d, a, b, c, x4, 0x4bdecfa9);
        StepH<16>(c, d, a, b, x7, 0xf6bb4b60);
        StepH<23>(b, c, d, a, x10, 0xbebfbc70);
        StepH<4>(a, b, c, d, x13, 0x289b7ec6);
        StepH<11>(d, a, b, c, x0, 0xeaa127fa);
        StepH<16>(c, d, a, b, x3, 0xd4ef3085);
        StepH<23>(b, c, d, a, x6, 0x04881d05);
        StepH<4>(a, b, c, d, x9, 0xd9d4d039);
        StepH<11>(d, a, b, c, x12, 0xe6db99e5);
        StepH<16>(c, d, a, b, x15, 0x1fa27cf8);
        StepH<23>(b, c, d, a, x2, 0xc4ac5665);

        StepI<6>(a, b, c, d, x0, 0xf4292244);
        StepI<10>(d, a, b, c, x7, 0x432aff97);
        StepI<15>(c, d, a, b, x14, 0xab9423a7);
        StepI<21>(b, c, d, a, x5, 0xfc93a039);
        StepI<6>(a, b, c, d, x12, 0x655b59c3);
        StepI<10>(d, a, b, c, x3, 0x8f0ccc92);
        StepI<15>(c, d, a, b, x10, 0xffeff47d);
        StepI<21>(b, c, d, a, x1, 0x85845dd1);
        StepI<6>(a, b, c, d, x8, 0x6fa87e4f);
        StepI<10>(d, a, b, c, x15, 0xfe2ce6e0);
        StepI<15>(c, d, a, b, x6, 0xa3014314);
        StepI<21>(b, c, d, a, x13, 0x4e0811a1);
        StepI<6>(a, b, c, d, x4, 0xf7537e82);
        StepI<10>(d, a, b, c, x11, 0xbd3af235);
        StepI<15>(c, d, a, b, x2, 0x2ad7d2bb);
        StepI<21>(b, c, d, a, x9, 0xeb86d391);

        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

}  // namespace

void Md5Init(Md5Context& context) {
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
    context.bitCount = 0;
}

void Md5Update(Md5Context& context, const void* data, size_t length) {
    if (length == 0) {
        return;  // data may then be null, which memcpy must never see
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    size_t buffered = static_cast<size_t>((context.bitCount / 8) % 64);
    context.bitCount += static_cast<uint64_t>(length) * 8;

    if (buffered != 0) {
        const size_t room = 64 - buffered;
        if (length < room) {
            std::memcpy(context.buffer + buffered, bytes, length);
            return;
        }
        std::memcpy(context.buffer + buffered, bytes, room);
        ProcessBlocks(context.state, context.buffer, 1);
        bytes += room;
        length -= room;
    }
    ProcessBlocks(context.state, bytes, length / 64);
    bytes += length & ~static_cast<size_t>(63);
    length %= 64;
    if (length != 0) {
        std::memcpy(context.buffer, bytes, length);
    }
}

void Md5Final(Md5Context& context, unsigned char digest[kMd5DigestSize]) {
    // One 0x80 byte, zeros up to 56 bytes modulo 64, then the length in bits, least
    // significant byte first: RFC 1321 sections 3.1, 3.2. The padding is written straight
    // into the block buffer.
    const uint64_t bitCount = context.bitCount;
    size_t used = static_cast<size_t>((bitCount / 8) % 64);
    context.buffer[used++] = 0x80;
    if (used > 56) {
        std::memset(context.buffer + used, 0, 64 - used);
        ProcessBlocks(context.state, context.buffer, 1);
        used = 0;
    }
    std::memset(context.buffer + used, 0, 56 - used);
    StoreWord(context.buffer + 56, static_cast<uint32_t>(bitCount));
    StoreWord(context.buffer + 60, static_cast<uint32_t>(bitCount >> 32));
    ProcessBlocks(context.state, context.buffer, 1);

    StoreWord(digest, context.state[0]);
    StoreWord(digest + 4, context.state[1]);
    StoreWord(digest + 8, context.state[2]);
    StoreWord(digest + 12, context.state[3]);
    SecureWipe(&context, sizeof(context));  // its buffer held the end of the message
}
