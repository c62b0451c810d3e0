#include "checks/Md5.h"

#include "checks/SecureWipe.h"

#include <cstring>

namespace {

// T[i] = floor(2^32 * |sin(i + 1)|), RFC 1321 section 3.4.
constexpr uint32_t kSineTable[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee,
    0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa,
    0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05,
    0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039,
    0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts, four per round.
constexpr int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

uint32_t RotateLeft(uint32_t value, int bits)
{
    return (value << bits) | (value >> (32 - bits));
}

void ProcessBlock(uint32_t state[4], const unsigned char block[64])
{
    uint32_t words[16];
    for (int i = 0; i < 16; ++i) {
        words[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
                   static_cast<uint32_t>(block[i * 4 + 2]) << 16 | static_cast<uint32_t>(block[i * 4 + 3]) << 24;
    }

    uint32_t a = state[0];
    uint32_t b = state[1];
    uint32_t c = state[2];
    uint32_t d = state[3];
    for (int step = 0; step < 64; ++step) {
        const int round = step / 16;
        uint32_t mixed;
        int wordIndex;
        switch (round) {
        case 0:
            mixed = (b & c) | (~b & d);
            wordIndex = step;
            break;
        case 1:
            mixed = (b & d) | (c & ~d);
            wordIndex = (5 * step + 1) % 16;
            break;
        case 2:
            mixed = b ^ c ^ d;
            wordIndex = (3 * step + 5) % 16;
            break;
        default:
            mixed = c ^ (b | ~d);
            wordIndex = (7 * step) % 16;
            break;
        }
        const uint32_t rotated = RotateLeft(a + mixed + words[wordIndex] + kSineTable[step], kShifts[round][step % 4]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    SecureWipe(words, sizeof(words));  // the block's message bytes
}

} // namespace

void Md5Init(Md5Context& context)
{
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
    context.bitCount = 0;
    std::memset(context.buffer, 0, sizeof(context.buffer));
}

void Md5Update(Md5Context& context, const void* data, size_t length)
{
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
        ProcessBlock(context.state, context.buffer);
        bytes += room;
        length -= room;
    }
    for (; length >= 64; bytes += 64, length -= 64) {
        ProcessBlock(context.state, bytes);
    }
    if (length != 0) {
        std::memcpy(context.buffer, bytes, length);
    }
}

void Md5Final(Md5Context& context, unsigned char digest[kMd5DigestSize])
{
    const uint64_t bitCount = context.bitCount;
    // One 0x80 byte, zeros up to 56 bytes modulo 64, then the length: RFC 1321 sections 3.1, 3.2.
    static const unsigned char kPadding[64] = {0x80};
    const size_t buffered = static_cast<size_t>((bitCount / 8) % 64);
    const size_t padLength = buffered < 56 ? 56 - buffered : 120 - buffered;
    Md5Update(context, kPadding, padLength);

    unsigned char lengthBytes[8];
    for (int i = 0; i < 8; ++i) {
        lengthBytes[i] = static_cast<unsigned char>(bitCount >> (8 * i));
    }
    Md5Update(context, lengthBytes, sizeof(lengthBytes));

    for (int word = 0; word < 4; ++word) {
        for (int i = 0; i < 4; ++i) {
            digest[word * 4 + i] = static_cast<unsigned char>(context.state[word] >> (8 * i));
        }
    }
    SecureWipe(&context, sizeof(context));  // its buffer held the end of the message
}
