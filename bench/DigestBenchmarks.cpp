// Password digest costs: whole digests (salt, password, hex text and the returned string) of
// 16-, 64- and 263-byte messages, and the MD5 steps alone on 1 MiB, in cycles per byte too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "checks/Md5.h"
#include "checks/PasswdDigest.h"

namespace {

// Printable text that makes the built-in salt and the password a message of `length` bytes.
std::string PasswordForMessage(size_t length) {
    const size_t saltLength = std::min(std::strlen(PasswdSalt), length);
    std::string password;
    for (size_t i = 0; i < length - saltLength; ++i) {
        password += static_cast<char>('!' + (i * 37 + 11) % 94);
    }
    return password;
}

void PasswdDigestOfMessage(benchmark::State& state) {
    const std::string password = PasswordForMessage(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::string digest = PasswdDigest(password.c_str(), PasswdSalt);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(PasswdDigestOfMessage)->ArgName("bytes")->Arg(16)->Arg(64)->Arg(263);

volatile uint32_t g_chainAddend = 0x9e3779b9;
volatile uint32_t g_chainMask = 0x7f4a7c15;

// The core clock in GHz from a chain of dependent single-cycle additions and exclusive ors,
// which the compiler cannot fold because both operands are read at run time. The fastest of
// a few tries is the one least disturbed by other load on the machine.
double EstimateCoreGhz() {
    const uint32_t addend = g_chainAddend;
    const uint32_t mask = g_chainMask;
    const long rounds = 4000000;
    double best = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        uint32_t x = 1;
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < rounds; ++i) {
            x = (x + addend) ^ mask;
            x = (x + addend) ^ mask;
            x = (x + addend) ^ mask;
            x = (x + addend) ^ mask;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(x);
        best = std::max(best, rounds * 8.0 / elapsed.count() / 1e9);
    }
    return best;
}

void Md5OfOneMebibyte(benchmark::State& state) {
    std::vector<unsigned char> data(size_t{1} << 20);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 131 + 7);
    }
    const double ghz = EstimateCoreGhz();
    unsigned char digest[kMd5DigestSize];
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Md5Context context;
        Md5Init(context);
        Md5Update(context, data.data(), data.size());
        Md5Final(context, digest);
        benchmark::DoNotOptimize(digest);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(data.size());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["GHz"] = ghz;
    state.counters["cycles/byte"] = elapsed.count() * ghz * 1e9 / bytes;
}
BENCHMARK(Md5OfOneMebibyte);

}  // namespace
