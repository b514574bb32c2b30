// Key-to-start latency: from injecting F5 to the first instruction of the program that the launcher's
// input hook starts (velkrinp, with a launch block for F5 and the probe program), next to a bare posix_spawn of the same program in the same run. Median and p99 over
// 200 presses each, interleaved so that both see the same machine.
#include "desktop_fixture.h"
#include "launchblock.h"
#include "win_bench_client.h"

#include "connection_to_desktop.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <vector>

extern char** environ;

namespace {

using namespace pm::protocol;

long long NowNs()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

long long ReadStamp(int fifo)
{
    long long ns = 0;
    return ::read(fifo, &ns, sizeof ns) == sizeof ns ? ns : -1;
}

void Report(const char* what, std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    const double median = us[us.size() / 2];
    const double p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    std::printf("%-28s median %8.1f us   p99 %8.1f us   (%zu runs)\n", what, median, p99, us.size());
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
    SEL block = 0;
    if (BUILDLAUNCHBLOCK(const_cast<PSZ>("F5"), const_cast<PSZ>(PM_BENCH_START_PROBE), nullptr, &block) != 0) {
        std::fprintf(stderr, "key_to_start_bench: the launch block cannot be created\n");
        return 1;
    }
    pm::bench::FocusedWindow window;
    if (!window.SetHook("VELKRINP", "GENERICHOOKPROC")) {
        std::fprintf(stderr, "key_to_start_bench: the hook cannot be set\n");
        return 1;
    }
    std::string error;
    ConnectionToDesktop tool(desktop.socket_path(), PeerKind::Tool, error);
    ::usleep(50000);

    std::vector<double> key, spawn, exec, delivery;
    char* argv[] = {const_cast<char*>(PM_BENCH_START_PROBE), nullptr};
    for (int i = 0; i < kPresses; ++i) {
        long long t0 = NowNs();
        tool.Send(InjectKey{0, 0, KC_VIRTUALKEY | KC_SCANCODE, 1, 0x3F, 0, VK_F5});
        long long t1 = ReadStamp(fifo);
        tool.Send(InjectKey{0, 0, KC_VIRTUALKEY | KC_SCANCODE | KC_KEYUP, 1, 0x3F, 0, VK_F5});
        key.push_back((t1 - t0) / 1000.0);

        pid_t pid;
        t0 = NowNs();
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
            return 1;
        t1 = ReadStamp(fifo);
        spawn.push_back((t1 - t0) / 1000.0);
        ::waitpid(pid, nullptr, 0);
        ::usleep(2000);

        // The road alone: a key that starts nothing, to the window procedure.
        const long before = pm::bench::g_chars.load();
        t0 = NowNs();
        tool.Send(InjectKey{0, 0, KC_CHAR | KC_SCANCODE, 1, 0x1E, 'a', 0});
        while (pm::bench::g_chars.load(std::memory_order_acquire) == before)
            ::usleep(20); // not a spin: this thread must not compete with the road it measures
        delivery.push_back((pm::bench::g_last_char_ns.load() - t0) / 1000.0);
        ::usleep(2000);

        // The platform's own start, as the hook calls it, without the desktop in the way.
        char args[512];
        std::snprintf(args, sizeof args - 1, "%s", PM_BENCH_START_PROBE);
        args[std::strlen(args) + 1] = '\0';
        RESULTCODES results;
        t0 = NowNs();
        DosExecPgm(nullptr, 0, EXEC_ASYNC, args, nullptr, &results, const_cast<PSZ>(PM_BENCH_START_PROBE));
        t1 = ReadStamp(fifo);
        exec.push_back((t1 - t0) / 1000.0);
        ::usleep(2000);
    }
    Report("F5 through desktop + hook", key);
    Report("bare posix_spawn", spawn);
    Report("DosExecPgm alone", exec);
    Report("key to window procedure", delivery);
    std::sort(key.begin(), key.end());
    std::sort(spawn.begin(), spawn.end());
    std::printf("median ratio %.2f\n", key[key.size() / 2] / spawn[spawn.size() / 2]);
    window.ReleaseHook();
    DosFreeSeg(block);
    return 0;
}
