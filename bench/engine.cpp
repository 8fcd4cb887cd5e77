// The script engine over a whole key tree: registering and then unregistering generated
// scripts of 10^2 to 10^5 keys, against the in-memory store and a store file. Time per key
// should stay flat as the script grows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/system.h"
#include "registrar/RegObject.h"
#include "registrar/RegScriptRunner.h"

namespace {

// Keys ten to a block, nested as deep as the count needs; every key has a default value
// and one value of each kind.
void AppendKeys(std::string& script, const std::string& prefix, long* left, int depth)
{
    // left is shared by the whole recursion, so a block ends early, at any level, once the script
    // has all its keys.
    for (int i = 0; i < 10 && *left > 0; ++i) {
        --*left;
        std::string name = prefix + std::to_string(i);
        script += std::string(depth, '\t') + "ForceRemove K" + name + " = s 'key " + name + "'\r\n";
        script += std::string(depth, '\t') + "{\r\n";
        std::string inner(depth + 1, '\t');
        // The count left was lowered just above, so each key gets a number of its own: with 100
        // keys asked for, the first writes 99 and the last 0.
        script += inner + "val D = d " + std::to_string(*left) + "\r\n";
        script += inner + "val B = b 00112233445566778899aabbccddeeff\r\n";
        // The doubled backslash puts the two characters \0 into the script. A real NUL would end
        // the text early, since the runner is given it as c_str().
        script += inner + "val M = m 'first\\0second\\0%Module%'\r\n";
        script += inner + "val S = s '%Module%'\r\n";
        // Children go inside their parent's braces, before the closing one below. Blocks start at
        // depth 2 and stop at 6, so one top call can write 10 + 100 + ... + 100000 = 111110 keys,
        // and even the largest size fits in one.
        if (*left > 0 && depth < 6) AppendKeys(script, name + "_", left, depth + 1);
        script += std::string(depth, '\t') + "}\r\n";
    }
}

// The two open braces, HKCU and Bench, are why the blocks start at depth 2. The remaining count
// serves as prefix, which would keep the names of a further top block apart: 100 keys begin with
// K100_0, whose first child is K100_0_0.
std::string Script(long keys)
{
    std::string script = "HKCU\r\n{\r\n\tNoRemove Bench\r\n\t{\r\n";
    while (keys > 0) AppendKeys(script, std::to_string(keys) + "_", &keys, 2);
    return script + "\t}\r\n}\r\n";
}

void UseStore(int kind)
{
    // Built once per process; the process id keeps two runs at the same time off each other's
    // file.
    static std::string file = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/tarn-bench-" +
                              std::to_string(getpid()) + ".db";
    if (kind == 0) {
        tarn::registry::UseStore(":memory:");
        return;
    }
    // SQLite's -wal and -shm companions go with the file, since a log left behind does not belong
    // to the new, empty database.
    std::remove(file.c_str());
    std::remove((file + "-wal").c_str());
    std::remove((file + "-shm").c_str());
    tarn::registry::UseStore(file.c_str());
}

HRESULT Run(const std::string& script, BOOL doRegister)
{
    // Declared before the runner, which is given its address, so it outlives the runner.
    CRegObject registrar;
    registrar.PutReplacement(TARN_W("Module"), TARN_W("\"C:\\Program Files\\Tarn\\TarnLauncher.exe\""));
    CRegScriptRunner runner(&registrar);
    return runner.RunScript(script.c_str(), doRegister);
}

void Check(benchmark::State& state, HRESULT hr)
{
    // Marks the benchmark as failed instead of ending the program. The code is printed in decimal:
    // 0x80004005 appears as 2147500037.
    if (FAILED(hr)) state.SkipWithError(("script failed: " + std::to_string((unsigned)hr)).c_str());
}

void Register(benchmark::State& state)
{
    const long keys = state.range(0);
    const std::string script = Script(keys);
    UseStore((int)state.range(1));
    for (auto _ : state) {
        Check(state, Run(script, TRUE));
        // Unregistering is untimed, but it has to happen, or the next iteration would register
        // over the keys of this one.
        state.PauseTiming();
        Check(state, Run(script, FALSE));
        state.ResumeTiming();
    }
    // Rate and invert together give seconds per key: 10 iterations of 1000 keys in 0.2 s are 50000
    // keys a second, shown as 20 us.
    state.counters["per_key"] = benchmark::Counter((double)keys, benchmark::Counter::kIsIterationInvariantRate |
                                                                     benchmark::Counter::kInvert);
}

void Unregister(benchmark::State& state)
{
    const long keys = state.range(0);
    const std::string script = Script(keys);
    UseStore((int)state.range(1));
    for (auto _ : state) {
        // The mirror of Register: the keys must be there before the timed removal.
        state.PauseTiming();
        Check(state, Run(script, TRUE));
        state.ResumeTiming();
        Check(state, Run(script, FALSE));
    }
    state.counters["per_key"] = benchmark::Counter((double)keys, benchmark::Counter::kIsIterationInvariantRate |
                                                                     benchmark::Counter::kInvert);
}

// The engine alone: a check reads the whole script and touches no registry.
void Check(benchmark::State& state)
{
    const long keys = state.range(0);
    const std::string script = Script(keys);
    CRegObject registrar;
    registrar.PutReplacement(TARN_W("Module"), TARN_W("\"C:\\Program Files\\Tarn\\TarnLauncher.exe\""));
    for (auto _ : state) {
        CRegScriptRunner runner(&registrar);
        Check(state, runner.ParseScript(script.c_str()));
    }
    state.counters["per_key"] = benchmark::Counter((double)keys, benchmark::Counter::kIsIterationInvariantRate |
                                                                     benchmark::Counter::kInvert);
}

// Store 0 is in memory, 1 a file.
void Sizes(benchmark::internal::Benchmark* b)
{
    for (int store : {0, 1})
        for (long keys : {100L, 1000L, 10000L, 100000L}) b->Args({keys, store});
    // Real time, because waiting for the disk would not show in CPU time. The argument order must
    // match state.range(0) for keys and state.range(1) for the store.
    b->ArgNames({"keys", "file"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(Register)->Apply(Sizes);
BENCHMARK(Unregister)->Apply(Sizes);
// Only the one-argument Check has a benchmark's signature, so the helper of the same name is not
// picked here.
BENCHMARK(Check)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->ArgName("keys")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
