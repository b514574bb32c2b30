// A cross-thread WinSendMsg round trip next to two futex ping-pongs, one with the same short spin
// before blocking as the queues, one that blocks in the kernel each time. All three run between the
// same two threads (the receiver plays the ping-pong from its window procedure), so they share the
// cores and caches that the scheduler gave the pair. The rows run in batches, in a random order each
// round with random pauses between, and each round trip is timed on its own. Median and p99 per row.
#include "desktop_fixture.h"
#include "latency_report.h"
#include "win_bench_client.h"

#include <pm/win.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr USHORT WM_PLAYPINGPONG = WM_USER + 1; // mp1: the PingPong, mp2: round trips

// A token handed back and forth through one futex word.
class PingPong {
public:
    explicit PingPong(bool spin) : spin_(spin) {}
    void RoundTrip()
    {
        Pass();
        WaitFor(0);
    }
    void Play(long round_trips)
    {
        for (long i = 0; i < round_trips; ++i) {
            WaitFor(1);
            Pass();
        }
    }

private:
    void WaitFor(std::uint32_t parity)
    {
        for (int i = 0; spin_ && i < 4000; ++i) {
            if ((word_.load(std::memory_order_acquire) & 1) == parity)
                return;
            __builtin_ia32_pause();
        }
        for (std::uint32_t v; ((v = word_.load(std::memory_order_acquire)) & 1) != parity;)
            ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, v, nullptr, nullptr, 0);
    }
    void Pass()
    {
        word_.fetch_add(1, std::memory_order_acq_rel);
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }

    const bool spin_;
    std::atomic<std::uint32_t> word_{0}; // even: the sender's turn; odd: the receiver's
};

MRESULT EXPENTRY ReceiverProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_USER)
        return MRFROMSHORT(1);
    if (msg == WM_PLAYPINGPONG) {
        static_cast<PingPong*>(mp1)->Play(static_cast<long>(reinterpret_cast<std::intptr_t>(mp2)));
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

} // namespace

int main()
{
    constexpr int kRounds = 200, kBatch = 500;
    pm::test::Desktop desktop;
    // A thread with a queue and a window that answers WM_USER at once.
    pm::bench::WindowThread receiver({"Receiver", ReceiverProc, HWND_DESKTOP, "Receiver", 0, 10, 10});
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    PingPong spinning(true), blocking(false);

    struct Row {
        const char* name;
        std::function<void()> round_trip;
        PingPong* pingpong; // played by the receiver for the batch, or null
        std::vector<double> us;
    };
    std::vector<Row> rows{
        {"WinSendMsg to another thread", [&] { WinSendMsg(receiver.hwnd(), WM_USER, nullptr, nullptr); }, nullptr, {}},
        {"spinning futex ping-pong", [&] { spinning.RoundTrip(); }, &spinning, {}},
        {"blocking futex ping-pong", [&] { blocking.RoundTrip(); }, &blocking, {}},
    };
    auto batch = [&](Row& row, bool timed) {
        if (row.pingpong)
            WinPostMsg(receiver.hwnd(), WM_PLAYPINGPONG, row.pingpong, reinterpret_cast<MPARAM>(std::intptr_t{kBatch}));
        for (int i = 0; i < kBatch; ++i) {
            const long long t0 = pm::bench::NowNs();
            row.round_trip();
            if (timed)
                row.us.push_back((pm::bench::NowNs() - t0) / 1000.0);
        }
    };
    for (auto& row : rows)
        batch(row, false); // warm up
    pm::bench::RandomPause pause(0, 2000);
    std::vector<std::size_t> order{0, 1, 2};
    for (int round = 0; round < kRounds; ++round) {
        pause.Shuffle(order);
        for (std::size_t which : order) {
            pause();
            batch(rows[which], true);
        }
    }
    std::vector<pm::bench::Spread> spreads;
    for (auto& row : rows)
        spreads.push_back(pm::bench::Report(row.name, row.us));
    pm::bench::ReportRatio("WinSendMsg against spinning", spreads[0], spreads[1]);
    pm::bench::TableLatencyRow("WinSendMsg round trip to another thread", spreads[0], "the spinning futex ping-pong",
                               spreads[1], 1.5, 0);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
