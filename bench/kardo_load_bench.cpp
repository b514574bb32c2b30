// kardo's load on a headless desktop, along the user's road: from File > Open... (chosen by a tool
// connection as pmctl does) to the question "Finished.  Load another file?" on the screen, for data
// files of 1 MiB and 4 MiB (lines of 62 characters and CR LF). Each load is a fresh kardo in a
// folder of its own; the edit field is checked afterwards to hold the whole file.
//
// Beside it, in the same run and interleaved with it in a random order each round with random
// pauses: the cross-thread WinSendMsg round trip (the floor of one synchronous insert per byte),
// from a sender of the normal class and from one in the idle class, as kardo's reader is; each round
// trip timed on its own.
//
// Two phases: the machine as it is, then with one busy thread of the normal class per core beside
// it (the 1 MiB file only). For every load, where the reader and the main thread spent their time: on a CPU, and runnable
// but waiting for one (the kernel's schedstat).
//
//   kardo_load_bench [IDLE_ROUNDS [BUSY_ROUNDS]]     default 7 and 2; 0 leaves a phase out
//
// Targets on the quiet machine: at least 250 KiB/s, linear in the size (4 MiB within 4.4 times
// 1 MiB), and a cost per byte within 1.5 times the round trip.
#include "desktop_fixture.h"
#include "latency_report.h"

#include "connection_to_desktop.h"

#include <pm/kernel.h>
#include <pm/win.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pm::protocol;
using pm::bench::NowNs;

constexpr long long kLoadLimitNs = 900LL * 1000000000LL; // a load that takes longer is reported lost

// The tool's end: one request at a time, answered under its number.
class Tool {
public:
    explicit Tool(const std::string& socket) : connection_(socket, PeerKind::Tool, error_) {}
    bool is_open() const { return connection_.is_open(); }
    const std::string& error() const { return error_; }

    template <class Answer, class Request> std::optional<Answer> Ask(Request request, int timeout_ms = 60000)
    {
        request.req = ++req_;
        if (!connection_.Send(request))
            return std::nullopt;
        for (;;) {
            auto r = connection_.Receive(timeout_ms);
            if (!r)
                return std::nullopt;
            if (const auto* answer = std::get_if<Answer>(&r->message); answer && answer->req == request.req)
                return *answer;
        }
    }

    // The handle of the visible top-level window with this title, or 0.
    std::uint32_t Find(const std::string& title)
    {
        const auto list = Ask<WindowList>(ListWindows{});
        if (list)
            for (const auto& w : list->windows)
                if (w.title == title && w.visible)
                    return w.hwnd;
        return 0;
    }
    // Asks every interval_us until the window is there; its handle, or 0 after the limit.
    std::uint32_t Await(const std::string& title, long long limit_ns, int interval_us)
    {
        const long long give_up = NowNs() + limit_ns;
        while (NowNs() < give_up) {
            if (const auto hwnd = Find(title))
                return hwnd;
            ::usleep(interval_us);
        }
        return 0;
    }

private:
    std::string error_;
    ConnectionToDesktop connection_;
    std::uint32_t req_ = 0;
};

// A data file "kardo" in a folder of its own: lines of 62 characters, each ended by CR LF.
struct DataFile {
    explicit DataFile(std::size_t bytes) : size(bytes)
    {
        std::string data(bytes, 'x');
        for (std::size_t i = 0; i < bytes; ++i)
            data[i] = i % 64 == 62 ? '\r' : i % 64 == 63 ? '\n' : static_cast<char>('a' + (i / 64 + i) % 26);
        std::ofstream(folder.path() + "/kardo", std::ios::binary) << data;
        for (char c : data)
            shown += c != '\n';
    }
    pm::test::ScopedTempDir folder;
    std::size_t size;
    std::size_t shown = 0; // the characters the edit field holds afterwards
};

// A thread's time on a CPU and runnable but waiting for one, in milliseconds.
struct Sched {
    double run_ms = 0, wait_ms = 0;
};
struct Threads {
    Sched main, reader;
};

// The program's threads by their class: the reader is the one in the idle class.
Threads ReadThreads(pid_t pid)
{
    Threads t;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        int policy = -1;
        for (int n = 3; fields >> field; ++n)
            if (n == 41)
                policy = std::atoi(field.c_str());
        std::ifstream schedstat(task.path() / "schedstat");
        double run_ns = 0, wait_ns = 0;
        schedstat >> run_ns >> wait_ns;
        const Sched s{run_ns / 1e6, wait_ns / 1e6};
        if (policy == SCHED_IDLE)
            t.reader = s;
        else if (task.path().filename() == std::to_string(pid))
            t.main = s;
    }
    return t;
}

// Whether the program's reader is in the idle class yet: it drops to it right after it has
// published its queue, before which an Open reaches nobody.
bool ReaderReady(pid_t pid)
{
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        if (::sched_getscheduler(std::stoi(task.path().filename())) == SCHED_IDLE)
            return true;
    }
    return false;
}

struct Load {
    double ms = -1; // -1: lost
    Threads threads;
};

// One load by a fresh kardo: the time from the menu choice to the question.
Load OneLoad(pm::test::Desktop& desktop, Tool& tool, const DataFile& file)
{
    Load load;
    pm::test::TestProcess kardo({"/bin/sh", "-c", "cd '" + file.folder.path() + "' && exec " PM_BENCH_KARDO});
    const std::uint32_t frame = tool.Await("kardo", 20000000000LL, 1000);
    const long long give_up = NowNs() + 20000000000LL;
    while (frame && !ReaderReady(kardo.pid()) && NowNs() < give_up)
        ::usleep(1000);
    if (!frame || !ReaderReady(kardo.pid())) {
        std::fprintf(stderr, "kardo's window or its reader did not come\n");
        return load;
    }
    const long long t0 = NowNs();
    const auto chosen = tool.Ask<Done>(ChooseMenu{0, frame, {ItemText{"File"}, ItemText{"Open..."}}});
    // A look every millisecond while the load runs costs the desktop little.
    const bool asked = chosen && chosen->status == kOk && tool.Await("Sample App", kLoadLimitNs, 1000) != 0;
    const long long t1 = NowNs();
    load.threads = ReadThreads(kardo.pid());
    const auto text = tool.Ask<Text>(QueryText{0, frame, 100, 1});
    if (!asked)
        std::fprintf(stderr, "no question within %lld s\n", kLoadLimitNs / 1000000000LL);
    else if (!text || text->status != kOk || text->text.size() != file.shown)
        std::fprintf(stderr, "the edit field holds %s%zu characters, not %zu\n",
                     !text ? "no answer; " : text->status != kOk ? ("status " + std::to_string(text->status) + "; ").c_str() : "", text ? text->text.size() : 0,
                     file.shown);
    else
        load.ms = (t1 - t0) / 1e6;
    desktop.Pmctl({"close", "kardo"});
    kardo.Wait(30000);
    desktop.Pmctl({"wait", "kardo", "--gone", "--timeout", "10"});
    return load;
}

MRESULT EXPENTRY EchoProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_USER)
        return MRFROMSHORT(1);
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// count round trips to echo from a new thread of the normal or the idle class, each timed, in us.
// The echo window's thread, this one, serves them in its message loop as kardo's main thread does.
std::vector<double> RoundTrips(HAB hab, HWND echo, std::size_t count, bool idle_class)
{
    constexpr USHORT kDone = WM_USER + 9;
    std::vector<double> us;
    us.reserve(count);
    std::thread sender([&] {
        HAB own = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(own, 0);
        if (idle_class)
            DosSetPrty(PRTYS_THREAD, PRTYC_IDLETIME, 0, 0);
        char text[2] = {'a', 0};
        for (std::size_t i = 0; i < count; ++i) {
            const long long t0 = NowNs();
            WinSendMsg(echo, WM_USER, text, nullptr);
            us.push_back((NowNs() - t0) / 1000.0);
        }
        WinPostMsg(echo, kDone, nullptr, nullptr);
        WinDestroyMsgQueue(hmq);
        WinTerminate(own);
    });
    QMSG q;
    while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0) && q.msg != kDone)
        WinDispatchMsg(hab, &q);
    sender.join();
    return us;
}

// One busy thread of the normal class per core, for as long as it lives.
class BusyThreads {
public:
    BusyThreads()
    {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    ~BusyThreads()
    {
        stop_ = true;
        for (auto& t : threads_)
            t.join();
    }
    std::size_t count() const { return threads_.size(); }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

double LoadAverage()
{
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

// The rows of bench/run_all.py's table; the targets hold for the quiet machine only.
void Table(const std::string& phase, const std::vector<const DataFile*>& files,
           const std::vector<pm::bench::Spread>& ms, pm::bench::Spread floor, bool quiet)
{
    using pm::bench::Format;
    for (std::size_t f = 0; f < files.size(); ++f) {
        if (ms[f].median <= 0)
            continue;
        const double kib_s = static_cast<double>(files[f]->size) / 1024.0 / (ms[f].median / 1000.0);
        const double per_byte = 1000.0 * ms[f].median / static_cast<double>(files[f]->size);
        const std::string what = "kardo: " + std::to_string(files[f]->size >> 20) + " MiB, Open to the question, " + phase;
        pm::bench::TableRow(what, Format("%.0f KiB/s", kib_s) + " (" + Format("%.0f ms", ms[f].median) + ")",
                            quiet ? ">= 250 KiB/s" : "", "", quiet ? std::optional<bool>(kib_s >= 250) : std::nullopt);
        pm::bench::TableRow(what + ", per byte", Format("%.2f us", per_byte), quiet ? "<= 1.5x the round trip" : "",
                            "WinSendMsg round trip " + Format("%.2f us", floor.median),
                            quiet ? std::optional<bool>(per_byte <= 1.5 * floor.median) : std::nullopt);
    }
    if (files.size() == 2 && ms[0].median > 0 && ms[1].median > 0) {
        const double ratio = ms[1].median / ms[0].median;
        pm::bench::TableRow("kardo: 4 MiB against 1 MiB, " + phase, Format("%.2fx", ratio),
                            quiet ? "<= 4.4x (linear)" : "", "", quiet ? std::optional<bool>(ratio <= 4.4) : std::nullopt);
    }
}

void Phase(const char* name, int rounds, pm::test::Desktop& desktop, Tool& tool, HAB hab, HWND echo,
           const std::vector<const DataFile*>& files, bool quiet)
{
    if (rounds <= 0)
        return;
    std::printf("\n%s: %d rounds, load average %.1f at the start\n", name, rounds, LoadAverage());
    constexpr std::size_t kTrips = 20000;
    std::vector<std::vector<Load>> loads(files.size());
    std::vector<double> trips, idle_trips;
    int lost = 0;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < files.size() + 2; ++i)
        order.push_back(i);
    pm::bench::RandomPause pause(2000, 50000);
    for (int round = 0; round < rounds; ++round) {
        pause.Shuffle(order);
        for (std::size_t which : order) {
            pause();
            if (which < files.size()) {
                const Load load = OneLoad(desktop, tool, *files[which]);
                if (load.ms < 0)
                    ++lost;
                else
                    loads[which].push_back(load);
            } else {
                auto us = RoundTrips(hab, echo, kTrips, which == files.size() + 1);
                auto& into = which == files.size() ? trips : idle_trips;
                into.insert(into.end(), us.begin(), us.end());
            }
        }
    }
    std::printf("load average %.1f at the end\n", LoadAverage());
    const auto floor = pm::bench::Report("WinSendMsg round trip", trips);
    const auto idle_floor = pm::bench::Report("the same from an idle-class sender", idle_trips);
    std::vector<pm::bench::Spread> ms(files.size());
    for (std::size_t f = 0; f < files.size(); ++f) {
        const DataFile& file = *files[f];
        std::vector<double> times, per_byte;
        Sched main, reader;
        for (const Load& l : loads[f]) {
            times.push_back(l.ms);
            per_byte.push_back(1000.0 * l.ms / static_cast<double>(file.size));
            const double n = static_cast<double>(loads[f].size());
            main.run_ms += l.threads.main.run_ms / n;
            main.wait_ms += l.threads.main.wait_ms / n;
            reader.run_ms += l.threads.reader.run_ms / n;
            reader.wait_ms += l.threads.reader.wait_ms / n;
        }
        if (times.empty())
            continue;
        ms[f] = pm::bench::SpreadOf(times);
        const auto pb = pm::bench::SpreadOf(per_byte);
        const double kib = static_cast<double>(file.size) / 1024.0;
        std::printf("%4zu MiB: Open to the question  median %9.1f ms  p99 %9.1f ms   %7.0f KiB/s (at p99 %7.0f;"
                    " target 250)   (%zu loads)\n",
                    file.size >> 20, ms[f].median, ms[f].p99, kib / (ms[f].median / 1000.0),
                    kib / (ms[f].p99 / 1000.0), times.size());
        std::printf("          per byte  median %6.2f us  p99 %6.2f us   %.2fx the round trip (p99 %.2fx;"
                    " target 1.5x), %.2fx the idle-class round trip\n",
                    pb.median, pb.p99, pb.median / floor.median, pb.p99 / floor.p99, pb.median / idle_floor.median);
        std::printf("          mean per load: main thread on a CPU %.0f ms, waiting for one %.0f ms;"
                    " reader on a CPU %.0f ms, waiting for one %.0f ms\n",
                    main.run_ms, main.wait_ms, reader.run_ms, reader.wait_ms);
    }
    if (files.size() == 2 && ms[0].median > 0 && ms[1].median > 0)
        std::printf("4 MiB / 1 MiB (medians) %.2fx (linear: at most 4.4x)\n", ms[1].median / ms[0].median);
    Table(quiet ? "machine as it is" : "busy thread per core", files, ms, floor, quiet);
    if (lost)
        std::printf("loads lost (no question within the limit, or an incomplete text): %d\n", lost);
}

} // namespace

int main(int argc, char* argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int idle_rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const int busy_rounds = argc > 2 ? std::atoi(argv[2]) : 2;
    pm::test::Desktop desktop;
    Tool tool(desktop.socket_path());
    if (!tool.is_open()) {
        std::fprintf(stderr, "kardo_load_bench: no tool connection: %s\n", tool.error().c_str());
        return 1;
    }
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, const_cast<PSZ>("Echo"), EchoProc, 0, 0);
    const HWND echo = WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("Echo"), const_cast<PSZ>("Echo"), 0, 0, 0, 10,
                                      10, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
    const DataFile one(1 << 20), four(4 << 20);
    std::printf("kardo: File > Open... to the question, a fresh kardo per load; %u CPUs\n",
                std::thread::hardware_concurrency());
    Phase("The machine as it is", idle_rounds, desktop, tool, hab, echo, {&one, &four}, true);
    {
        BusyThreads busy;
        char name[96];
        std::snprintf(name, sizeof name, "With %zu busy threads of the normal class", busy.count());
        // The 1 MiB file alone: beside a busy thread per core a 4 MiB load takes a quarter of an hour.
        Phase(name, busy_rounds, desktop, tool, hab, echo, {&one}, false);
    }
    WinDestroyWindow(echo);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
