// A cross-thread WinSendMsg round trip next to a raw futex ping-pong between two threads: one
// blocking in the kernel each time, one with the same short spin before blocking as the queues.
#include "desktop_fixture.h"
#include "win_bench_client.h"

#include <benchmark/benchmark.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <thread>

namespace {

void BM_WinSendMsgRoundTrip(benchmark::State& state)
{
    pm::test::Desktop desktop;
    pm::bench::FocusedWindow window;
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(WinSendMsg(window.hwnd(), WM_USER, nullptr, nullptr));
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}
BENCHMARK(BM_WinSendMsgRoundTrip)->UseRealTime();

// Two threads hand a token back and forth through one futex word.
void PingPong(benchmark::State& state, bool spin)
{
    std::atomic<std::uint32_t> word{0}; // even: the main thread's turn; odd: the partner's
    std::atomic<bool> stop{false};
    auto wait_for = [&](std::uint32_t parity) {
        for (int i = 0; spin && i < 4000; ++i) {
            if ((word.load(std::memory_order_acquire) & 1) == parity || stop)
                return;
            __builtin_ia32_pause();
        }
        for (std::uint32_t v; ((v = word.load(std::memory_order_acquire)) & 1) != parity && !stop;)
            ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, v, nullptr, nullptr, 0);
    };
    auto pass = [&] {
        word.fetch_add(1, std::memory_order_acq_rel);
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    };
    std::thread partner([&] {
        while (!stop) {
            wait_for(1);
            if (stop)
                break;
            pass();
        }
    });
    for (auto _ : state) {
        pass();
        wait_for(0);
    }
    stop = true;
    pass();
    partner.join();
}

void BM_RawFutexPingPong(benchmark::State& state) { PingPong(state, false); }
void BM_SpinningFutexPingPong(benchmark::State& state) { PingPong(state, true); }
BENCHMARK(BM_RawFutexPingPong)->UseRealTime();
BENCHMARK(BM_SpinningFutexPingPong)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
