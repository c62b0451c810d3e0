// Log front end costs. The filtered call is what every log call of the library costs
// in use (the threshold stays at -1); it is held to at most 1.15 times a model of one
// virtual call and two integer reads, timed beside it in the same run. The passing calls
// show the price of a record into a device that discards it. Heap allocations made through
// operator new are counted per call: the record path must make none.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "commonlib/VelmoraLog.h"

namespace {

std::atomic<long long> g_allocations{0};

class DiscardingDevice : public velmoralib::LogDevice {
public:
    int SetConfig(velmoralib::LogConfig*) override { return 0; }
    int Write(const wchar_t*, unsigned length) override { return static_cast<int>(length); }
    int Unused1() override { return 0; }
    int Unused2() override { return 0; }
    int Open() override { return 0; }
};

// A configured log of its own, so that g_log keeps its construction defaults.
struct PassingLog {
    PassingLog() : log(&config) {
        log.AddDevice(new DiscardingDevice, L"file");
        config.Init(velmoralib::LogLevel::kRoutine, 1, L"bench", L"Log", L"C:\\unused");
    }
    velmoralib::CommonConfig config;
    velmoralib::CommonLog log;
};

void ReportAllocations(benchmark::State& state, long long before) {
    state.counters["allocs/call"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void FilteredPrint(benchmark::State& state) {
    const long long before = g_allocations.load();
    for (auto _ : state) {
        int result = g_log.Print(velmoralib::LogLevel::kError, L".\\VelmoraLogTask.cpp",
                                 L"velmoralib::VelmoraLogTask::DepressLastConfig", __LINE__,
                                 L"Can not get appdata dir!Error is %u", 5u);
        benchmark::DoNotOptimize(result);
    }
    ReportAllocations(state, before);
}
BENCHMARK(FilteredPrint);

// What a filtered call may cost: a virtual call with the arguments of Print, whose body
// reads the open flag and the threshold behind a configuration pointer, as the log's own
// filter does.
class FilterModel {
public:
    explicit FilterModel(const int* threshold) : threshold_(threshold) {}
    virtual ~FilterModel() = default;
    virtual int Print(int level, const wchar_t* sourceFile, const wchar_t* function, int line, const wchar_t* format,
                      ...);

protected:
    int closed_ = 0;
    const int* threshold_;
};

int FilterModel::Print(int level, const wchar_t*, const wchar_t*, int, const wchar_t*, ...) {
    return closed_ == 0 && level <= *threshold_ ? 1 : 0;
}

// Never called: with a second target the compiler cannot turn the model's call into a
// direct one, as it would for a class it knows to be alone.
class InvertedFilterModel : public FilterModel {
public:
    using FilterModel::FilterModel;
    int Print(int level, const wchar_t*, const wchar_t*, int, const wchar_t*, ...) override {
        return closed_ == 0 && level > *threshold_ ? 1 : 0;
    }
};

// The two in alternating batches of 16384 calls (long against the clock's 100 ns tick), so
// that both see the same machine; the counters give ns per call of each and their ratio
// (the goal is 1.15 or less).
void FilteredPrintOverModel(benchmark::State& state) {
    constexpr int kBatch = 16384;
    const int threshold = velmoralib::LogLevel::kNone;
    FilterModel modelObject(&threshold);
    InvertedFilterModel unused(&threshold);
    bool pickModel = true;
    benchmark::DoNotOptimize(pickModel);
    FilterModel* model = pickModel ? &modelObject : &unused;
    using Clock = std::chrono::steady_clock;
    Clock::duration filtered{}, modelled{};
    bool filteredFirst = true;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            const auto start = Clock::now();
            if ((pass == 0) == filteredFirst) {
                for (int i = 0; i < kBatch; ++i) {
                    int result = g_log.Print(velmoralib::LogLevel::kError, L".\\VelmoraLogTask.cpp",
                                             L"velmoralib::VelmoraLogTask::DepressLastConfig", __LINE__,
                                             L"Can not get appdata dir!Error is %u", 5u);
                    benchmark::DoNotOptimize(result);
                }
                filtered += Clock::now() - start;
            } else {
                for (int i = 0; i < kBatch; ++i) {
                    int result = model->Print(velmoralib::LogLevel::kError, L".\\VelmoraLogTask.cpp",
                                              L"velmoralib::VelmoraLogTask::DepressLastConfig", __LINE__,
                                              L"Can not get appdata dir!Error is %u", 5u);
                    benchmark::DoNotOptimize(result);
                }
                modelled += Clock::now() - start;
            }
        }
        filteredFirst = !filteredFirst;
    }
    const double calls = static_cast<double>(state.iterations()) * kBatch;
    const double filteredNs = std::chrono::duration<double, std::nano>(filtered).count() / calls;
    const double modelNs = std::chrono::duration<double, std::nano>(modelled).count() / calls;
    state.counters["filtered_ns"] = filteredNs;
    state.counters["model_ns"] = modelNs;
    state.counters["filtered_over_model"] = modelNs > 0 ? filteredNs / modelNs : 0;
}
BENCHMARK(FilteredPrintOverModel);

void PassingPrint(benchmark::State& state) {
    PassingLog passing;
    const long long before = g_allocations.load();
    for (auto _ : state) {
        int result = passing.log.Print(velmoralib::LogLevel::kError, L".\\VelmoraLogTask.cpp",
                                       L"velmoralib::VelmoraLogTask::DepressLastConfig", __LINE__,
                                       L"Run 7z failed! %s Error is %u", L"x -r -aoa", 2u);
        benchmark::DoNotOptimize(result);
    }
    ReportAllocations(state, before);
}
BENCHMARK(PassingPrint);

void PassingPrintA(benchmark::State& state) {
    PassingLog passing;
    const long long before = g_allocations.load();
    for (auto _ : state) {
        int result = passing.log.PrintA(velmoralib::LogLevel::kError, L".\\VelmoraLogTask.cpp",
                                        L"velmoralib::VelmoraLogTask::DepressLastConfig", __LINE__, "Narrow text %s %d",
                                        "value", 7);
        benchmark::DoNotOptimize(result);
    }
    ReportAllocations(state, before);
}
BENCHMARK(PassingPrintA);

// The per-record lock alone, for comparison with the passing calls: under Wine every
// wait on and release of a kernel mutex is a round trip to the wine server.
void RecordLockAlone(benchmark::State& state) {
    velmoralib::WinMutex mutex;
    for (auto _ : state) {
        velmoralib::Lock guard(mutex, velmoralib::Milliseconds{15000});
        benchmark::DoNotOptimize(guard.IsHeld());
    }
}
BENCHMARK(RecordLockAlone);

}  // namespace

// GCC takes the replaced pair below for a new/free mismatch; malloc and free do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

BENCHMARK_MAIN();
