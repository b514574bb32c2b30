// What the visible desktop costs to show a change, on a private Xvfb with pmdesk --window at
// 1024x768, in CPU time of the desktop and the X server together (every thread of both):
//
// - at rest: kardo's edit field with its blinking cursor (kardo active), beside the same desktop
//   with the harness's window active instead, where no cursor blinks; alternated in a random order
//   per round, a few seconds each; then the same on pmdesk --seamless under openbox, where kardo's
//   window is an X window of its own;
// - per frame: a blink (a 2 x 16 pixel rectangle of a window that covers the screen, painted again)
//   beside a whole-screen change (the whole window painted again), at scale 1 and 2, interleaved
//   in a random order per round, each frame measured alone from its paint request until both
//   processes are done with it; beside them the floor, the least change there is (one pixel),
//   which costs what waking both processes does.
//
//   screen_damage_bench [ROUNDS_AT_REST [FRAMES]]
#include "desktop_fixture.h"
#include "latency_report.h"
#include "win_bench_client.h"
#include "x_session.h"

#include <cairo.h>

#include <filesystem>
#include <fstream>

namespace {

using pm::bench::Format;
using pm::bench::NowNs;
using pm::bench::Spread;
using pm::bench::SpreadOf;
using pm::bench::TableRow;

constexpr int kWidth = 1024, kHeight = 768;

// Time on a CPU of every thread of a process so far, in nanoseconds.
long long CpuNs(pid_t pid)
{
    long long total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream schedstat(task.path() / "schedstat");
        long long run = 0;
        if (schedstat >> run)
            total += run;
    }
    return total;
}

class Xvfb {
public:
    explicit Xvfb(const std::string& screen)
        : server_({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"})
    {
        number_ = server_.ReadLine(10000);
        if (!number_.empty())
            ::setenv("DISPLAY", (":" + number_).c_str(), 1);
    }
    bool ok() const { return !number_.empty(); }
    pid_t pid() const { return server_.pid(); }

private:
    pm::test::TestProcess server_;
    std::string number_;
};

// The window that covers the screen: each paint fills what it is asked to paint with the other of
// two colours, so every frame changes the pixels it names.
std::atomic<int> g_paints{0};

MRESULT EXPENTRY CanvasProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_PAINT) {
        HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
        if (cairo_t* cr = PmPaintContext(hps)) {
            const double v = g_paints.load() % 2 ? 0.9 : 0.1;
            cairo_set_source_rgb(cr, v, v, 1 - v);
            cairo_paint(cr);
        }
        WinEndPaint(hps);
        g_paints.fetch_add(1);
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY QuietProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_PAINT) {
        HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
        if (cairo_t* cr = PmPaintContext(hps)) {
            cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
            cairo_paint(cr);
        }
        WinEndPaint(hps);
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// CPU of the desktop and the X server, in percent of one CPU, over a span in which nothing is asked.
struct AtRest {
    std::vector<double> with_cursor, without_cursor, kardo; // kardo's own while its cursor blinks
};

// The desktop made with mode, on the X server x_server (its pid).
bool MeasureAtRest(const std::vector<std::string>& mode, pid_t x_server, int rounds, AtRest& out)
{
    pm::test::Desktop desktop(mode);
    pm::test::ScopedTempDir folder; // kardo starts with an empty edit field there
    pm::test::TestProcess kardo({"/bin/sh", "-c", "cd '" + folder.path() + "' && exec " PM_BENCH_KARDO});
    pm::bench::WindowThread quiet({"Quiet", QuietProc, HWND_DESKTOP, "Quiet", WS_VISIBLE, 200, 100, false});
    if (desktop.Pmctl({"wait", "kardo", "--timeout", "20"}).status != 0) {
        std::fprintf(stderr, "screen_damage_bench: kardo's window did not come\n");
        return false;
    }
    pm::bench::RandomPause pause(0, 500000);
    std::vector<int> order{0, 1};
    for (int round = 0; round < rounds; ++round) {
        pause.Shuffle(order);
        for (int which : order) {
            if (desktop.Pmctl({"activate", which == 0 ? "kardo" : "Quiet"}).status != 0 ||
                !desktop.BecomesActive(which == 0 ? "kardo" : "Quiet")) {
                std::fprintf(stderr, "screen_damage_bench: cannot activate a window\n");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::seconds(1)); // the change is shown and done with
            pause();
            const long long t0 = NowNs(), cpu0 = CpuNs(desktop.pid()) + CpuNs(x_server), k0 = CpuNs(kardo.pid());
            std::this_thread::sleep_for(std::chrono::seconds(4));
            const long long t1 = NowNs(), cpu1 = CpuNs(desktop.pid()) + CpuNs(x_server), k1 = CpuNs(kardo.pid());
            const double span = static_cast<double>(t1 - t0);
            (which == 0 ? out.with_cursor : out.without_cursor).push_back(100.0 * (cpu1 - cpu0) / span);
            if (which == 0)
                out.kardo.push_back(100.0 * (k1 - k0) / span);
        }
    }
    desktop.Pmctl({"close", "kardo"});
    kardo.Wait(10000);
    return true;
}

// Each kind of frame: the CPU of both processes, and the X server's part.
struct Frames {
    enum Kind { kBlink, kWhole, kPixel };
    std::vector<double> us[3], x_us[3];
};

// Each frame: a paint asked for, then the CPU of both processes until neither has run for a while.
bool MeasureFrames(int scale, int frames, Frames& out)
{
    Xvfb x(std::to_string(kWidth * scale + 64) + "x" + std::to_string(kHeight * scale + 64) + "x24");
    if (!x.ok()) {
        std::fprintf(stderr, "screen_damage_bench: Xvfb did not start\n");
        return false;
    }
    pm::test::Desktop desktop({"--window", "--scale", std::to_string(scale), "--size",
                               std::to_string(kWidth) + "x" + std::to_string(kHeight)});
    pm::bench::WindowThread canvas({"Canvas", CanvasProc, HWND_DESKTOP, "Canvas", WS_VISIBLE, kWidth, kHeight, false});
    if (desktop.Pmctl({"wait", "Canvas", "--timeout", "20"}).status != 0)
        return false;
    const auto both = [&] { return CpuNs(desktop.pid()) + CpuNs(x.pid()); };
    // Done with a frame: no CPU in either for 30 ms after the paint.
    const auto settle = [&] {
        long long last = both();
        for (int quiet = 0; quiet < 3;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const long long now = both();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
        return last;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    settle();
    pm::bench::RandomPause pause(2000, 20000);
    std::vector<int> order{Frames::kBlink, Frames::kWhole, Frames::kPixel};
    for (int i = 0; i < frames; ++i) {
        pause.Shuffle(order);
        for (int which : order) {
            pause();
            const long long before = both(), x_before = CpuNs(x.pid());
            const int paints = g_paints.load();
            RECTL cursor{500, 400, 502, 416}, pixel{500, 400, 501, 401};
            WinInvalidateRect(canvas.hwnd(), which == Frames::kBlink ? &cursor : which == Frames::kPixel ? &pixel : nullptr,
                              FALSE);
            const long long give_up = NowNs() + 5000000000LL;
            while (g_paints.load() == paints && NowNs() < give_up)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (g_paints.load() == paints) {
                std::fprintf(stderr, "screen_damage_bench: the window did not paint\n");
                return false;
            }
            const long long after = settle(), x_after = CpuNs(x.pid());
            out.us[which].push_back((after - before) / 1000.0);
            out.x_us[which].push_back((x_after - x_before) / 1000.0);
        }
    }
    return true;
}

std::string Percent(double v) { return Format(v < 0.1 ? "%.3f%%" : "%.2f%%", v); }

void ReportAtRest(const std::string& desktop, const AtRest& rest)
{
    const Spread with = SpreadOf(rest.with_cursor), without = SpreadOf(rest.without_cursor), own = SpreadOf(rest.kardo);
    std::printf("%s at rest, kardo's cursor blinking: %s of a CPU (p99 %s); no cursor: %s (p99 %s); kardo itself %s\n",
                desktop.c_str(), Percent(with.median).c_str(), Percent(with.p99).c_str(),
                Percent(without.median).c_str(), Percent(without.p99).c_str(), Percent(own.median).c_str());
    TableRow(desktop + " at rest with kardo's blinking cursor: CPU of pmdesk and Xvfb",
             Percent(with.median) + " of a CPU (p99 " + Percent(with.p99) + "; kardo itself " + Percent(own.median) + ")",
             "<= 0.2%",
             "no cursor (another window active) " + Percent(without.median) + " (p99 " + Percent(without.p99) + ")",
             with.median <= 0.2);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 6;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 100;

    AtRest rest;
    {
        Xvfb x(std::to_string(kWidth + 64) + "x" + std::to_string(kHeight + 64) + "x24");
        if (!x.ok()) {
            std::fprintf(stderr, "screen_damage_bench: Xvfb did not start\n");
            return 1;
        }
        if (!MeasureAtRest({"--window", "--size", std::to_string(kWidth) + "x" + std::to_string(kHeight)}, x.pid(),
                           rounds, rest))
            return 1;
    }
    ReportAtRest("visible desktop", rest);
    // The seamless desktop: each window a window of the session, under openbox on a screen of the
    // same size.
    AtRest seamless;
    {
        pm::test::XSession session(pm::test::WindowManager::kOpenbox,
                                   std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
        if (!session.ok()) {
            std::fprintf(stderr, "screen_damage_bench: Xvfb with openbox did not start\n");
            return 1;
        }
        if (!MeasureAtRest({"--seamless"}, session.server_pid(), rounds, seamless))
            return 1;
    }
    ReportAtRest("seamless desktop", seamless);

    for (int scale : {1, 2}) {
        Frames f;
        if (!MeasureFrames(scale, frames, f))
            return 1;
        const Spread blink = SpreadOf(f.us[Frames::kBlink]), whole = SpreadOf(f.us[Frames::kWhole]),
                     pixel = SpreadOf(f.us[Frames::kPixel]);
        const double ratio = whole.median / blink.median;
        std::printf("scale %d: a blink %.0f us (p99 %.0f; the X server's part %.0f), a whole-screen change %.0f us "
                    "(p99 %.0f; the X server's part %.0f): %.1fx; the floor, one pixel, %.0f us (p99 %.0f; the X "
                    "server's part %.0f): the whole screen is %.1fx the floor\n",
                    scale, blink.median, blink.p99, SpreadOf(f.x_us[Frames::kBlink]).median, whole.median, whole.p99,
                    SpreadOf(f.x_us[Frames::kWhole]).median, ratio, pixel.median, pixel.p99,
                    SpreadOf(f.x_us[Frames::kPixel]).median, whole.median / pixel.median);
        TableRow("frame cost of a cursor blink (2 x 16 pixels) at scale " + std::to_string(scale) +
                     ": CPU of pmdesk and Xvfb",
                 pm::bench::Micros(blink.median) + " us (p99 " + pm::bench::Micros(blink.p99) + "): " +
                     Format("%.1fx", ratio) + " cheaper",
                 ">= 10x cheaper than the whole screen",
                 "whole-screen change " + pm::bench::Micros(whole.median) + " us (p99 " +
                     pm::bench::Micros(whole.p99) + "); floor: one pixel " + pm::bench::Micros(pixel.median) +
                     " us (p99 " + pm::bench::Micros(pixel.p99) + ")",
                 ratio >= 10);
    }
    return 0;
}
