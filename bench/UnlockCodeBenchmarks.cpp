// The cost of checking an unlock code (VerifyUnlockCode: reading the text and the key value, the
// name rule, CNG's providers, the key's import, SHA-256 and the verification) beside the bare
// CNG work it cannot avoid: SHA-256 of the same message and BCryptVerifySignature with a key
// and providers opened once. And the cost of a typed password that is not a code.
//
// Each iteration also runs the bare work once outside the timed part, so the ratios compare runs
// made side by side.
#include <benchmark/benchmark.h>

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <string>

#include "checks/UnlockCodeVerifier.h"
#include "tools/UnlockKeys.h"

namespace {

double Seconds(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// A fleet key, its UnlockKey value and a code for this computer valid for a day, with the bare
// verification's key and providers already open.
class UnlockScene {
public:
    bool Prepare() {
        FleetPrivateKey key;
        std::string host;
        std::wstring shown;
        if (MakeFleetKey(key) != 0 || ReadThisComputerUnlockName(computer) != 0 ||
            !PrepareUnlockHostName(computer, host, shown)) {
            return false;
        }
        now = NowInUtcMinutes();
        UnlockCode code;
        if (SignUnlockCode(key, host, now + 24 * 60, code) != 0) return false;
        value = FormatUnlockKeyValue(key.publicKey);
        typed = FormatUnlockCode(code);
        message = UnlockMessage(host, code.expiryMinutes);
        std::memcpy(signature, code.signature, sizeof(signature));
        return ImportUnlockPublicKey(ecdsa, key.publicKey, imported) == 0 &&
               BCryptOpenAlgorithmProvider(sha256.Receive(), BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0;
    }

    // SHA-256 of the message and the verification, nothing else; true when it verifies.
    bool BareVerify() {
        UniqueCngHash hash;
        unsigned char digest[kSha256Bytes];
        return BCryptCreateHash(sha256.Get(), hash.Receive(), nullptr, 0, nullptr, 0, 0) == 0 &&
               BCryptHashData(hash.Get(), reinterpret_cast<PUCHAR>(&message[0]), static_cast<ULONG>(message.size()),
                              0) == 0 &&
               BCryptFinishHash(hash.Get(), digest, sizeof(digest), 0) == 0 &&
               BCryptVerifySignature(imported.Get(), nullptr, digest, sizeof(digest), signature, sizeof(signature),
                                     0) == 0;
    }

    std::wstring computer;
    uint32_t now = 0;
    std::string value;
    std::string typed;

private:
    std::string message;
    unsigned char signature[kUnlockSignatureBytes] = {};
    UniqueAlgorithmProvider ecdsa;
    UniqueAlgorithmProvider sha256;
    UniqueCngKey imported;
};

// Times check(scene) against the bare verification, alternating them.
template <typename Check>
void AgainstBareVerification(benchmark::State& state, Check check) {
    UnlockScene scene;
    if (!scene.Prepare() || !scene.BareVerify()) {
        state.SkipWithError("CNG could not make the key, the code or the bare verification");
        return;
    }
    double checkSeconds = 0;
    double bareSeconds = 0;
    LARGE_INTEGER start, end;
    for (auto _ : state) {
        QueryPerformanceCounter(&start);
        const bool answer = check(scene);
        QueryPerformanceCounter(&end);
        checkSeconds += Seconds(start, end);
        benchmark::DoNotOptimize(answer);

        state.PauseTiming();
        QueryPerformanceCounter(&start);
        const bool verified = scene.BareVerify();
        QueryPerformanceCounter(&end);
        bareSeconds += Seconds(start, end);
        state.ResumeTiming();
        if (!verified) {
            state.SkipWithError("the bare verification refused the code");
            break;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["check_us"] = checkSeconds * 1e6 / iterations;
    state.counters["bare_verify_us"] = bareSeconds * 1e6 / iterations;
    state.counters["check_over_bare"] = bareSeconds > 0 ? checkSeconds / bareSeconds : 0;
}

void VerifyUnlockCodeAccepted(benchmark::State& state) {
    AgainstBareVerification(state, [&state](UnlockScene& scene) {
        const bool accepted = VerifyUnlockCode(scene.value, scene.typed.c_str(), scene.computer, scene.now, nullptr);
        if (!accepted) state.SkipWithError("the check refused the code");
        return accepted;
    });
}
BENCHMARK(VerifyUnlockCodeAccepted)->Iterations(300)->Unit(benchmark::kMicrosecond);

// The cheapest refusal and the dearest one that is still no code: 111 symbols of version 2, read
// to the end before the version refuses them.
void VerifyUnlockCodeNotACode(benchmark::State& state, const char* typed) {
    AgainstBareVerification(state, [&state, typed](UnlockScene& scene) {
        UnlockCodeVerdict why;
        const bool accepted = VerifyUnlockCode(scene.value, typed, scene.computer, scene.now, &why);
        if (why.result != UnlockCodeResult::kNotACode) state.SkipWithError("the text read as a code");
        return accepted;
    });
}
BENCHMARK_CAPTURE(VerifyUnlockCodeNotACode, Password, "correct horse battery staple")
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(VerifyUnlockCodeNotACode, VersionTwo,
                  "08000-00000-00000-00000-00000-00000-00000-00000-00000-00000-00000-00000-00000-00000-00000-"
                  "00000-00000-00000-00000-00000-00000-00000-0")
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
