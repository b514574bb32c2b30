// The edit control's view over one long line (a Linux text file whose line feeds the sample viewer
// dropped): what it costs to bring the view to the line's end and paint it, beside the same at the
// line's start, where the paint has the fewest characters before it. Also a click at the view's
// middle, and with MLS_WORDWRAP the cursor a row up and down again. Each run is timed on its own;
// the rows are interleaved in a random order each round with random pauses.
//
//   mle_paint_bench [ROUNDS [MIB]]   default 15 rounds over a line of 64 MiB
//
// Target: the end within 1.5 times the start (the cost of what is visible, not of the line).
#include "desktop_fixture.h"
#include "latency_report.h"

#include <pm/win.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using pm::bench::NowNs;

constexpr LONG kCx = 590, kCy = 390;

MRESULT EXPENTRY HostProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Words of seven letters and a blank, so that a wrapped line breaks at blanks.
std::string OneLine(std::size_t bytes)
{
    std::string s(bytes, ' ');
    for (std::size_t i = 0; i < bytes; ++i)
        if (i % 8 != 7)
            s[i] = static_cast<char>('a' + (i / 8 + i) % 26);
    return s;
}

HWND MakeMle(HWND parent, ULONG style, const std::string& line)
{
    const HWND mle = WinCreateWindow(parent, WC_MLE, nullptr, WS_VISIBLE | MLS_BORDER | MLS_VSCROLL | style, 5, 5, kCx,
                                     kCy, parent, HWND_TOP, 100, nullptr, nullptr);
    WinSendMsg(mle, MLM_SETTEXTLIMIT, MPFROMLONG(static_cast<LONG>(line.size() + 1)), nullptr);
    if (LONGFROMMR(WinSendMsg(mle, MLM_INSERT, MPFROMP(line.c_str()), nullptr)) != line.size())
        std::fprintf(stderr, "the line was refused\n");
    WinSetFocus(HWND_DESKTOP, mle);
    return mle;
}

void Paint(HWND mle)
{
    WinInvalidateRect(mle, nullptr, FALSE);
    WinSendMsg(mle, WM_PAINT, nullptr, nullptr);
}

// The view brought to offset (the cursor put there) and painted: us.
double MoveAndPaint(HWND mle, std::size_t offset)
{
    const long long t0 = NowNs();
    WinSendMsg(mle, MLM_SETSEL, MPFROMLONG(static_cast<LONG>(offset)), MPFROMLONG(static_cast<LONG>(offset)));
    Paint(mle);
    return (NowNs() - t0) / 1000.0;
}

// With the view at offset: a click in the middle of the view, then its paint.
double Click(HWND mle, std::size_t offset)
{
    WinSendMsg(mle, MLM_SETSEL, MPFROMLONG(static_cast<LONG>(offset)), MPFROMLONG(static_cast<LONG>(offset)));
    Paint(mle);
    const long long t0 = NowNs();
    WinSendMsg(mle, WM_BUTTON1DOWN, MPFROM2SHORT(kCx / 2, kCy / 2), MPFROM2SHORT(0, 0));
    WinSendMsg(mle, WM_BUTTON1UP, MPFROM2SHORT(kCx / 2, kCy / 2), MPFROM2SHORT(0, 0));
    Paint(mle);
    return (NowNs() - t0) / 1000.0;
}

void Key(HWND mle, USHORT vk)
{
    WinSendMsg(mle, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, vk));
}

// With the cursor at offset: Up, a paint, Down, a paint.
double UpDown(HWND mle, std::size_t offset)
{
    WinSendMsg(mle, MLM_SETSEL, MPFROMLONG(static_cast<LONG>(offset)), MPFROMLONG(static_cast<LONG>(offset)));
    Paint(mle);
    const long long t0 = NowNs();
    Key(mle, VK_UP);
    Paint(mle);
    Key(mle, VK_DOWN);
    Paint(mle);
    return (NowNs() - t0) / 1000.0;
}

double LoadAverage()
{
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

} // namespace

int main(int argc, char* argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const std::size_t mib = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 64;
    pm::test::Desktop desktop;
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, const_cast<PSZ>("BenchHost"), HostProc, 0, 0);
    const HWND frame = WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("BenchHost"), const_cast<PSZ>("Paint"),
                                       WS_VISIBLE, 20, 20, kCx + 10, kCy + 10, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
    const std::string line = OneLine(mib << 20);
    const HWND plain = MakeMle(frame, MLS_HSCROLL, line);
    const HWND wrapped = MakeMle(frame, MLS_WORDWRAP, line);
    const std::size_t end = line.size();
    // A middle offset whose row is not the line's first or last, for Up and Down.
    const std::size_t middle_of_end = end - 4000, middle_of_start = 4000;

    std::vector<pm::bench::InterleavedRow> rows{
        {"no wrap: view at the start, paint", [&] { return MoveAndPaint(plain, 0); }, {}},
        {"no wrap: view at the end, paint", [&] { return MoveAndPaint(plain, end); }, {}},
        {"no wrap: click at the start", [&] { return Click(plain, 0); }, {}},
        {"no wrap: click at the end", [&] { return Click(plain, end); }, {}},
        {"wrap: view at the start, paint", [&] { return MoveAndPaint(wrapped, 0); }, {}},
        {"wrap: view at the end, paint", [&] { return MoveAndPaint(wrapped, end); }, {}},
        {"wrap: Up and Down near the start", [&] { return UpDown(wrapped, middle_of_start); }, {}},
        {"wrap: Up and Down near the end", [&] { return UpDown(wrapped, middle_of_end); }, {}},
    };
    std::printf("The edit control over one line of %zu MiB, %d rounds, load average %.1f at the start\n", mib,
                rounds, LoadAverage());
    pm::bench::RandomPause pause(2000, 20000);
    const int lost = pm::bench::RunInterleaved(rows, rounds, pause);
    std::vector<pm::bench::Spread> spreads;
    for (const auto& row : rows)
        spreads.push_back(pm::bench::Report(row.name, row.us));
    for (std::size_t i = 0; i + 1 < rows.size(); i += 2) {
        const std::string what = std::string(rows[i + 1].name) + " against " + rows[i].name;
        pm::bench::ReportRatio(what.c_str(), spreads[i + 1], spreads[i]);
        pm::bench::TableLatencyRow("edit control, " + std::to_string(mib) + " MiB line: " + rows[i + 1].name,
                                   spreads[i + 1], rows[i].name, spreads[i], 1.5, 0);
    }
    std::printf("load average %.1f at the end\n", LoadAverage());
    if (lost)
        std::printf("runs lost: %d\n", lost);
    WinDestroyWindow(frame);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
