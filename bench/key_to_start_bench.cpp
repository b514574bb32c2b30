// Key-to-start latency on a headless desktop: from injecting F5 as pmctl does (the tool socket) to
// the first instruction of the program that velkrin's input hook starts (velkrin running with F5
// and the probe program), next to a bare posix_spawn of the same program. Also the road
// alone (a key to the window procedure), the press while the typing program holds the launch block
// too (the hook then opens the block without mapping it), and the platform's own start (DosExecPgm)
// without the desktop, from this thread and from a message-loop thread as the hook's start runs
// (timed from the call). The rows are interleaved in a random order per round, with random pauses,
// 200 each.
#include "desktop_fixture.h"
#include "latency_report.h"
#include "velkrin_process.h"
#include "win_bench_client.h"

#include "connection_to_desktop.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace pm::protocol;
using pm::bench::NowNs;

constexpr USHORT WM_START_PROBE = WM_USER + 9;
char g_args[512]; // the probe's argument block
std::atomic<long long> g_start_called_ns{0};

MRESULT EXPENTRY StarterProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_START_PROBE) {
        RESULTCODES results;
        g_start_called_ns = NowNs();
        DosExecPgm(nullptr, 0, EXEC_ASYNC, g_args, nullptr, &results, const_cast<PSZ>(PM_BENCH_START_PROBE));
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

} // namespace

int main()
{
    constexpr int kPresses = 200;
    pm::test::ScopedTempDir tmp;
    const std::string fifo_path = tmp.path() + "/probe";
    ::mkfifo(fifo_path.c_str(), 0600);
    const int fifo = ::open(fifo_path.c_str(), O_RDWR | O_CLOEXEC);
    ::setenv("PM_PROBE_FIFO", fifo_path.c_str(), 1);

    pm::test::Desktop desktop;
    // velkrin configured for F5 and the probe; the harness's window takes the focus after velkrin's.
    pm::bench::Velkrin velkrin(desktop, PM_BENCH_START_PROBE);
    if (!velkrin.ready())
        return 1;
    pm::bench::FocusedWindow window;
    std::string error;
    ToolConnection tool(desktop.socket_path(), error);
    ::usleep(50000);

    char* argv[] = {const_cast<char*>(PM_BENCH_START_PROBE), nullptr};
    char* const args = g_args;
    std::snprintf(args, sizeof g_args - 1, "%s", PM_BENCH_START_PROBE);
    args[std::strlen(args) + 1] = '\0';
    // A thread with a message loop and a window that starts the probe when told.
    pm::bench::WindowThread starter({"Starter", StarterProc, HWND_OBJECT});

    auto release = [&](std::uint16_t fs, std::uint8_t scan, std::uint16_t ch, std::uint16_t vk) {
        tool.Send(InjectKey{0, 0, static_cast<std::uint16_t>(fs | KC_KEYUP), 1, scan, ch, vk});
    };
    // Each returns microseconds, or -1 when nothing came.
    auto key_to_start = [&] {
        const long long t0 = NowNs();
        tool.Send(InjectKey{0, 0, KC_VIRTUALKEY | KC_SCANCODE, 1, 0x3F, 0, VK_F5});
        const long long t1 = pm::bench::ReadStamp(fifo);
        release(KC_VIRTUALKEY | KC_SCANCODE, 0x3F, 0, VK_F5);
        return t1 < 0 ? -1.0 : (t1 - t0) / 1000.0;
    };
    // Where the time goes: the same press while this process holds the launch block too, so that the
    // hook's opening of the block finds it mapped here (as when the harness made the block itself).
    auto key_to_start_block_held = [&] {
        SEL held = 0;
        DosGetShrSeg(const_cast<PSZ>("\\SHAREMEM\\VELKRIN"), &held);
        const double us = key_to_start();
        DosFreeSeg(held);
        return us;
    };
    auto bare_spawn = [&] {
        pid_t pid;
        const long long t0 = NowNs();
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
            return -1.0;
        const long long t1 = pm::bench::ReadStamp(fifo);
        ::waitpid(pid, nullptr, 0);
        return t1 < 0 ? -1.0 : (t1 - t0) / 1000.0;
    };
    auto key_to_window_procedure = [&] {
        const long before = pm::bench::g_chars.load(std::memory_order_acquire);
        const long long t0 = NowNs();
        tool.Send(InjectKey{0, 0, KC_CHAR | KC_SCANCODE, 1, 0x1E, 'a', 0});
        const long long give_up = t0 + 5000000000LL;
        while (pm::bench::g_chars.load(std::memory_order_acquire) == before) {
            if (NowNs() > give_up)
                return -1.0;
            ::usleep(20); // not a spin: this thread must not compete with the road it measures
        }
        const double us = (pm::bench::g_last_char_ns.load() - t0) / 1000.0;
        release(KC_CHAR | KC_SCANCODE, 0x1E, 'a', 0);
        return us;
    };
    auto exec_alone = [&] {
        RESULTCODES results;
        const long long t0 = NowNs();
        DosExecPgm(nullptr, 0, EXEC_ASYNC, args, nullptr, &results, const_cast<PSZ>(PM_BENCH_START_PROBE));
        const long long t1 = pm::bench::ReadStamp(fifo);
        return t1 < 0 ? -1.0 : (t1 - t0) / 1000.0;
    };

    auto exec_on_loop_thread = [&] {
        WinPostMsg(starter.hwnd(), WM_START_PROBE, nullptr, nullptr);
        const long long t1 = pm::bench::ReadStamp(fifo);
        return t1 < 0 ? -1.0 : (t1 - g_start_called_ns.load()) / 1000.0;
    };

    std::vector<pm::bench::InterleavedRow> rows{{"F5 through desktop + hook", key_to_start, {}},
                          {"bare posix_spawn (floor)", bare_spawn, {}},
                          {"F5, block held here too", key_to_start_block_held, {}},
                          {"key to window procedure", key_to_window_procedure, {}},
                          {"DosExecPgm alone", exec_alone, {}},
                          {"DosExecPgm on a message-loop thread", exec_on_loop_thread, {}}};
    pm::bench::RandomPause pause(2000, 6000);
    const int lost = pm::bench::RunInterleaved(rows, kPresses, pause);
    std::vector<pm::bench::Spread> spreads;
    for (auto& row : rows)
        spreads.push_back(pm::bench::Report(row.name, row.us));
    pm::bench::ReportRatio("start against the floor", spreads[0], spreads[1]);
    pm::bench::TableLatencyRow("headless: F5 injected to the started program's first instruction", spreads[0],
                               "bare posix_spawn", spreads[1], 1.2, 0);
    pm::bench::TableLatencyRow("headless: the same while the typing program holds the launch block", spreads[2],
                               "bare posix_spawn", spreads[1], 1.2, 0);
    if (lost)
        std::printf("presses or starts that reported nothing within 5 s: %d\n", lost);
    return lost ? 1 : 0;
}
