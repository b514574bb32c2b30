// Input messages per second from pmctl-style injection, through the desktop, to a window procedure
// of a client, without and with the launcher's input hook in the chain (configured for F5, so the
// injected keys pass through it). Batches with and without the hook alternate on one desktop and one
// window, so that both see the same machine; the report gives the medians and the hook's cost.
#include "desktop_fixture.h"
#include "latency_report.h"
#include "launchblock.h"
#include "win_bench_client.h"

#include "connection_to_desktop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace pm::protocol;
using Clock = std::chrono::steady_clock;

constexpr long kBatch = 50000;
constexpr int kRounds = 40;

double Quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

} // namespace

int main()
{
    pm::test::Desktop desktop;
    SEL block = 0;
    if (BUILDLAUNCHBLOCK(const_cast<PSZ>("F5"), const_cast<PSZ>("/bin/true"), nullptr, &block) != 0) {
        std::fprintf(stderr, "input_throughput_bench: the launch block cannot be created\n");
        return 1;
    }
    pm::bench::FocusedWindow window;
    std::string error;
    ToolConnection tool(desktop.socket_path(), error);

    // Messages per second for one batch, from the first injection to the last WM_CHAR.
    auto batch = [&] {
        const long target = pm::bench::g_chars.load() + kBatch;
        const auto t0 = Clock::now();
        for (long i = 0; i < kBatch; ++i)
            tool.Queue(InjectKey{0, 0, KC_CHAR | KC_SCANCODE, 1, 0x1E, 'a', 0});
        tool.Flush();
        while (pm::bench::g_chars.load(std::memory_order_acquire) < target)
            std::this_thread::yield();
        return kBatch / std::chrono::duration<double>(Clock::now() - t0).count();
    };
    auto hooked = [&](bool on) {
        if (on ? !window.SetHook("VELKRINP", "GENERICHOOKPROC") : false)
            return false;
        if (!on)
            window.ReleaseHook();
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the chain reaches the client
        return true;
    };

    for (int i = 0; i < 3; ++i)
        batch();
    std::vector<double> without, with;
    for (int round = 0; round < kRounds; ++round) {
        // Alternate which comes first, so that neither always follows a pause.
        for (int half = 0; half < 2; ++half) {
            const bool on = (round + half) % 2 == 1;
            if (!hooked(on)) {
                std::fprintf(stderr, "input_throughput_bench: the hook cannot be set\n");
                return 1;
            }
            (on ? with : without).push_back(batch());
        }
    }
    hooked(false);
    DosFreeSeg(block);

    const double a = Quantile(without, 0.5), b = Quantile(with, 0.5);
    std::printf("input without hook   median %9.0f messages/s   quartiles %9.0f %9.0f   (%d batches of %ld)\n", a,
                Quantile(without, 0.25), Quantile(without, 0.75), kRounds, kBatch);
    std::printf("input with hook      median %9.0f messages/s   quartiles %9.0f %9.0f\n", b, Quantile(with, 0.25),
                Quantile(with, 0.75));
    // End to end, the hook's share is far below the spread of these figures; hook_chain_bench
    // measures it on its own.
    std::printf("difference of medians %.1f%%\n", 100.0 * (a - b) / a);
    using pm::bench::Format;
    pm::bench::TableRow("input: injected keys to a window procedure, with the launcher's hook",
                        Format("%.0f messages/s", b), ">= 100000 messages/s",
                        "without the hook " + Format("%.0f", a) + " (" + Format("%+.1f%%", 100.0 * (b - a) / a) + ")",
                        b >= 100000);
    return 0;
}
