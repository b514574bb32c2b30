// The edit control under the sample viewer's load: one-character MLM_INSERTs at the cursor through
// WinSendMsg, into a visible control of a window on a headless desktop.
//   Same thread: loads of 1,000,000 and 4,000,000 characters, in a random order each round, next to
//   the bare same-thread WinSendMsg of as many messages to a window that answers at once. Linear when
//   the larger load takes at most 4.4 times as long; the heap the control holds afterwards per
//   character (at most 4).
//   Second thread: 1,000,000 inserts sent one by one from another thread while the window's thread
//   runs its message loop (and paints at the display's pace), in batches interleaved with batches of
//   the bare cross-thread round trip to a window of the same thread; each send is timed on its own.
//   Target: at most 1.5 times the round trip per insert.
// --second-thread runs the second part alone (for a profiler).
#include "desktop_fixture.h"
#include "latency_report.h"

#include <pm/win.h>

#include <malloc.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace {

MRESULT EXPENTRY EchoProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_USER)
        return MRFROMSHORT(1);
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

std::size_t HeapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Lines of 63 characters and a CR, like a text file whose LFs the reader dropped.
char CharacterAt(std::size_t i) { return i % 64 == 63 ? '\r' : static_cast<char>('a' + i % 26); }

// Runs the queue until nothing is left to do, paints included.
void Settle(HAB hab, HWND hwnd)
{
    const USHORT done = WM_USER + 7;
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        WinPostMsg(hwnd, done, nullptr, nullptr);
        QMSG q;
        while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0)) {
            if (q.msg == done)
                break;
            WinDispatchMsg(hab, &q);
        }
    }
}

HWND MakeFrame(const char* title)
{
    return WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("BenchHost"), const_cast<PSZ>(title), WS_VISIBLE, 20, 20,
                           600, 400, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
}

HWND MakeMle(HWND parent)
{
    return WinCreateWindow(parent, WC_MLE, nullptr, WS_VISIBLE | MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL, 5, 5, 590,
                           390, parent, HWND_TOP, 100, nullptr, nullptr);
}

struct Load {
    double ms = 0;
    double heap_per_char = 0;
};

Load SameThreadLoad(HAB hab, std::size_t count, bool into_mle, HWND echo)
{
    const std::size_t heap_before = HeapInUse();
    const HWND frame = into_mle ? MakeFrame("Load") : 0;
    const HWND target = into_mle ? MakeMle(frame) : echo;
    if (into_mle)
        Settle(hab, frame);
    char buffer[2] = {0, 0};
    const USHORT msg = into_mle ? MLM_INSERT : WM_USER;
    const long long t0 = pm::bench::NowNs();
    for (std::size_t i = 0; i < count; ++i) {
        buffer[0] = CharacterAt(i);
        if (!WinSendMsg(target, msg, buffer, nullptr)) {
            std::fprintf(stderr, "insert %zu was refused\n", i);
            break;
        }
    }
    Load load{(pm::bench::NowNs() - t0) / 1e6, 0};
    if (into_mle) {
        Settle(hab, frame); // the paint that the load owes
        load.heap_per_char = static_cast<double>(HeapInUse() - heap_before) / static_cast<double>(count);
        WinDestroyWindow(frame);
    }
    return load;
}

// A second thread that sends what the main thread asks for and times each send; it posts kDone to
// the main thread's window when a job is over, so the main thread's loop waits as kardo's does.
constexpr USHORT kDone = WM_USER + 8;

class Sender {
public:
    explicit Sender(HWND notify) : notify_(notify)
    {
        thread_ = std::thread([this] {
            HAB hab = WinInitialize(0);
            HMQ hmq = WinCreateMsgQueue(hab, 0);
            for (;;) {
                Job job;
                {
                    std::unique_lock lock(mutex_);
                    wake_.wait(lock, [&] { return job_.has_value(); });
                    job = *job_;
                    job_.reset();
                }
                if (!job.target)
                    break;
                std::vector<double> us;
                us.reserve(job.count);
                char buffer[2] = {0, 0};
                for (std::size_t i = 0; i < job.count; ++i) {
                    buffer[0] = CharacterAt(job.first + i);
                    const long long t0 = pm::bench::NowNs();
                    WinSendMsg(job.target, job.msg, buffer, nullptr);
                    us.push_back((pm::bench::NowNs() - t0) / 1000.0);
                }
                {
                    std::lock_guard lock(mutex_);
                    result_ = std::move(us);
                }
                WinPostMsg(notify_, kDone, nullptr, nullptr);
            }
            WinDestroyMsgQueue(hmq);
            WinTerminate(hab);
        });
    }
    ~Sender()
    {
        Give(Job{});
        thread_.join();
    }
    // Sends count messages while the calling thread serves them in its message loop.
    std::vector<double> Run(HAB hab, HWND target, USHORT msg, std::size_t first, std::size_t count)
    {
        Give(Job{target, msg, first, count});
        QMSG q;
        while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0) && q.msg != kDone)
            WinDispatchMsg(hab, &q);
        std::lock_guard lock(mutex_);
        return std::move(result_);
    }

private:
    struct Job {
        HWND target = 0;
        USHORT msg = 0;
        std::size_t first = 0, count = 0;
    };
    void Give(const Job& job)
    {
        std::lock_guard lock(mutex_);
        job_ = job;
        wake_.notify_one();
    }
    HWND notify_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> job_;
    std::vector<double> result_;
};

} // namespace

int main(int argc, char** argv)
{
    const bool second_thread_only = argc > 1 && std::string_view(argv[1]) == "--second-thread";
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    pm::test::Desktop desktop;
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, const_cast<PSZ>("BenchHost"), EchoProc, 0, 0);
    const HWND echo = MakeFrame("Echo");

    std::printf("Same thread: one-character MLM_INSERT at the cursor, whole loads\n");
    struct Row {
        const char* name;
        std::size_t count;
        bool mle;
        std::vector<double> ms;
        double heap_per_char = 0;
    };
    std::vector<Row> rows{{"MLE 1,000,000", 1'000'000, true, {}},
                          {"MLE 4,000,000", 4'000'000, true, {}},
                          {"bare WinSendMsg 1,000,000", 1'000'000, false, {}},
                          {"bare WinSendMsg 4,000,000", 4'000'000, false, {}}};
    std::vector<std::size_t> order{0, 1, 2, 3};
    pm::bench::RandomPause pause(0, 20000);
    const int kRounds = second_thread_only ? 0 : 11;
    for (int round = 0; round < kRounds; ++round) {
        pause.Shuffle(order);
        for (std::size_t which : order) {
            pause();
            const Load load = SameThreadLoad(hab, rows[which].count, rows[which].mle, echo);
            rows[which].ms.push_back(load.ms);
            rows[which].heap_per_char = std::max(rows[which].heap_per_char, load.heap_per_char);
        }
    }
    std::vector<pm::bench::Spread> spreads;
    for (auto& row : rows) {
        if (row.ms.empty())
            break;
        const auto s = pm::bench::SpreadOf(row.ms);
        spreads.push_back(s);
        std::printf("%-28s median %9.1f ms   p99 %9.1f ms   %6.1f ns/insert", row.name, s.median, s.p99,
                    1e6 * s.median / static_cast<double>(row.count));
        if (row.mle)
            std::printf("   heap %.2f bytes/char (at most)", row.heap_per_char);
        std::printf("\n");
    }
    if (!spreads.empty()) {
        std::printf("%-28s %.2fx (limit 4.4x)\n", "MLE 4M / 1M (medians)", spreads[1].median / spreads[0].median);
        std::printf("%-28s %.2fx\n", "bare 4M / 1M (medians)", spreads[3].median / spreads[2].median);
        using pm::bench::Format;
        const double ratio = spreads[1].median / spreads[0].median;
        pm::bench::TableRow("MLE: 4,000,000 one-character MLM_INSERTs against 1,000,000, same thread",
                            Format("%.2fx", ratio), "<= 4.4x (linear)",
                            "bare sends " + Format("%.2fx", spreads[3].median / spreads[2].median), ratio <= 4.4);
        const double heap = std::max(rows[0].heap_per_char, rows[1].heap_per_char);
        pm::bench::TableRow("MLE: heap held per character after the load", Format("%.2f bytes", heap), "<= 4 bytes",
                            "", heap <= 4);
    }

    std::printf("\nSecond thread: 1,000,000 inserts sent one by one, beside the bare round trip\n");
    {
        const HWND frame = MakeFrame("Cross");
        const HWND mle = MakeMle(frame);
        Settle(hab, frame);
        Sender sender(echo);
        constexpr std::size_t kTotal = 1'000'000, kBatch = 10'000;
        std::vector<double> inserts, round_trips;
        std::size_t sent = 0;
        std::vector<int> which{0, 1};
        while (sent < kTotal) {
            pause.Shuffle(which);
            for (int w : which) {
                auto us = w == 0 ? sender.Run(hab, mle, MLM_INSERT, sent, kBatch)
                                 : sender.Run(hab, echo, WM_USER, 0, kBatch);
                (w == 0 ? inserts : round_trips).insert((w == 0 ? inserts : round_trips).end(), us.begin(), us.end());
            }
            sent += kBatch;
        }
        const auto a = pm::bench::Report("MLM_INSERT from a second thread", inserts);
        const auto b = pm::bench::Report("bare WinSendMsg round trip", round_trips);
        pm::bench::ReportRatio("insert against round trip", a, b);
        pm::bench::TableLatencyRow("MLE: one-character MLM_INSERT sent from a second thread", a,
                                   "the bare WinSendMsg round trip", b, 1.5, 0);
        std::printf("(target: at most 1.5x)  characters held: %ld\n",
                    static_cast<long>(LONGFROMMR(WinSendMsg(mle, MLM_QUERYTEXTLENGTH, nullptr, nullptr))));
        WinDestroyWindow(frame);
    }
    WinDestroyWindow(echo);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
