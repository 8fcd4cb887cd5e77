// What the registry store costs: each operation on the file store and on the in-memory store,
// how a run of N key creations grows with N (it must stay linear), a registration as one run
// against one transaction per call, and a walk of many siblings by name against by position.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/support/temp_dir.h"

namespace {

enum class Kind { File, Memory };

// Set by main before any benchmark runs; FreshStore puts its files there.
std::string g_folder;
// Numbers the file stores, so that no path is used twice in a run; the in-memory kind leaves it
// alone.
int g_stores = 0;

// A new empty store of the kind, so that one benchmark's keys never slow another.
void FreshStore(Kind kind)
{
    std::string path = kind == Kind::Memory ? ":memory:" : g_folder + "/store" + std::to_string(++g_stores) + ".db";
    // Without its store a benchmark would measure something else, so the whole program stops.
    if (tarn::registry::UseStore(path.c_str()) != ERROR_SUCCESS) std::abort();
}

// Creates the key, or opens it if it exists, along with missing keys on the path, so
// "Bench\\Parent" takes one call. The caller owns the handle and must close it.
HKEY MakeKey(HKEY parent, const std::string& name)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        std::abort();
    return key;
}

using Clock = std::chrono::steady_clock;
// Large enough that the two clock reads around a batch are spread over 100 operations.
constexpr int kBatch = 100;

// One iteration is a batch of kBatch operations; only the operations are timed. The counter
// "per_op" is the time of one operation.
template <typename Setup, typename Operation, typename Teardown>
void Batches(benchmark::State& state, Setup setup, Operation operation, Teardown teardown)
{
    // Handed to the callbacks so they can give each batch names of its own. It restarts at 0
    // whenever the library calls the benchmark function again, which is harmless as the callers
    // take a fresh store first.
    int batch = 0;
    for (auto _ : state) {
        setup(batch);
        auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) operation(batch, i);
        std::chrono::duration<double> spent = Clock::now() - start;
        // This is the time the library counts, provided the benchmark is registered with
        // UseManualTime; without that, setup and teardown would be counted too.
        state.SetIterationTime(spent.count());
        teardown(batch);
        ++batch;
    }
    // Inverted rate, so a batch of 100 that takes 250 us is shown as 2.5 us.
    state.counters["per_op"] =
        benchmark::Counter(kBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// For example, batch 3 and operation 17 give "k3_17".
std::string Name(int batch, int i) { return "k" + std::to_string(batch) + "_" + std::to_string(i); }

void Open(benchmark::State& state, Kind kind)
{
    FreshStore(kind);
    HKEY parent = MakeKey(HKEY_CURRENT_USER, "Bench\\Parent");
    // The target is made once and its handle closed, so the timed calls open an existing key.
    RegCloseKey(MakeKey(parent, "Target"));
    std::vector<HKEY> keys(kBatch);
    Batches(
        state, [](int) {},
        [&](int, int i) { RegOpenKeyExA(parent, "Target", 0, KEY_READ, &keys[i]); },
        [&](int) {
            // The handles of a batch stay open together until here, which keeps the cost of
            // closing out of the figure for opening.
            for (HKEY key : keys) RegCloseKey(key);
        });
    RegCloseKey(parent);
}

void Create(benchmark::State& state, Kind kind)
{
    FreshStore(kind);
    HKEY parent = MakeKey(HKEY_CURRENT_USER, "Bench\\Parent");
    std::vector<HKEY> keys(kBatch);
    std::vector<std::string> names(kBatch);
    Batches(
        state,
        [&](int batch) {
            // Names are built before the clock starts, so string work is not counted as creation.
            for (int i = 0; i < kBatch; ++i) names[i] = Name(batch, i);
        },
        [&](int, int i) {
            RegCreateKeyExA(parent, names[i].c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                            nullptr, &keys[i], nullptr);
        },
        [&](int) {
            for (int i = 0; i < kBatch; ++i) {
                // Each handle is closed before its key is deleted. Deleting leaves the parent
                // empty again, so later batches do not create among ever more siblings.
                RegCloseKey(keys[i]);
                RegDeleteKeyA(parent, names[i].c_str());
            }
        });
    RegCloseKey(parent);
}

void SetValue(benchmark::State& state, Kind kind)
{
    FreshStore(kind);
    HKEY key = MakeKey(HKEY_CURRENT_USER, "Bench\\Values");
    const char text[] = "C:\\Program Files\\Tarn\\TarnLauncher.exe";
    std::vector<std::string> names(kBatch);
    // The same 100 names serve every batch: the first batch on a store adds the values, and later
    // ones overwrite them.
    for (int i = 0; i < kBatch; ++i) names[i] = "v" + std::to_string(i);
    Batches(
        state, [](int) {},
        [&](int, int i) { RegSetValueExA(key, names[i].c_str(), 0, REG_SZ, (const BYTE*)text, sizeof(text)); },
        [](int) {});
    RegCloseKey(key);
}

void Close(benchmark::State& state, Kind kind)
{
    FreshStore(kind);
    HKEY parent = MakeKey(HKEY_CURRENT_USER, "Bench\\Parent");
    RegCloseKey(MakeKey(parent, "Target"));
    std::vector<HKEY> keys(kBatch);
    Batches(
        state,
        [&](int) {
            // The counterpart of Open: here opening is the untimed part. Every batch needs new
            // handles, since the timed step has closed the previous ones.
            for (HKEY& key : keys) RegOpenKeyExA(parent, "Target", 0, KEY_READ, &key);
        },
        [&](int, int i) { RegCloseKey(keys[i]); }, [](int) {});
    RegCloseKey(parent);
}

void Delete(benchmark::State& state, Kind kind)
{
    FreshStore(kind);
    HKEY parent = MakeKey(HKEY_CURRENT_USER, "Bench\\Parent");
    std::vector<std::string> names(kBatch);
    Batches(
        state,
        [&](int batch) {
            for (int i = 0; i < kBatch; ++i) {
                names[i] = Name(batch, i);
                HKEY key = MakeKey(parent, names[i]);
                // Gives the key a value, so that the timed deletion has a value to remove as well
                // as a key.
                RegSetValueExA(key, "v", 0, REG_DWORD, (const BYTE*)&i, sizeof(i));
                // Closed in setup, so the timed step deletes a key to which this benchmark holds
                // no handle.
                RegCloseKey(key);
            }
        },
        [&](int, int i) { RegDeleteKeyA(parent, names[i].c_str()); }, [](int) {});
    RegCloseKey(parent);
}

// N creations (each with its close) under one parent, in a new store each time.
void CreateRun(benchmark::State& state, Kind kind)
{
    const int64_t n = state.range(0);
    std::vector<std::string> names(n);
    // Scatters the names without repeating one: 7919 is prime and shares no factor with the powers
    // of ten used for n, so i * 7919 % n takes each value below n once. For n = 100 the order
    // begins 0, 19, 38, 57, 76, 95, 14. An n divisible by 7919 would give duplicates, and so fewer
    // keys than counted.
    for (int64_t i = 0; i < n; ++i) names[i] = "{" + std::to_string(i * 7919 % n) + "-key}";
    for (auto _ : state) {
        // Neither the new store nor the parent key below is timed; the clock starts after both.
        FreshStore(kind);
        HKEY parent = MakeKey(HKEY_CLASSES_ROOT, "CLSID");
        auto start = Clock::now();
        for (const std::string& name : names) RegCloseKey(MakeKey(parent, name));
        std::chrono::duration<double> spent = Clock::now() - start;
        state.SetIterationTime(spent.count());
        RegCloseKey(parent);
    }
    // Gives the library the N against which the linear fit asked for at registration is made.
    state.SetComplexityN(n);
    state.counters["per_create"] =
        benchmark::Counter((double)n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A registration of 1000 keys, each with a value, as a script writes it: one run, or one
// transaction per call. The goal: into the file, as a run, at most 1.5 times the memory store.
void Registration(benchmark::State& state, Kind kind)
{
    // The benchmark's argument: 0 for separate calls, 1 for one run.
    const bool asRun = state.range(0) != 0;
    constexpr int kKeys = 1000;
    const char text[] = "C:\\Program Files\\Tarn\\TarnLauncher.exe";
    for (auto _ : state) {
        FreshStore(kind);
        HKEY parent = MakeKey(HKEY_CLASSES_ROOT, "CLSID");
        auto start = Clock::now();
        // Beginning and ending the run both lie inside the timed stretch, so whatever the run puts
        // off until its end is still counted.
        if (asRun && TarnRegBeginRun() != ERROR_SUCCESS) std::abort();
        for (int i = 0; i < kKeys; ++i) {
            HKEY key = MakeKey(parent, "{" + std::to_string(i) + "-key}");
            // A null name sets the key's default value.
            RegSetValueExA(key, nullptr, 0, REG_SZ, (const BYTE*)text, sizeof(text));
            RegCloseKey(key);
        }
        if (asRun && TarnRegEndRun() != ERROR_SUCCESS) std::abort();
        std::chrono::duration<double> spent = Clock::now() - start;
        state.SetIterationTime(spent.count());
        RegCloseKey(parent);
    }
    state.SetLabel(asRun ? "one run" : "a transaction per call");
}

// A walk of 10^4 siblings through one handle: forwards, each step one seek by name after the
// last; backwards, each step an OFFSET scan from the first sibling.
void Enumeration(benchmark::State& state, bool byName)
{
    constexpr int kSiblings = 10000;
    FreshStore(Kind::File);
    HKEY parent = MakeKey(HKEY_CURRENT_USER, "Siblings");
    // Only a quicker way to fill the store; the filling is not timed. The walks below write
    // nothing, so all iterations share this store.
    if (TarnRegBeginRun() != ERROR_SUCCESS) std::abort();
    for (int i = 0; i < kSiblings; ++i) RegCloseKey(MakeKey(parent, "s" + std::to_string(i)));
    if (TarnRegEndRun() != ERROR_SUCCESS) std::abort();
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < kSiblings; ++i) {
            char name[64];
            // Set anew for each call, because RegEnumKeyExA takes the buffer's size in it and
            // returns the name's length there.
            DWORD chars = sizeof name;
            // Both directions visit the same 10000 siblings: forwards 0 to 9999, backwards 9999
            // down to 0.
            DWORD index = byName ? (DWORD)i : (DWORD)(kSiblings - 1 - i);
            if (RegEnumKeyExA(parent, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                std::abort();
        }
        std::chrono::duration<double> spent = Clock::now() - start;
        state.SetIterationTime(spent.count());
    }
    RegCloseKey(parent);
}

}  // namespace

// The word after the function only labels the case; what follows it is passed as the parameter
// after state. These benchmarks report through SetIterationTime, so each registration needs
// UseManualTime.
BENCHMARK_CAPTURE(Registration, file, Kind::File)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Registration, memory, Kind::Memory)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Enumeration, keyset, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Enumeration, offset, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Open, file, Kind::File)->UseManualTime();
BENCHMARK_CAPTURE(Open, memory, Kind::Memory)->UseManualTime();
BENCHMARK_CAPTURE(Create, file, Kind::File)->UseManualTime();
BENCHMARK_CAPTURE(Create, memory, Kind::Memory)->UseManualTime();
BENCHMARK_CAPTURE(SetValue, file, Kind::File)->UseManualTime();
BENCHMARK_CAPTURE(SetValue, memory, Kind::Memory)->UseManualTime();
BENCHMARK_CAPTURE(Close, file, Kind::File)->UseManualTime();
BENCHMARK_CAPTURE(Close, memory, Kind::Memory)->UseManualTime();
BENCHMARK_CAPTURE(Delete, file, Kind::File)->UseManualTime();
BENCHMARK_CAPTURE(Delete, memory, Kind::Memory)->UseManualTime();
// Sizes 100, 1000, 10000 and 100000. Complexity fits the times to a line in N, so growth beyond
// linear shows as a poor fit.
BENCHMARK_CAPTURE(CreateRun, file, Kind::File)
    ->RangeMultiplier(10)->Range(100, 100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(CreateRun, memory, Kind::Memory)
    ->RangeMultiplier(10)->Range(100, 100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// Written out instead of using BENCHMARK_MAIN, because g_folder must be set before the benchmarks
// run and the folder must last until they are done.
int main(int argc, char** argv)
{
    tarn::fixture::TempDir folder;
    if (folder.path().empty()) return 1;
    g_folder = folder.path();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Switches away from the last store file while the folder that holds it still exists; folder
    // is destroyed on return.
    tarn::registry::UseStore(":memory:");
    return 0;
}
