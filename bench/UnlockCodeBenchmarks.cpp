// The cost of checking an unlock code (VerifyUnlockCode: reading the text and the key value, the
// name rule, CNG's providers, the key's import, SHA-256 and the verification) beside the bare
// CNG work it cannot avoid: SHA-256 of the same message and BCryptVerifySignature with a key
// and providers opened once. The same through the real rallix.dll's VelmoraCheckPasswd (the
// password first, the copies under the lock, this computer's name and the clock), and the cost
// of a typed password that is not a code, in the unit and through the export with and without a
// key stored.
//
// Each iteration also runs the bare work once outside the timed part, so the ratios compare runs
// made side by side.
#include <benchmark/benchmark.h>

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <string>

#include "bench/ExportBenchmarkScene.h"
#include "checks/PasswdDigest.h"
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

// One bare verification, outside the benchmark's own timing, added to bareSeconds; false (and
// the benchmark skipped) when it refuses the code.
bool TimeBareVerification(benchmark::State& state, UnlockScene& scene, double& bareSeconds) {
    state.PauseTiming();
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    const bool verified = scene.BareVerify();
    QueryPerformanceCounter(&end);
    bareSeconds += Seconds(start, end);
    state.ResumeTiming();
    if (!verified) state.SkipWithError("the bare verification refused the code");
    return verified;
}

// Times check(scene) against the bare verification, alternating them.
template <typename Check>
void AgainstBareVerification(benchmark::State& state, UnlockScene& scene, Check check) {
    double checkSeconds = 0;
    double bareSeconds = 0;
    LARGE_INTEGER start, end;
    for (auto _ : state) {
        QueryPerformanceCounter(&start);
        const bool answer = check(scene);
        QueryPerformanceCounter(&end);
        checkSeconds += Seconds(start, end);
        benchmark::DoNotOptimize(answer);

        if (!TimeBareVerification(state, scene, bareSeconds)) break;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["check_us"] = checkSeconds * 1e6 / iterations;
    state.counters["bare_verify_us"] = bareSeconds * 1e6 / iterations;
    state.counters["check_over_bare"] = bareSeconds > 0 ? checkSeconds / bareSeconds : 0;
}

bool PrepareScene(benchmark::State& state, UnlockScene& scene) {
    if (scene.Prepare() && scene.BareVerify()) return true;
    state.SkipWithError("CNG could not make the key, the code or the bare verification");
    return false;
}

void VerifyUnlockCodeAccepted(benchmark::State& state) {
    UnlockScene scene;
    if (!PrepareScene(state, scene)) return;
    AgainstBareVerification(state, scene, [&state](UnlockScene& scene) {
        const bool accepted = VerifyUnlockCode(scene.value, scene.typed.c_str(), scene.computer, scene.now, nullptr);
        if (!accepted) state.SkipWithError("the check refused the code");
        return accepted;
    });
}
BENCHMARK(VerifyUnlockCodeAccepted)->Iterations(300)->Unit(benchmark::kMicrosecond);

// The cheapest refusal and the dearest one that is still no code: 111 symbols of version 2, read
// to the end before the version refuses them.
void VerifyUnlockCodeNotACode(benchmark::State& state, const char* typed) {
    UnlockScene scene;
    if (!PrepareScene(state, scene)) return;
    AgainstBareVerification(state, scene, [&state, typed](UnlockScene& scene) {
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

// ---- through the real rallix.dll

constexpr const char* kPassword = "benchmark password";
constexpr const char* kWrongPassword = "correct horse battery staple";

// The configuration of a fleet that stores the legacy digest, whose check costs microseconds:
// the code's own cost shows. With the default PBKDF2 verifier every typed text first costs its
// derivation (VelmoraCheckPasswdPbkdf2), a code too.
std::string ConfigurationWith(const std::string& unlockKey) {
    std::string text = "[VelmoraAntiUninstall]\r\nEnable=1\r\nPasswd=" + PasswdDigest(kPassword, PasswdSalt) + "\r\n";
    if (!unlockKey.empty()) text += "UnlockKey=" + unlockKey + "\r\n";
    return text;
}

void VelmoraCheckPasswdUnlockCode(benchmark::State& state) {
    const rallix_bench::BenchmarkLibrary dll;
    UnlockScene scene;
    if (!dll.IsLoaded()) {
        state.SkipWithError("rallix.dll is missing");
        return;
    }
    if (!PrepareScene(state, scene)) return;
    rallix_bench::BenchmarkConfiguration configuration(ConfigurationWith(scene.value));
    if (!configuration.IsWritten() || dll.Exports().need() != 1) {
        state.SkipWithError("the configuration is not read");
        return;
    }
    const VelmoraCheckPasswdFn check = dll.Exports().check;
    AgainstBareVerification(state, scene, [&state, check](UnlockScene& scene) {
        const bool accepted = check(scene.typed.c_str()) == 1;
        if (!accepted) state.SkipWithError("the export refused the code");
        return accepted;
    });
}
BENCHMARK(VelmoraCheckPasswdUnlockCode)->Iterations(300)->Unit(benchmark::kMicrosecond);

// The same wrong password with the fleet key stored and without, in alternating batches long
// against the clock's tick: a key costs a text that is no code nothing like a verification.
void VelmoraCheckPasswdWrongPassword(benchmark::State& state) {
    constexpr int kBatch = 2000;
    const rallix_bench::BenchmarkLibrary dll;
    UnlockScene scene;
    if (!dll.IsLoaded()) {
        state.SkipWithError("rallix.dll is missing");
        return;
    }
    if (!PrepareScene(state, scene)) return;
    const std::string withKey = ConfigurationWith(scene.value);
    const std::string withoutKey = ConfigurationWith(std::string());
    rallix_bench::BenchmarkConfiguration configuration(withKey);
    const NeedToCheckPasswdFn need = dll.Exports().need;
    const VelmoraCheckPasswdFn check = dll.Exports().check;
    if (!configuration.IsWritten() || need() != 1 || check(kPassword) != 1 || check(scene.typed.c_str()) != 1) {
        state.SkipWithError("the configuration is not read");
        return;
    }

    double seconds[2] = {0, 0};  // with the key, without it
    double bareSeconds = 0;
    LARGE_INTEGER start, end;
    for (auto _ : state) {
        for (int keyed = 0; keyed < 2; ++keyed) {
            state.PauseTiming();
            const bool read = configuration.Replace(keyed == 0 ? withKey : withoutKey) && need() == 1;
            state.ResumeTiming();
            if (!read) {
                state.SkipWithError("the configuration is not read");
                return;
            }
            int accepted = 0;
            QueryPerformanceCounter(&start);
            for (int i = 0; i < kBatch; ++i) accepted += check(kWrongPassword);
            QueryPerformanceCounter(&end);
            seconds[keyed] += Seconds(start, end);
            benchmark::DoNotOptimize(accepted);
        }
        if (!TimeBareVerification(state, scene, bareSeconds)) return;
    }
    const double iterations = static_cast<double>(state.iterations());
    const double checks = iterations * kBatch;
    state.counters["with_key_us"] = seconds[0] * 1e6 / checks;
    state.counters["without_key_us"] = seconds[1] * 1e6 / checks;
    state.counters["bare_verify_us"] = bareSeconds * 1e6 / iterations;
    // What the key adds to a wrong password, in verifications: far below 1 when none runs.
    state.counters["key_extra_over_bare"] =
        bareSeconds > 0 ? ((seconds[0] - seconds[1]) / checks) / (bareSeconds / iterations) : 0;
}
BENCHMARK(VelmoraCheckPasswdWrongPassword)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
