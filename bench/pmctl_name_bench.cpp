// pmctl key --to a window by its title, as a person or a script drives the sample viewer: the whole
// command (start, connect, find the window, the key, the answer) at a frame whose edit field holds
// 16 MiB, beside the same at a frame whose edit field is empty. Naming the window must not fetch
// its text. Each run is timed on its own; the rows are interleaved in a random order each round
// with random pauses, while the program serves its window as it would.
//
//   pmctl_name_bench [ROUNDS [MIB]]   default 30 rounds, 16 MiB
//
// Target: the full window within 1.10 times the empty one (median).
#include "desktop_fixture.h"
#include "latency_report.h"

#include <pm/win.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using pm::bench::NowNs;

constexpr USHORT kStop = WM_USER + 1;

MRESULT EXPENTRY HostProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// A top-level window titled title with an edit field of text lines of 100 characters.
HWND MakeHost(const char* title, LONG x, std::size_t bytes)
{
    const HWND host = WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("BenchHost"), const_cast<PSZ>(title), WS_VISIBLE,
                                      static_cast<SHORT>(x), 20, 300, 200, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
    const HWND mle = WinCreateWindow(host, WC_MLE, nullptr, WS_VISIBLE | MLS_BORDER | MLS_VSCROLL, 5, 5, 290, 190, host,
                                     HWND_TOP, 100, nullptr, nullptr);
    std::string text(bytes, 'x');
    for (std::size_t i = 100; i < bytes; i += 101)
        text[i] = '\r';
    WinSendMsg(mle, MLM_SETTEXTLIMIT, MPFROMLONG(static_cast<LONG>(bytes + 1)), nullptr);
    if (LONGFROMMR(WinSendMsg(mle, MLM_INSERT, MPFROMP(text.c_str()), nullptr)) != bytes)
        std::fprintf(stderr, "the text of %s was refused\n", title);
    WinSetFocus(HWND_DESKTOP, mle);
    return host;
}

} // namespace

int main(int argc, char* argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    const std::size_t mib = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 16;
    pm::test::Desktop desktop;
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, const_cast<PSZ>("BenchHost"), HostProc, 0, 0);
    const HWND full = MakeHost("Full", 20, mib << 20);
    const HWND empty = MakeHost("Empty", 340, 0);

    // pmctl runs from a second thread while this one serves the windows, as the program's loop does.
    const auto key_to = [&](const char* title) {
        const long long t0 = NowNs();
        const auto out = desktop.Pmctl({"key", "--to", title, "End"});
        return out.status == 0 ? (NowNs() - t0) / 1000.0 : -1.0;
    };
    std::vector<pm::bench::InterleavedRow> rows{
        {"pmctl key --to an empty edit field's frame", [&] { return key_to("Empty"); }, {}},
        {"pmctl key --to a full edit field's frame", [&] { return key_to("Full"); }, {}},
    };
    int lost = 0;
    std::thread runner([&] {
        pm::bench::RandomPause pause(2000, 20000);
        lost = pm::bench::RunInterleaved(rows, rounds, pause);
        WinPostQueueMsg(hmq, kStop, nullptr, nullptr);
    });
    QMSG q;
    while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0) && q.msg != kStop)
        WinDispatchMsg(hab, &q);
    runner.join();

    std::printf("pmctl key --to a window, its edit field empty and with %zu MiB, %d rounds\n", mib, rounds);
    const auto floor = pm::bench::Report(rows[0].name, rows[0].us);
    const auto ours = pm::bench::Report(rows[1].name, rows[1].us);
    pm::bench::ReportRatio("full against empty", ours, floor);
    pm::bench::TableLatencyRow("pmctl key --to a frame whose edit field holds " + std::to_string(mib) + " MiB", ours,
                               "the same, its edit field empty", floor, 1.10, 0);
    if (lost)
        std::printf("runs lost: %d\n", lost);
    WinDestroyWindow(full);
    WinDestroyWindow(empty);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return lost ? 1 : 0;
}
