// Key-to-start latency on the visible desktop: XTest presses F5 on a private Xvfb, pmdesk --window
// has the X focus and forwards the key to a program, where the input hook that velkrin installed
// (velkrin running with F5 and the probe program) starts the probe; the time runs to its first
// instruction. Beside it, the floor of any launcher fed by X events: a plain X client that
// posix_spawns the same probe on the same KeyPress. F6 shows the road alone: to the window
// procedure, and to the X client's read of the event. The four rows are interleaved in a random
// order per round, with random pauses, 200 presses each.
#include "desktop_fixture.h"
#include "latency_report.h"
#include "velkrin_process.h"
#include "win_bench_client.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using pm::bench::NowNs;

// The top-level X window with this name, or 0.
Window FindWindow(Display* display, const char* name)
{
    Window root_return, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* window_name = nullptr;
        if (XFetchName(display, children[i], &window_name) && window_name) {
            if (std::strcmp(window_name, name) == 0)
                found = children[i];
            XFree(window_name);
        }
    }
    XFree(children);
    return found;
}

struct Rows {
    std::vector<double> ours_start, floor_start, ours_road, floor_road;
    int lost = 0;
};

} // namespace

int main()
{
    constexpr int kPresses = 200;
    pm::test::TestProcess xvfb({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
    const std::string number = xvfb.ReadLine(10000);
    if (number.empty()) {
        std::fprintf(stderr, "x_key_to_start_bench: Xvfb did not start\n");
        return 1;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);

    pm::test::ScopedTempDir tmp;
    const std::string fifo_path = tmp.path() + "/probe";
    ::mkfifo(fifo_path.c_str(), 0600);
    const int fifo = ::open(fifo_path.c_str(), O_RDWR | O_CLOEXEC);
    ::setenv("PM_PROBE_FIFO", fifo_path.c_str(), 1);

    // The road through the desktop's window alone: with the session's keys heard, velkrin would
    // also start the probe for the F5 pressed in the floor's window (x_session_key_bench measures
    // that road).
    pm::test::Desktop desktop({"--window", "--host-keys", "off"});
    // velkrin configured for F5 and the probe; the harness's window takes the focus after velkrin's.
    pm::bench::Velkrin velkrin(desktop, PM_BENCH_START_PROBE);
    if (!velkrin.ready())
        return 1;
    pm::bench::FocusedWindow window;
    pm::test::TestProcess floor({PM_BENCH_X_FLOOR, PM_BENCH_START_PROBE});
    const Window floor_window = std::strtoul(floor.ReadLine(10000).c_str(), nullptr, 10);

    Display* display = XOpenDisplay(nullptr);
    int event_base, error_base, major, minor;
    if (!display || !floor_window || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        std::fprintf(stderr, "x_key_to_start_bench: no XTest, or the floor client did not start\n");
        return 1;
    }
    Window desktop_window = 0;
    for (int i = 0; i < 200 && !desktop_window; ++i) {
        desktop_window = FindWindow(display, "PM desktop");
        if (!desktop_window)
            ::usleep(50000);
    }
    if (!desktop_window) {
        std::fprintf(stderr, "x_key_to_start_bench: no desktop window on the display\n");
        return 1;
    }
    const KeyCode f5 = XKeysymToKeycode(display, XK_F5), f6 = XKeysymToKeycode(display, XK_F6);

    pm::bench::RandomPause pause(3000, 9000);
    long chars_before = 0; // the window procedure's count just before a press
    auto press = [&](Window target, KeyCode key, auto&& wait_for_it) {
        XSetInputFocus(display, target, RevertToParent, CurrentTime);
        XSync(display, False);
        pause(); // the focus change settles on both sides, and the press comes at a random moment
        chars_before = pm::bench::g_chars.load(std::memory_order_acquire);
        const long long t0 = NowNs();
        XTestFakeKeyEvent(display, key, True, 0);
        XFlush(display);
        const long long t1 = wait_for_it();
        XTestFakeKeyEvent(display, key, False, 0);
        XSync(display, False);
        return t1 < 0 ? -1.0 : (t1 - t0) / 1000.0;
    };
    auto from_fifo = [&] { return pm::bench::ReadStamp(fifo); };
    auto at_window_procedure = [&] {
        const long long give_up = NowNs() + 5000000000LL;
        while (pm::bench::g_chars.load(std::memory_order_acquire) == chars_before) {
            if (NowNs() > give_up)
                return -1LL;
            ::usleep(20); // not a spin: this thread must not compete with the road it measures
        }
        return pm::bench::g_last_char_ns.load();
    };

    Rows rows;
    auto keep = [&](std::vector<double>& row, double us) {
        if (us < 0)
            ++rows.lost;
        else
            row.push_back(us);
    };
    std::vector<int> order{0, 1, 2, 3};
    for (int i = 0; i < kPresses; ++i) {
        pause.Shuffle(order);
        for (int which : order) {
            switch (which) {
            case 0: keep(rows.ours_start, press(desktop_window, f5, from_fifo)); break;
            case 1: keep(rows.floor_start, press(floor_window, f5, from_fifo)); break;
            case 2: keep(rows.ours_road, press(desktop_window, f6, at_window_procedure)); break;
            case 3: keep(rows.floor_road, press(floor_window, f6, from_fifo)); break;
            }
        }
    }
    const auto ours = pm::bench::Report("F5 X -> pmdesk + hook -> start", rows.ours_start);
    const auto bare = pm::bench::Report("F5 X -> client posix_spawn (floor)", rows.floor_start);
    pm::bench::Report("F6 X -> pmdesk -> window procedure", rows.ours_road);
    pm::bench::Report("F6 X -> X client's read (floor)", rows.floor_road);
    pm::bench::ReportRatio("start against the floor", ours, bare);
    pm::bench::TableLatencyRow("X: XTest F5 through pmdesk --window and the hook to the started program", ours,
                               "an X client's posix_spawn on the KeyPress", bare, 1.25, 1.5);
    if (rows.lost)
        std::printf("presses that arrived nowhere within 5 s: %d\n", rows.lost);
    XCloseDisplay(display);
    return rows.lost ? 1 : 0;
}
