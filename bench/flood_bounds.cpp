// What the desktop holds under each flood of the hostile cases: peak resident memory, peak open
// descriptors and the shared memory those descriptors hold, sampled every millisecond, on a fresh
// headless desktop per flood, next to the same desktop idle (the floor). Also its CPU time over an
// idle second after the flood, with the flooding peers still connected where the desktop kept them.
//
//   build/bench/flood_bounds
#include "codec.h"
#include "connection_to_desktop.h"
#include "desktop_fixture.h"
#include "latency_report.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using namespace pm::protocol;
using pm::test::Desktop;
using pm::test::ReadUntil;
using pm::test::TestProcess;

struct Sample {
    long rss_kib = 0;
    int fds = 0;
    long long shared_bytes = 0; // sizes of the memory files among the descriptors
};

Sample Measure(pid_t pid)
{
    Sample s;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            s.rss_kib = std::stol(line.substr(6));
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        ++s.fds;
        std::error_code link_error;
        const auto target = std::filesystem::read_symlink(entry.path(), link_error).string();
        struct stat st {};
        if (target.rfind("/memfd:", 0) == 0 && ::stat(entry.path().c_str(), &st) == 0)
            s.shared_bytes += st.st_size;
    }
    return s;
}

double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12)
            ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The peers that a flood holds open, programs and tools.
struct Held {
    std::vector<std::unique_ptr<ProgramConnection>> programs;
    std::vector<std::unique_ptr<ToolConnection>> tools;

    ProgramConnection& Program(Desktop& desktop)
    {
        std::string error;
        programs.push_back(std::make_unique<ProgramConnection>(desktop.socket_path(), error));
        programs.back()->Receive(5000); // Welcome
        return *programs.back();
    }
    ToolConnection& Tool(Desktop& desktop)
    {
        std::string error;
        tools.push_back(std::make_unique<ToolConnection>(desktop.socket_path(), error));
        return *tools.back();
    }
    std::size_t size() const { return programs.size() + tools.size(); }
    std::size_t open() const
    {
        const auto count = [](const auto& peers) {
            return std::count_if(peers.begin(), peers.end(), [](const auto& peer) { return !peer->PeerGone(); });
        };
        return static_cast<std::size_t>(count(programs) + count(tools));
    }
};

// Queues requests until the desktop drops the peer or all are sent.
template <class Connection>
void Flood(Connection& peer, const std::function<ToDesktop(std::uint32_t)>& request, int count)
{
    for (int i = 1; i <= count; ++i)
        if (!peer.Queue(request(static_cast<std::uint32_t>(i))))
            return;
    peer.Flush();
}

struct Flooding {
    const char* name;
    std::function<void(Desktop&, Held& held)> run;
};

void Report(const char* name, const Sample& peak, double idle_cpu, std::size_t held_open, std::size_t held)
{
    std::printf("%-34s %10.1f %8d %12.1f %10.3f   %zu of %zu\n", name, peak.rss_kib / 1024.0, peak.fds,
                peak.shared_bytes / 1048576.0, idle_cpu, held_open, held);
}

} // namespace

int main()
{
    const Flooding floods[] = {
        {"idle (the floor)", [](Desktop&, auto&) {}},
        {"window lists, 10 packets unread",
         [](Desktop& desktop, auto& held) {
             Flood(held.Tool(desktop), [](std::uint32_t r) { return ListWindows{r}; }, 10 * 10000);
         }},
        {"9 tools, 1800 lists each unread",
         [](Desktop& desktop, auto& held) {
             // Each stays under its own limit; together they pass the total, and the largest goes.
             for (int t = 0; t < 9; ++t) {
                 Flood(held.Tool(desktop), [](std::uint32_t r) { return ListWindows{r}; }, 1800);
             }
         }},
        {"1000 screenshots unread",
         [](Desktop& desktop, auto& held) {
             Flood(held.Tool(desktop), [](std::uint32_t r) { return Screenshot{r}; }, 1000);
         }},
        {"1100 hooks from one program",
         [](Desktop& desktop, auto& held) {
             Flood(held.Program(desktop), [](std::uint32_t r) { return SetHook{r, "M", "E" + std::to_string(r)}; }, 1100);
         }},
        {"16 programs x 16 longest hooks",
         [](Desktop& desktop, auto& held) {
             for (int p = 0; p < 16; ++p) {
                 Flood(held.Program(desktop),
                       [p](std::uint32_t r) {
                           std::string entry = "E" + std::to_string(p * 100 + r);
                           entry.resize(kMaxHookEntry, 'E');
                           return SetHook{r, std::string(kMaxHookModule, 'M'), entry};
                       },
                       16);
             }
         }},
        {"1000 connections held",
         [](Desktop& desktop, auto& held) {
             for (int c = 0; c < 1000; ++c)
                 held.Tool(desktop);
         }},
        {"large lists (5 x 15000-byte titles)",
         [](Desktop& desktop, auto& held) {
             ProgramConnection& program = held.Program(desktop);
             const std::uint32_t slot = 2; // the crowd is slot 1, this peer the next
             for (std::uint32_t w = 1; w <= 5; ++w)
                 program.Send(TopCreate{(slot << kSlotShift) | w, 0, 0, 0, 0, 0, 1, 1, "C", std::string(15000, 't')});
             Flood(held.Tool(desktop), [](std::uint32_t r) { return ListWindows{r}; }, 1000);
         }},
    };
    std::printf("%-34s %10s %8s %12s %10s   %s\n", "flood", "peak MiB", "peak fds", "shared MiB", "idle CPU s",
                "flooders kept");
    Sample floor;
    for (const auto& flood : floods) {
        Desktop desktop;
        auto crowd = desktop.StartClient();
        crowd->WriteLine("hidden 700");
        ReadUntil(*crowd, "hidden");
        std::atomic<bool> sampling{true};
        Sample peak = Measure(desktop.pid());
        std::thread sampler([&] {
            while (sampling) {
                const Sample s = Measure(desktop.pid());
                peak.rss_kib = std::max(peak.rss_kib, s.rss_kib);
                peak.fds = std::max(peak.fds, s.fds);
                peak.shared_bytes = std::max(peak.shared_bytes, s.shared_bytes);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        Held held;
        flood.run(desktop, held);
        // The desktop works off what came: until a fifth of a second passes with next to no CPU.
        for (int settle = 0; settle < 150; ++settle) {
            const double start = CpuSeconds(desktop.pid());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (CpuSeconds(desktop.pid()) - start < 0.02)
                break;
        }
        sampling = false;
        sampler.join();
        const double before = CpuSeconds(desktop.pid());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double idle = CpuSeconds(desktop.pid()) - before;
        Report(flood.name, peak, idle, held.open(), held.size());
        if (&flood == &floods[0]) {
            floor = peak;
            continue;
        }
        // The desktop's bound: 512 MiB of backlog in all, and the one answer of at most 64 MiB
        // being queued when the largest backlog is dropped, beside what it holds idle; an idle
        // second after the flood under 0.3 s of CPU.
        using pm::bench::Format;
        const double mib = peak.rss_kib / 1024.0, shared = peak.shared_bytes / 1048576.0;
        pm::bench::TableRow("pmdesk under a flood: " + std::string(flood.name),
                            Format("%.0f MiB", mib) + ", " + std::to_string(peak.fds) + " fds, " +
                                Format("%.0f MiB shared", shared) + ", idle after " + Format("%.2f s CPU", idle),
                            "<= 512 + 64 MiB above idle, idle CPU < 0.3 s",
                            "idle desktop " + Format("%.0f MiB", floor.rss_kib / 1024.0) + ", " + std::to_string(floor.fds) +
                                " fds",
                            mib + shared - floor.rss_kib / 1024.0 <= 512 + 64 && idle < 0.3);
    }
    return 0;
}
