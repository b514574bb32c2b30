// Key-to-start latency on the visible desktops: XTest presses F5 on a private Xvfb with openbox,
// pmdesk has the X focus and forwards the key to a program, where the input hook that velkrin
// installed (velkrin running with F5 and the probe program) starts the probe; the time runs to its
// first instruction. Two desktops on the one display: pmdesk --window (its window with the X
// focus, the harness's window or kardo the PM focus) and pmdesk --seamless (kardo's own X window
// with the X focus), each with its own velkrin. Beside them, the floor of any launcher fed by X
// events: a plain X client that posix_spawns the same probe on the same KeyPress. F6 shows the road
// alone: to the window procedure, and to the X client's read of the event. The six rows are
// interleaved in a random order per round, with random pauses, 200 presses each.
#include "desktop_fixture.h"
#include "latency_report.h"
#include "velkrin_process.h"
#include "win_bench_client.h"
#include "x_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

using pm::bench::NowNs;

enum Row { kOursStart, kFloorStart, kOursRoad, kFloorRoad, kKardoWindowStart, kKardoSeamlessStart, kRows };

} // namespace

int main()
{
    constexpr int kPresses = 200;
    pm::test::XSession session(pm::test::WindowManager::kOpenbox, "1024x768x24");
    if (!session.ok()) {
        std::fprintf(stderr, "x_key_to_start_bench: Xvfb with openbox did not start\n");
        return 1;
    }

    pm::test::ScopedTempDir tmp;
    const std::string fifo_path = tmp.path() + "/probe";
    ::mkfifo(fifo_path.c_str(), 0600);
    const int fifo = ::open(fifo_path.c_str(), O_RDWR | O_CLOEXEC);
    ::setenv("PM_PROBE_FIFO", fifo_path.c_str(), 1);

    // The road through the desktops' windows alone: with the session's keys heard, each velkrin
    // would also start the probe for the F5 pressed in another X window (x_session_key_bench
    // measures that road).
    // First the one-window desktop and what runs on it: each program speaks to the desktop made
    // last before it started.
    pm::test::Desktop desktop({"--window", "--host-keys", "off"});
    // velkrin configured for F5 and the probe; the harness's window takes the focus after velkrin's.
    pm::bench::Velkrin velkrin(desktop, PM_BENCH_START_PROBE);
    if (!velkrin.ready())
        return 1;
    pm::bench::FocusedWindow window;
    pm::test::TestProcess kardo({"/bin/sh", "-c", "cd '" + tmp.path() + "' && exec " PM_BENCH_KARDO});
    // Then the seamless desktop, with its own velkrin and kardo.
    pm::test::Desktop seamless({"--seamless", "--host-keys", "off"});
    pm::bench::Velkrin seamless_velkrin(seamless, PM_BENCH_START_PROBE);
    pm::test::TestProcess seamless_kardo({"/bin/sh", "-c", "cd '" + tmp.path() + "' && exec " PM_BENCH_KARDO});
    if (!seamless_velkrin.ready() || desktop.Pmctl({"wait", "kardo", "--timeout", "20"}).status != 0 ||
        seamless.Pmctl({"wait", "kardo", "--timeout", "20"}).status != 0) {
        std::fprintf(stderr, "x_key_to_start_bench: velkrin or kardo did not come up on the seamless desktop\n");
        return 1;
    }
    pm::test::TestProcess floor({PM_BENCH_X_FLOOR, PM_BENCH_START_PROBE});
    const Window floor_window = std::strtoul(floor.ReadLine(10000).c_str(), nullptr, 10);

    Display* display = XOpenDisplay(nullptr);
    int event_base, error_base, major, minor;
    if (!display || !floor_window || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        std::fprintf(stderr, "x_key_to_start_bench: no XTest, or the floor client did not start\n");
        return 1;
    }
    // The one-window desktop's window and kardo's window of the seamless desktop, as the window
    // manager lists them.
    const auto desktop_managed = pm::test::AwaitManaged("PM desktop"), kardo_managed = pm::test::AwaitManaged("kardo");
    if (!desktop_managed || !kardo_managed || kardo_managed->pid != seamless_kardo.pid()) {
        std::fprintf(stderr, "x_key_to_start_bench: no desktop window, or no window of kardo's, on the display\n");
        return 1;
    }
    const Window desktop_window = desktop_managed->id, kardo_window = kardo_managed->id;
    const KeyCode f5 = XKeysymToKeycode(display, XK_F5), f6 = XKeysymToKeycode(display, XK_F6);

    // The PM focus on the one-window desktop: the harness's window or kardo (kardo, started last,
    // has it first; the first press activates what it needs).
    std::string active;
    auto activate = [&](const std::string& title) {
        if (active == title)
            return true;
        active = title;
        return desktop.Pmctl({"activate", title}).status == 0 && desktop.BecomesActive(title);
    };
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

    std::vector<std::vector<double>> rows(kRows);
    int lost = 0;
    auto keep = [&](Row row, double us) {
        if (us < 0) {
            ++lost;
            std::fprintf(stderr, "x_key_to_start_bench: press %d of row %d arrived nowhere within 5 s\n",
                         static_cast<int>(rows[row].size()), static_cast<int>(row));
        } else
            rows[row].push_back(us);
    };
    std::vector<Row> order{kOursStart, kFloorStart, kOursRoad, kFloorRoad, kKardoWindowStart, kKardoSeamlessStart};
    for (int i = 0; i < kPresses; ++i) {
        pause.Shuffle(order);
        for (Row which : order) {
            if (!activate(which == kKardoWindowStart ? "kardo" : "Bench")) {
                std::fprintf(stderr, "x_key_to_start_bench: cannot activate a window of the one-window desktop\n");
                return 1;
            }
            switch (which) {
            case kOursStart: keep(which, press(desktop_window, f5, from_fifo)); break;
            case kFloorStart: keep(which, press(floor_window, f5, from_fifo)); break;
            case kOursRoad: keep(which, press(desktop_window, f6, at_window_procedure)); break;
            case kFloorRoad: keep(which, press(floor_window, f6, from_fifo)); break;
            case kKardoWindowStart: keep(which, press(desktop_window, f5, from_fifo)); break;
            case kKardoSeamlessStart: keep(which, press(kardo_window, f5, from_fifo)); break;
            case kRows: break;
            }
        }
    }
    const auto ours = pm::bench::Report("F5 X -> pmdesk + hook -> start", rows[kOursStart]);
    const auto bare = pm::bench::Report("F5 X -> client posix_spawn (floor)", rows[kFloorStart]);
    pm::bench::Report("F6 X -> pmdesk -> window procedure", rows[kOursRoad]);
    pm::bench::Report("F6 X -> X client's read (floor)", rows[kFloorRoad]);
    const auto in_window = pm::bench::Report("F5 X -> kardo, pmdesk --window", rows[kKardoWindowStart]);
    const auto in_seamless = pm::bench::Report("F5 X -> kardo's window, --seamless", rows[kKardoSeamlessStart]);
    pm::bench::ReportRatio("start against the floor", ours, bare);
    pm::bench::ReportRatio("seamless against one-window (kardo)", in_seamless, in_window);
    pm::bench::TableLatencyRow("X: XTest F5 through pmdesk --window and the hook to the started program", ours,
                               "an X client's posix_spawn on the KeyPress", bare, 1.25, 1.5);
    pm::bench::TableLatencyRow("X: XTest F5 into kardo's window of pmdesk --seamless, through velkrin's hook to the "
                               "started program",
                               in_seamless, "the same into kardo on pmdesk --window", in_window, 1.1, 0);
    pm::bench::TableLatencyRow("X: the same, seamless, against the X floor", in_seamless,
                               "an X client's posix_spawn on the KeyPress", bare, 1.25, 1.5);
    if (lost)
        std::printf("presses that arrived nowhere within 5 s: %d\n", lost);
    XCloseDisplay(display);
    return lost ? 1 : 0;
}
