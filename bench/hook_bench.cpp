// The hook's cost per call once its key cache is filled, next to an empty procedure of the same
// signature called the same way, in the same run.
#include "hook_fixture.h"

#include <benchmark/benchmark.h>

namespace {

pm::bench::HookFixture& Fixture()
{
    static pm::bench::HookFixture fixture;
    return fixture;
}

void Run(benchmark::State& state, pm::bench::HookProc proc, QMSG qmsg)
{
    // Through a volatile pointer, so that every iteration makes a real indirect call.
    pm::bench::HookProc volatile target = proc;
    for (auto _ : state) {
        benchmark::DoNotOptimize(target(1, &qmsg, 0));
        benchmark::ClobberMemory();
    }
}

void BM_Empty_Char(benchmark::State& state) { Run(state, Fixture().empty, pm::bench::NonMatchingChar()); }
void BM_Hook_NonMatchingChar(benchmark::State& state) { Run(state, Fixture().hook, pm::bench::NonMatchingChar()); }
void BM_Empty_MouseMove(benchmark::State& state) { Run(state, Fixture().empty, pm::bench::MouseMove()); }
void BM_Hook_MouseMove(benchmark::State& state) { Run(state, Fixture().hook, pm::bench::MouseMove()); }

BENCHMARK(BM_Empty_Char);
BENCHMARK(BM_Hook_NonMatchingChar);
BENCHMARK(BM_Empty_MouseMove);
BENCHMARK(BM_Hook_MouseMove);

} // namespace

BENCHMARK_MAIN();
