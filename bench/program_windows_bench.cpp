// What a program's windows cost the desktop. First the removal of a program's top-level windows
// from the window stack, at 10,000 and 100,000 windows, cold in the caches, rounds interleaved:
// linear, the larger at most 12 times the smaller. Then one program that asks for 100,000 windows with 16 KiB titles on a
// headless desktop: the desktop's peak memory beside its idle floor, and `pmctl windows` while it
// asks and after it has gone, beside the same list on the idle desktop.
//
//   build/bench/program_windows_bench
#include "connection_to_desktop.h"
#include "desktop_fixture.h"
#include "latency_report.h"
#include "window_stack.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace {

using namespace pm::protocol;
using pm::bench::NowNs;

struct NoOne : pm::desktop::Outbox {
    void Post(std::uint32_t, const ToProgram&) override {}
    bool PostForTool(std::uint32_t, const ToProgram&) override { return true; }
    void PostToEveryProgram(const ToProgram&) override {}
    void Answer(std::uint32_t, const ToTool&) override {}
    bool IsProgram(std::uint32_t) const override { return true; }
};

// Microseconds that the stack takes to forget a program with n top-level windows (some of them
// owned by others of its own, beside another program's windows that stay).
double RemovalUs(std::uint32_t n)
{
    NoOne out;
    pm::desktop::WindowStack stack(out, 640, 480);
    for (std::uint32_t i = 1; i <= n; ++i) {
        pm::desktop::TopWindow w;
        w.hwnd = (1u << kSlotShift) | i;
        w.slot = 1;
        w.owner = i % 4 == 0 ? w.hwnd - 1 : 0;
        w.visible = true;
        w.class_name = "#1";
        w.title = "window " + std::to_string(i);
        stack.Add(std::move(w));
    }
    for (std::uint32_t i = 1; i <= 100; ++i) {
        pm::desktop::TopWindow w;
        w.hwnd = (2u << kSlotShift) | i;
        w.slot = 2;
        w.visible = true;
        stack.Add(std::move(w));
    }
    // The windows were just made, and 10,000 of them would still be in the processor's caches where
    // 100,000 are not: both are removed cold, as a program that goes after a while is.
    static std::vector<char> evict(64 << 20);
    for (std::size_t i = 0; i < evict.size(); i += 64)
        evict[i] = static_cast<char>(evict[i] + 1);
    const long long start = NowNs();
    stack.ForgetClient(1);
    return static_cast<double>(NowNs() - start) / 1000.0;
}

long RssKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

double ListUs(pm::test::Desktop& desktop)
{
    const long long start = NowNs();
    const auto out = desktop.Pmctl({"windows"});
    return out.status == 0 ? static_cast<double>(NowNs() - start) / 1000.0 : -1;
}

} // namespace

int main()
{
    using pm::bench::InterleavedRow;
    std::vector<InterleavedRow> removal{{"removal of 10,000 windows", [] { return RemovalUs(10000); }, {}},
                                        {"removal of 100,000 windows", [] { return RemovalUs(100000); }, {}}};
    pm::bench::RandomPause pause(100, 2000);
    pm::bench::RunInterleaved(removal, 30, pause);
    const auto small = pm::bench::Report(removal[0].name, removal[0].us);
    const auto large = pm::bench::Report(removal[1].name, removal[1].us);
    pm::bench::ReportRatio("100,000 beside 10,000", large, small);
    pm::bench::TableLatencyRow("window stack: removal of a program's 100,000 windows", large,
                               "10,000 windows", small, 12, 0);

    pm::test::Desktop desktop;
    std::vector<double> idle_list;
    for (int i = 0; i < 20; ++i)
        idle_list.push_back(ListUs(desktop));
    const long idle_kib = RssKiB(desktop.pid());

    std::atomic<long> peak_kib{idle_kib};
    std::atomic<bool> asking{true};
    std::vector<double> during_list;
    std::thread sampler([&] {
        while (asking) {
            peak_kib = std::max(peak_kib.load(), RssKiB(desktop.pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread lister([&] {
        while (asking)
            during_list.push_back(ListUs(desktop));
    });
    std::size_t asked = 0;
    {
        std::string error;
        ProgramConnection program(desktop.socket_path(), error);
        auto welcome = program.Receive(5000);
        const std::uint32_t slot = welcome ? std::get<Welcome>(welcome->message).slot : 0;
        const std::string title(16 * 1024, 't');
        for (std::uint32_t n = 1; n <= 100000 && program.Queue(TopCreate{(slot << kSlotShift) | n, 0, 0, 0, 0, 0, 1, 1,
                                                                           "#1", title});
             ++n)
            ++asked;
        program.Flush();
        while (!program.closed())
            program.Receive(1000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    asking = false;
    sampler.join();
    lister.join();
    const long after_kib = RssKiB(desktop.pid());
    std::vector<double> after_list;
    for (int i = 0; i < 20; ++i)
        after_list.push_back(ListUs(desktop));

    std::printf("program asked for %zu windows before it was dropped\n", asked);
    std::printf("desktop memory: idle %.1f MiB, peak %.1f MiB, after the program went %.1f MiB\n", idle_kib / 1024.0,
                peak_kib / 1024.0, after_kib / 1024.0);
    const auto idle = pm::bench::Report("pmctl windows, idle desktop", idle_list);
    const auto during = pm::bench::Report("pmctl windows, while it asks", during_list);
    const auto after = pm::bench::Report("pmctl windows, after it went", after_list);
    pm::bench::TableRow("desktop memory with 100,000 windows of 16 KiB titles asked (peak)",
                        pm::bench::Format("%.0f MiB", peak_kib / 1024.0), "< 500 MiB",
                        "idle " + pm::bench::Format("%.0f MiB", idle_kib / 1024.0) + ", after it went " +
                            pm::bench::Format("%.0f MiB", after_kib / 1024.0),
                        peak_kib < 500 * 1024);
    pm::bench::TableRow("pmctl windows while a program asks 100,000 windows (median / p99)",
                        pm::bench::Micros(during.median) + " / " + pm::bench::Micros(during.p99) + " us", "< 1 s",
                        "idle " + pm::bench::Micros(idle.median) + " / " + pm::bench::Micros(idle.p99) +
                            " us, after " + pm::bench::Micros(after.median) + " / " + pm::bench::Micros(after.p99) +
                            " us",
                        !during_list.empty() && during.p99 < 1e6 && after.p99 < 1e6);
    return 0;
}
