// Key-to-start latency for a key of another program of the session: XTest presses F5 on a private
// Xvfb while a plain X window has the focus; pmdesk --window observes the raw key and hands it to
// the input hook that velkrin set (velkrin running with F5 and the probe program), which starts the
// probe; the time runs to its first instruction. Beside it, in the same run and interleaved: the
// floor of any launcher fed by X events (an X client that posix_spawns the probe on its own
// KeyPress) and sxhkd with "~F5" (a grab on the root window, the key replayed to the focused
// program), which grabs only for its own presses (SIGUSR2 toggles its grabs). velkrin hears every
// F5 of the session, so it is stopped while the others start theirs, and each launcher's probe
// writes to a pipe of its own. 200 presses each.
#include "desktop_fixture.h"
#include "latency_report.h"
#include "velkrin_process.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

using pm::bench::NowNs;

// Whether a grab of key on the root window is held by someone: ours then fails.
bool KeyIsGrabbed(Display* display, KeyCode key)
{
    static bool failed;
    failed = false;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
        failed = e->error_code == BadAccess;
        return 0;
    });
    XGrabKey(display, key, 0, DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    if (!failed)
        XUngrabKey(display, key, 0, DefaultRootWindow(display));
    XSync(display, False);
    XSetErrorHandler(previous);
    return failed;
}

// Stops the process, or lets it go on; returns once it is stopped.
void Pause(pid_t pid, bool stop)
{
    ::kill(pid, stop ? SIGSTOP : SIGCONT);
    for (int i = 0; stop && i < 1000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_field, name, state;
        stat >> pid_field >> name >> state;
        if (state == "T" || state == "t")
            return;
        ::usleep(100);
    }
}

// A pipe that the probe of one launcher writes its start to.
int ProbeFifo(const std::string& path)
{
    ::mkfifo(path.c_str(), 0600);
    ::setenv("PM_PROBE_FIFO", path.c_str(), 1); // for the launcher started next, and its children
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
}

} // namespace

int main()
{
    constexpr int kPresses = 200;
    if (::access("/usr/bin/sxhkd", X_OK) != 0) {
        std::fprintf(stderr, "x_session_key_bench: no sxhkd on this machine\n");
        return 1;
    }
    pm::test::TestProcess xvfb({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
    const std::string number = xvfb.ReadLine(10000);
    if (number.empty()) {
        std::fprintf(stderr, "x_session_key_bench: Xvfb did not start\n");
        return 1;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);

    pm::test::ScopedTempDir tmp;
    pm::test::Desktop desktop({"--window"});
    const int ours_fifo = ProbeFifo(tmp.path() + "/velkrin");
    pm::bench::Velkrin velkrin(desktop, PM_BENCH_START_PROBE);
    if (!velkrin.ready())
        return 1;
    const int floor_fifo = ProbeFifo(tmp.path() + "/floor");
    pm::test::TestProcess floor({PM_BENCH_X_FLOOR, PM_BENCH_START_PROBE});
    const Window floor_window = std::strtoul(floor.ReadLine(10000).c_str(), nullptr, 10);

    Display* display = XOpenDisplay(nullptr);
    int event_base, error_base, major, minor;
    if (!display || !floor_window || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        std::fprintf(stderr, "x_session_key_bench: no XTest, or the floor client did not start\n");
        return 1;
    }
    // The plain X window of another program, which has the focus for velkrin's and sxhkd's presses.
    const Window plain = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
    XMapWindow(display, plain);
    XSync(display, False);
    const KeyCode f5 = XKeysymToKeycode(display, XK_F5);

    const std::string config = tmp.path() + "/sxhkdrc";
    std::ofstream(config) << "~F5\n    " PM_BENCH_START_PROBE "\n";
    ::setenv("SXHKD_SHELL", "/bin/sh", 1);
    const int sxhkd_fifo = ProbeFifo(tmp.path() + "/sxhkd");
    pm::test::TestProcess sxhkd({"/usr/bin/sxhkd", "-c", config});
    for (int i = 0; i < 200 && !KeyIsGrabbed(display, f5); ++i)
        ::usleep(10000);
    // Grabbing only for its own presses: the others' F5 reaches their windows untouched.
    // Looking grabs the key for an instant, which a grab of sxhkd's meanwhile would lose: it is
    // given time to take its grab before the look.
    auto sxhkd_grabs = [&](bool on) {
        sxhkd.Kill(SIGUSR2);
        for (int i = 0; i < 50; ++i) {
            ::usleep(on ? 20000 : 1000);
            if (KeyIsGrabbed(display, f5) == on)
                return true;
        }
        return false;
    };
    if (!KeyIsGrabbed(display, f5) || !sxhkd_grabs(false)) {
        std::fprintf(stderr, "x_session_key_bench: sxhkd did not grab F5, or would not let it go\n");
        return 1;
    }

    pm::bench::RandomPause pause(3000, 9000);
    auto press = [&](Window target, int fifo) {
        XSetInputFocus(display, target, RevertToParent, CurrentTime);
        XSync(display, False);
        pause(); // the focus change settles, and the press comes at a random moment
        const long long t0 = NowNs();
        XTestFakeKeyEvent(display, f5, True, 0);
        XFlush(display);
        const long long t1 = pm::bench::ReadStamp(fifo);
        XTestFakeKeyEvent(display, f5, False, 0);
        XSync(display, False);
        return t1 < 0 ? -1.0 : (t1 - t0) / 1000.0;
    };
    bool sxhkd_ok = true;
    // Another launcher's press, with velkrin stopped meanwhile; its own start of the probe, once
    // it goes on, is awaited and left out.
    auto without_velkrin = [&](auto&& run) {
        Pause(velkrin.pid(), true);
        const double us = run();
        Pause(velkrin.pid(), false);
        return pm::bench::ReadStamp(ours_fifo) < 0 ? -1.0 : us;
    };
    std::vector<pm::bench::InterleavedRow> rows = {
        {"F5 X -> pmdesk raw key -> hook -> start", [&] { return press(plain, ours_fifo); }, {}},
        {"F5 X -> client posix_spawn (floor)",
         [&] { return without_velkrin([&] { return press(floor_window, floor_fifo); }); },
         {}},
        {"F5 X -> sxhkd ~F5 -> start",
         [&] {
             return without_velkrin([&] {
                 if (!sxhkd_grabs(true)) {
                     sxhkd_ok = false;
                     return -1.0;
                 }
                 const double us = press(plain, sxhkd_fifo);
                 sxhkd_ok = sxhkd_grabs(false) && sxhkd_ok;
                 return us;
             });
         },
         {}},
    };
    const int lost = pm::bench::RunInterleaved(rows, kPresses, pause);
    const auto ours = pm::bench::Report(rows[0].name, rows[0].us);
    const auto bare = pm::bench::Report(rows[1].name, rows[1].us);
    const auto sx = pm::bench::Report(rows[2].name, rows[2].us);
    pm::bench::ReportRatio("start against the floor", ours, bare);
    pm::bench::ReportRatio("start against sxhkd", ours, sx);
    pm::bench::TableLatencyRow("X: XTest F5 into another program's window, through pmdesk's raw keys and velkrin's "
                               "hook to the started program",
                               ours, "an X client's posix_spawn on its KeyPress", bare, 1.2, 0);
    pm::bench::TableLatencyRow("X: the same against sxhkd ~F5 in the same run", ours, "sxhkd ~F5", sx, 0.6, 0);
    if (lost)
        std::printf("presses that started nothing within 5 s: %d\n", lost);
    XCloseDisplay(display);
    // Every probe that sxhkd started through its shell has gone by now; sxhkd ends with its object.
    return lost || !sxhkd_ok ? 1 : 0;
}
