// Input messages per second from pmctl-style injection, through the desktop, to a window procedure
// of a client, without and with a system input hook in the chain.
#include "desktop_fixture.h"
#include "win_bench_client.h"

#include "connection_to_desktop.h"
#include "packet_socket.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace {

using namespace pm::protocol;

void Inject(benchmark::State& state, bool hooked)
{
    pm::test::Desktop desktop;
    pm::bench::FocusedWindow window;
    if (hooked && !window.SetHook("PASSHOOKPROC")) {
        state.SkipWithError("the hook cannot be set");
        return;
    }
    std::string error;
    ConnectionToDesktop tool(desktop.socket_path(), PeerKind::Tool, error);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the hook chain reaches the client
    const long batch = state.range(0);
    for (auto _ : state) {
        const long target = pm::bench::g_chars.load() + batch;
        for (long i = 0; i < batch; ++i)
            tool.Queue(InjectKey{0, 0, KC_CHAR | KC_SCANCODE, 1, 0x1E, 'a', 0});
        tool.Flush();
        while (pm::bench::g_chars.load(std::memory_order_acquire) < target)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * batch);
    if (hooked)
        window.ReleaseHook();
}

void BM_InputWithoutHook(benchmark::State& state) { Inject(state, false); }
void BM_InputWithHook(benchmark::State& state) { Inject(state, true); }

BENCHMARK(BM_InputWithoutHook)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_InputWithHook)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

} // namespace

BENCHMARK_MAIN();
