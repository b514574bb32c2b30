// What a program pays per input message for the system hook chain: the client library's hook call
// for a keystroke with the launcher's hook in the chain, next to the same call with an empty chain.
// Divided by the time per message of input_throughput_bench, it is the hook's share of the road.
#include "input_hooks.h"
#include "launchblock.h"
#include "test_process.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

struct Setup {
    Setup()
    {
        ::setenv("PM_LIBPATH", PM_BENCH_MODULE_DIR, 1);
        BUILDLAUNCHBLOCK(const_cast<PSZ>("F5"), const_cast<PSZ>("/bin/true"), nullptr, &block);
    }
    ~Setup() { DosFreeSeg(block); }
    pm::test::ScopedRuntimeDir run;
    SEL block = 0;
};

QMSG Keystroke()
{
    QMSG q{};
    q.hwnd = 0x100002;
    q.msg = WM_CHAR;
    q.mp1 = MPFROMSH2CH(KC_CHAR | KC_SCANCODE, 1, 0x1E);
    q.mp2 = MPFROM2SHORT('a', 0);
    return q;
}

void Run(benchmark::State& state, bool hooked)
{
    static Setup setup;
    std::vector<pm::protocol::HookInfo> chain;
    if (hooked)
        chain.push_back(pm::protocol::HookInfo{1, 0, "VELKRINP", "GENERICHOOKPROC"});
    pm::win::UpdateHookChain(chain);
    QMSG q = Keystroke();
    pm::win::CallInputHooks(1, q); // loads the module and fills the key cache
    for (auto _ : state) {
        benchmark::DoNotOptimize(pm::win::CallInputHooks(1, q));
        benchmark::ClobberMemory();
    }
    pm::win::UpdateHookChain({});
}

void BM_HookCall_EmptyChain(benchmark::State& state) { Run(state, false); }
void BM_HookCall_LauncherHook(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_HookCall_EmptyChain);
BENCHMARK(BM_HookCall_LauncherHook);

} // namespace

BENCHMARK_MAIN();
