// The cost of an uninstall password check against a 600,000-round PBKDF2 verifier through the
// real rallix.dll, beside the bare CNG derivation with the same rounds.
//
// Each iteration also runs one bare derivation outside the timed part, so the ratio compares
// runs made side by side.
#include <benchmark/benchmark.h>

#include <windows.h>
#include <bcrypt.h>

#include <string>

#include "bench/ExportBenchmarkScene.h"
#include "checks/StoredVerifier.h"
#include "checks/VerifierFormat.h"

namespace {

constexpr const char* kPassword = "benchmark password";
// Both sides of the comparison use this count: it goes into the verifier the library checks and
// into the bare derivation below. A different value in one place would make the ratio meaningless.
constexpr uint32_t kRounds = 600000;

// Counter ticks divided by ticks per second: 25,000 ticks at 10,000,000 per second give 0.0025 s.
double Seconds(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void VelmoraCheckPasswdPbkdf2(benchmark::State& state) {
    const rallix_bench::BenchmarkLibrary dll;
    // Only copied here; neither pointer is called before IsLoaded() has been tested.
    const NeedToCheckPasswdFn need = dll.Exports().need;
    const VelmoraCheckPasswdFn check = dll.Exports().check;
    std::string verifier;
    Pbkdf2Verifier parsed;
    // Parsing the verifier just made hands the bare derivation the same salt as the check.
    if (!dll.IsLoaded() || MakePbkdf2Verifier(kPassword, kRounds, verifier) != 0 ||
        !ParsePbkdf2Verifier(verifier, parsed)) {
        state.SkipWithError("rallix.dll or the verifier is missing");
        return;
    }
    rallix_bench::BenchmarkConfiguration configuration("[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=" + verifier +
                                                       "\r\n");
    UniqueAlgorithmProvider hmac;
    // need() is asked only once the configuration is written. BCryptDeriveKeyPBKDF2 requires a
    // provider opened with the HMAC flag.
    if (!configuration.IsWritten() || need() != 1 ||
        BCryptOpenAlgorithmProvider(hmac.Receive(), BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) !=
            0) {
        state.SkipWithError("the configuration or the HMAC provider is not ready");
        return;
    }

    double checkSeconds = 0;
    double deriveSeconds = 0;
    LARGE_INTEGER start, end;
    for (auto _ : state) {
        QueryPerformanceCounter(&start);
        const int accepted = check(kPassword);
        QueryPerformanceCounter(&end);
        checkSeconds += Seconds(start, end);
        benchmark::DoNotOptimize(accepted);

        // The pause keeps the bare derivation out of the time the library reports; the two sums
        // come from the performance counter and are unaffected by it.
        state.PauseTiming();
        unsigned char key[kPbkdf2ChecksumBytes];
        QueryPerformanceCounter(&start);
        BCryptDeriveKeyPBKDF2(hmac.Get(), reinterpret_cast<PUCHAR>(const_cast<char*>(kPassword)),
                              static_cast<ULONG>(strlen(kPassword)), parsed.salt, static_cast<ULONG>(parsed.saltLength),
                              kRounds, key, sizeof(key), 0);
        QueryPerformanceCounter(&end);
        deriveSeconds += Seconds(start, end);
        benchmark::DoNotOptimize(key);
        state.ResumeTiming();
        if (accepted != 1) {
            state.SkipWithError("the check refused the right password");
            break;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["bare_derive_ms"] = deriveSeconds * 1000 / iterations;
    // Both sums cover the same iterations, so the count cancels out: 1.6 s of checks over 1.5 s of
    // derivations gives about 1.07.
    state.counters["check_over_derive"] = deriveSeconds > 0 ? checkSeconds / deriveSeconds : 0;
}
// A fixed count replaces the library's own search for one, which would repeat these slow
// derivations.
BENCHMARK(VelmoraCheckPasswdPbkdf2)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
