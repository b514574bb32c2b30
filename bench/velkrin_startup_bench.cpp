// velkrin's start-up on a headless desktop: from the exec of velkrin to its window on the desktop.
// Measured two ways: as `pmctl wait "Generic Hook"` sees it (pmctl looks every 20 ms, so the figure
// carries up to one of its pauses), and by a tool connection of this harness that asks the desktop
// for its windows every 0.5 ms until the window is there and visible. Beside them, the floor in the
// same run, measured the same two ways: the smallest PM program of the tests (pm_test_client making
// one top-level window); and pmctl wait alone for a window that already exists (the tool's own
// cost). The rows are interleaved in a random order per round, with random pauses, 50 rounds.
#include "desktop_fixture.h"
#include "latency_report.h"

#include "connection_to_desktop.h"

#include <signal.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace pm::protocol;
using pm::bench::NowNs;

// Asks the desktop for its windows until one with this title is visible; false after 10 s.
bool PollUntilVisible(ToolConnection& tool, std::uint32_t& req, const std::string& title)
{
    const long long give_up = NowNs() + 10000000000LL;
    while (NowNs() < give_up) {
        const std::uint32_t asked = ++req;
        if (!tool.Send(ListWindows{asked}))
            return false;
        for (;;) {
            auto r = tool.Receive(10000);
            if (!r)
                return false;
            const auto* list = std::get_if<WindowList>(&r->message);
            if (!list || list->req != asked)
                continue;
            for (const auto& w : list->windows)
                if (w.title == title && w.visible)
                    return true;
            break;
        }
        ::usleep(500);
    }
    return false;
}

} // namespace

int main()
{
    constexpr int kRounds = 50;
    pm::test::Desktop desktop;
    pm::test::TestProcess resident({PM_TEST_CLIENT});
    resident.WriteLine("window Resident 300 300 100 100 00ff00");
    std::string error;
    ToolConnection tool(desktop.socket_path(), error);
    std::uint32_t req = 0;
    if (desktop.Pmctl({"wait", "Resident", "--timeout", "10"}).status != 0 || !tool.is_open()) {
        std::fprintf(stderr, "velkrin_startup_bench: no resident window, or no tool connection: %s\n", error.c_str());
        return 1;
    }

    auto by_pmctl = [&](const std::string& title) {
        return desktop.Pmctl({"wait", title, "--timeout", "10"}).status == 0;
    };
    auto by_poll = [&](const std::string& title) { return PollUntilVisible(tool, req, title); };
    // Microseconds from the exec of a program to its window, or -1 when it did not appear.
    auto start = [&](const std::vector<std::string>& argv, const std::string& command, const std::string& title,
                     const std::function<bool(const std::string&)>& seen) {
        const long long t0 = NowNs();
        pm::test::TestProcess p(argv);
        if (!command.empty())
            p.WriteLine(command);
        const bool shown = seen(title);
        const long long t1 = NowNs();
        p.Kill(SIGTERM);
        p.Wait();
        desktop.Pmctl({"wait", title, "--gone", "--timeout", "10"});
        return shown ? (t1 - t0) / 1000.0 : -1.0;
    };
    const std::vector<std::string> velkrin{PM_BENCH_VELKRIN, "F5", "/bin/true"};
    const std::vector<std::string> smallest{PM_TEST_CLIENT};
    const std::string window = "window Floor 10 10 100 100 ff0000";

    std::vector<pm::bench::InterleavedRow> rows{
        {"velkrin, pmctl wait", [&] { return start(velkrin, "", "Generic Hook", by_pmctl); }, {}},
        {"smallest PM program, pmctl wait", [&] { return start(smallest, window, "Floor", by_pmctl); }, {}},
        {"velkrin, 0.5 ms poll", [&] { return start(velkrin, "", "Generic Hook", by_poll); }, {}},
        {"smallest PM program, 0.5 ms poll", [&] { return start(smallest, window, "Floor", by_poll); }, {}},
        {"pmctl wait alone",
         [&] {
             const long long t0 = NowNs();
             return by_pmctl("Resident") ? (NowNs() - t0) / 1000.0 : -1.0;
         },
         {}}};
    pm::bench::RandomPause pause(2000, 20000);
    const int lost = pm::bench::RunInterleaved(rows, kRounds, pause);
    std::vector<pm::bench::Spread> spreads;
    for (auto& row : rows)
        spreads.push_back(pm::bench::Report(row.name, row.us));
    pm::bench::ReportRatio("velkrin against the floor, pmctl", spreads[0], spreads[1]);
    pm::bench::ReportRatio("velkrin against the floor, poll", spreads[2], spreads[3]);
    pm::bench::TableLatencyRow("velkrin: exec to its window, as pmctl wait sees it", spreads[0],
                               "the smallest PM program", spreads[1], 0, 0);
    pm::bench::TableLatencyRow("velkrin: exec to its window, 0.5 ms poll", spreads[2], "the smallest PM program",
                               spreads[3], 0, 0);
    if (lost)
        std::printf("starts whose window did not appear within 10 s: %d\n", lost);
    return lost ? 1 : 0;
}
