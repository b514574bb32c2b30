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
// Phases:
// - the machine as it is, every thread where the scheduler puts it;
// - each load and its floor on the same two CPUs: per round a random pair, kardo's main thread on
//   the one and its reader on the other, and the round trips right before and after each load with
//   the echo on the first and the sender on the second. A hand-over costs what the two CPUs' cache
//   line transfer costs, which on this kind of virtual machine differs some fourfold between pairs
//   and follows the host's placement of the virtual CPUs over time; unplaced, a load and its floor
//   land on unrelated pairs. The desktop and this harness keep off the pair meanwhile;
// - both of kardo's threads on one CPU (the 1 MiB file), the floor's two as well;
// - one busy thread of the normal class per core beside it (the 1 MiB file only);
// - Linux text files, whose line feeds kardo drops: 8 MiB of lines ended by LF alone, one line for
//   the edit field, beside the same characters in lines ended by CR LF (at most 1.2 times) and beside
//   2 MiB of the same one-line kind (linear: at most 4.4 times);
// - a Linux log of 50 MB (lines of 80 bytes ended by LF), checked to go in whole, each load and as
//   many round trips as it sends on the same two CPUs: its time, the characters put in per second,
//   and its time over the round trips' (at most 1.1 times).
// For every load, where the reader and the main thread spent their time: on a CPU, and runnable
// but waiting for one (the kernel's schedstat).
//
//   kardo_load_bench [IDLE_ROUNDS [BUSY_ROUNDS [ONE_CPU_ROUNDS [LINUX_ROUNDS [LOG_ROUNDS]]]]]
//       default 7, 2, 2, 3 and 3; 0 leaves a phase out (IDLE_ROUNDS: the first two)
//
// Targets on the quiet machine: at least 250 KiB/s, linear in the size (4 MiB within 4.4 times
// 1 MiB), and a cost per byte within 1.5 times the round trip on the same CPUs.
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
    explicit Tool(const std::string& socket) : connection_(socket, error_) {}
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
    ToolConnection connection_;
    std::uint32_t req_ = 0;
};

// How a data file's lines end: CR LF after 62 characters (lines of 64 bytes), or after 78 or LF
// alone after 79 (lines of 80 bytes, the same count of characters for the edit field to take).
enum class Ends { crlf64, crlf80, lf80 };

// A data file "kardo" in a folder of its own.
struct DataFile {
    explicit DataFile(std::size_t bytes, Ends ends = Ends::crlf64) : size(bytes)
    {
        const std::size_t line = ends == Ends::crlf64 ? 64 : 80;
        std::string data(bytes, 'x');
        for (std::size_t i = 0; i < bytes; ++i) {
            const std::size_t at = i % line;
            const bool lf = at == line - 1, cr = ends != Ends::lf80 && at == line - 2;
            data[i] = lf ? '\n' : cr ? '\r' : static_cast<char>('a' + (i / line + i) % 26);
        }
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

// The CPUs this process may use.
std::vector<int> AllowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cpus.push_back(c);
    return cpus;
}

// Keeps a thread (0: the calling one) to these CPUs.
void Pin(pid_t tid, const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus)
        CPU_SET(c, &set);
    ::sched_setaffinity(tid, sizeof set, &set);
}

std::vector<pid_t> Tasks(pid_t pid)
{
    std::vector<pid_t> tids;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        tids.push_back(std::stoi(task.path().filename()));
    return tids;
}

// Where a placed load and its floor run: kardo's main thread and the echo on main_cpu, the reader
// and the sender on reader_cpu (the same CPU or not); everything else of the run on the others.
struct Placement {
    int main_cpu = -1, reader_cpu = -1;
    std::vector<int> others, all;
};

Placement Place(pm::bench::RandomPause& random, const std::vector<int>& all, bool one_cpu)
{
    std::vector<int> order = all;
    random.Shuffle(order);
    Placement p;
    p.main_cpu = order[0];
    p.reader_cpu = one_cpu || order.size() < 2 ? order[0] : order[1];
    for (int c : all)
        if (c != p.main_cpu && c != p.reader_cpu)
            p.others.push_back(c);
    if (p.others.empty())
        p.others = all;
    p.all = all;
    return p;
}

struct Load {
    double ms = -1; // -1: lost
    Threads threads;
};

// One load by a fresh kardo: the time from the menu choice to the question.
Load OneLoad(pm::test::Desktop& desktop, Tool& tool, const DataFile& file, const Placement* placement)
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
    if (placement) {
        for (pid_t tid : Tasks(desktop.pid()))
            Pin(tid, placement->others);
        Pin(0, placement->others);
        for (pid_t tid : Tasks(kardo.pid()))
            Pin(tid, tid == kardo.pid()                       ? std::vector<int>{placement->main_cpu}
                     : ::sched_getscheduler(tid) == SCHED_IDLE ? std::vector<int>{placement->reader_cpu}
                                                               : placement->others);
    }
    const long long t0 = NowNs();
    const auto chosen = tool.Ask<Done>(ChooseMenu{0, frame, {ItemText{"File"}, ItemText{"Open..."}}});
    // A look every millisecond while the load runs costs the desktop little.
    const bool asked = chosen && chosen->status == kOk && tool.Await("Sample App", kLoadLimitNs, 1000) != 0;
    const long long t1 = NowNs();
    load.threads = ReadThreads(kardo.pid());
    if (placement) {
        for (pid_t tid : Tasks(desktop.pid()))
            Pin(tid, placement->all);
        Pin(0, placement->all);
    }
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
// Placed, the two threads run where kardo's would.
std::vector<double> RoundTrips(HAB hab, HWND echo, std::size_t count, bool idle_class, const Placement* placement = nullptr)
{
    constexpr USHORT kDone = WM_USER + 9;
    std::vector<double> us;
    us.reserve(count);
    if (placement)
        Pin(0, {placement->main_cpu});
    std::thread sender([&] {
        if (placement)
            Pin(0, {placement->reader_cpu});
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
    if (placement)
        Pin(0, placement->all);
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

enum class Mode {
    kFree,   // the machine as it is
    kPair,   // each round on a random pair of CPUs, the floor beside every load on the same pair
    kOneCpu, // the same on one CPU
    kBusy,   // a busy thread per core
};

struct FileResult {
    std::vector<double> ms, per_byte, ratio, idle_ratio; // ratio: per byte over its placed floor
    std::vector<double> trips, idle_trips;               // the placed floors of its loads
    Sched main, reader;
};

void Summary(const char* phase, Mode mode, const std::vector<const DataFile*>& files,
             std::vector<FileResult>& results, const std::vector<double>& trips, const std::vector<double>& idle_trips,
             const std::vector<double>& size_ratios)
{
    using pm::bench::Format;
    using pm::bench::SpreadOf;
    const bool placed = mode == Mode::kPair || mode == Mode::kOneCpu;
    pm::bench::Spread floor, idle_floor;
    if (!placed) {
        floor = pm::bench::Report("WinSendMsg round trip", trips);
        idle_floor = pm::bench::Report("the same from an idle-class sender", idle_trips);
    }
    std::vector<double> medians(files.size(), 0);
    for (std::size_t f = 0; f < files.size(); ++f) {
        FileResult& r = results[f];
        if (r.ms.empty())
            continue;
        const auto ms = SpreadOf(r.ms), pb = SpreadOf(r.per_byte);
        medians[f] = ms.median;
        const double kib = static_cast<double>(files[f]->size) / 1024.0, kib_s = kib / (ms.median / 1000.0);
        const std::string what = "kardo: " + std::to_string(files[f]->size >> 20) + " MiB, Open to the question, " + phase;
        std::printf("%4zu MiB: Open to the question  median %9.1f ms  p99 %9.1f ms   %7.0f KiB/s (at p99 %7.0f;"
                    " target 250)   (%zu loads)\n",
                    files[f]->size >> 20, ms.median, ms.p99, kib_s, kib / (ms.p99 / 1000.0), r.ms.size());
        if (placed) {
            const auto fl = SpreadOf(r.trips), idle_fl = SpreadOf(r.idle_trips);
            const double ratio = SpreadOf(r.ratio).median, highest = *std::max_element(r.ratio.begin(), r.ratio.end());
            std::printf("          per byte  median %6.2f us; the round trip on the same CPUs around each load"
                        " median %.2f us (idle-class sender %.2f us)\n"
                        "          per byte over its floor: median %.2fx, highest %.2fx (target 1.5x); over the"
                        " idle-class floor median %.2fx\n",
                        pb.median, fl.median, idle_fl.median, ratio, highest, SpreadOf(r.idle_ratio).median);
            pm::bench::TableRow(what + ", per byte", Format("%.2f us: ", pb.median) + Format("%.2fx", ratio) +
                                                         Format(" (highest %.2fx)", highest),
                                mode == Mode::kPair ? "<= 1.5x the round trip on the same CPUs" : "",
                                "WinSendMsg round trip on the same CPUs " + Format("%.2f us", fl.median),
                                mode == Mode::kPair ? std::optional<bool>(ratio <= 1.5) : std::nullopt);
        } else {
            std::printf("          per byte  median %6.2f us  p99 %6.2f us   %.2fx the round trip, %.2fx the idle-class"
                        " round trip (each where the scheduler put it)\n",
                        pb.median, pb.p99, pb.median / floor.median, pb.median / idle_floor.median);
            const bool quiet = mode == Mode::kFree;
            pm::bench::TableRow(what, Format("%.0f KiB/s", kib_s) + " (" + Format("%.0f ms", ms.median) + ")",
                                quiet ? ">= 250 KiB/s" : "", "", quiet ? std::optional<bool>(kib_s >= 250) : std::nullopt);
            pm::bench::TableRow(what + ", per byte", Format("%.2f us: ", pb.median) + Format("%.2fx", pb.median / floor.median),
                                "", "WinSendMsg round trip " + Format("%.2f us", floor.median));
        }
        std::printf("          mean per load: main thread on a CPU %.0f ms, waiting for one %.0f ms;"
                    " reader on a CPU %.0f ms, waiting for one %.0f ms\n",
                    r.main.run_ms, r.main.wait_ms, r.reader.run_ms, r.reader.wait_ms);
    }
    if (files.size() == 2 && medians[0] > 0 && medians[1] > 0) {
        const std::string what = std::string("kardo: 4 MiB against 1 MiB, ") + phase;
        if (mode == Mode::kPair && !size_ratios.empty()) {
            const double ratio = SpreadOf(size_ratios).median;
            std::printf("4 MiB / 1 MiB on the same CPUs, per round: median %.2fx (linear: at most 4.4x)\n", ratio);
            pm::bench::TableRow(what, Format("%.2fx", ratio), "<= 4.4x (linear)", "", ratio <= 4.4);
        } else {
            const double ratio = medians[1] / medians[0];
            std::printf("4 MiB / 1 MiB (medians) %.2fx\n", ratio);
            pm::bench::TableRow(what, Format("%.2fx", ratio), "", "");
        }
    }
}

void Phase(const char* name, const char* phase, Mode mode, int rounds, pm::test::Desktop& desktop, Tool& tool,
           HAB hab, HWND echo, const std::vector<const DataFile*>& files)
{
    if (rounds <= 0)
        return;
    std::printf("\n%s: %d rounds, load average %.1f at the start\n", name, rounds, LoadAverage());
    constexpr std::size_t kTrips = 20000, kAround = 2500;
    const bool placed = mode == Mode::kPair || mode == Mode::kOneCpu;
    const std::vector<int> cpus = AllowedCpus();
    std::vector<FileResult> results(files.size());
    std::vector<double> trips, idle_trips, size_ratios;
    int lost = 0;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < files.size() + (placed ? 0 : 2); ++i)
        order.push_back(i);
    pm::bench::RandomPause pause(2000, 50000);
    for (int round = 0; round < rounds; ++round) {
        const Placement placement = Place(pause, cpus, mode == Mode::kOneCpu);
        if (placed)
            std::printf("round %d: main thread on CPU %d, reader on CPU %d\n", round + 1, placement.main_cpu,
                        placement.reader_cpu);
        std::vector<double> round_ms(files.size(), -1);
        pause.Shuffle(order);
        for (std::size_t which : order) {
            pause();
            if (which >= files.size()) {
                auto us = RoundTrips(hab, echo, kTrips, which == files.size() + 1);
                auto& into = which == files.size() ? trips : idle_trips;
                into.insert(into.end(), us.begin(), us.end());
                continue;
            }
            const DataFile& file = *files[which];
            FileResult& r = results[which];
            std::vector<double> around, idle_around;
            // The floor before and after the load, each class once on each side, in a random order.
            auto floors = [&] {
                std::vector<bool> classes{false, true};
                pause.Shuffle(classes);
                const bool idle_first = classes[0];
                for (bool idle : {idle_first, !idle_first}) {
                    auto us = RoundTrips(hab, echo, kAround, idle, &placement);
                    (idle ? idle_around : around).insert((idle ? idle_around : around).end(), us.begin(), us.end());
                }
            };
            if (placed)
                floors();
            const Load load = OneLoad(desktop, tool, file, placed ? &placement : nullptr);
            if (placed)
                floors();
            if (load.ms < 0) {
                ++lost;
                continue;
            }
            const double n = 1.0 / (round + 1), per_byte = 1000.0 * load.ms / static_cast<double>(file.size);
            r.ms.push_back(load.ms);
            r.per_byte.push_back(per_byte);
            round_ms[which] = load.ms;
            // Running means.
            auto mean = [&](double& into, double v) { into += (v - into) * n; };
            mean(r.main.run_ms, load.threads.main.run_ms);
            mean(r.main.wait_ms, load.threads.main.wait_ms);
            mean(r.reader.run_ms, load.threads.reader.run_ms);
            mean(r.reader.wait_ms, load.threads.reader.wait_ms);
            if (placed) {
                const double floor = pm::bench::SpreadOf(around).median, idle_floor = pm::bench::SpreadOf(idle_around).median;
                std::printf("  %zu MiB: %.0f ms, per byte %.2f us; round trip around it %.2f us, from the idle class %.2f us\n",
                            file.size >> 20, load.ms, per_byte, floor, idle_floor);
                r.ratio.push_back(per_byte / floor);
                r.idle_ratio.push_back(per_byte / idle_floor);
                r.trips.insert(r.trips.end(), around.begin(), around.end());
                r.idle_trips.insert(r.idle_trips.end(), idle_around.begin(), idle_around.end());
            }
        }
        if (files.size() == 2 && round_ms[0] > 0 && round_ms[1] > 0)
            size_ratios.push_back(round_ms[1] / round_ms[0]);
    }
    std::printf("load average %.1f at the end\n", LoadAverage());
    Summary(phase, mode, files, results, trips, idle_trips, size_ratios);
    if (lost)
        std::printf("loads lost (no question within the limit, or an incomplete text): %d\n", lost);
}

// Linux text files, whose line feeds kardo drops: one line of 8 MiB beside the same characters in
// lines of 80 bytes ended by CR LF, and beside one line of 2 MiB; in a random order each round, each
// load where the scheduler puts it. Ratios per round, of loads made right after one another.
void LinuxPhase(int rounds, pm::test::Desktop& desktop, Tool& tool)
{
    if (rounds <= 0)
        return;
    const DataFile one_line(8 << 20, Ends::lf80), crlf(8 << 20, Ends::crlf80), small(2 << 20, Ends::lf80);
    struct Row {
        const char* name;
        const DataFile* file;
        std::vector<double> ms, cpu_ms; // cpu_ms: both threads on a CPU; the main thread's includes
                                        // its spin while it waits for a reader that waits for a CPU
    };
    std::vector<Row> rows{{"8 MiB, one line (LF line ends)", &one_line, {}, {}},
                          {"8 MiB, lines of 80 ending in CR LF", &crlf, {}, {}},
                          {"2 MiB, one line (LF line ends)", &small, {}, {}}};
    std::printf("\nLinux text files: %d rounds, load average %.1f at the start\n", rounds, LoadAverage());
    std::vector<double> against_crlf, against_small, cpu_against_crlf, cpu_against_small;
    std::vector<std::size_t> order{0, 1, 2};
    pm::bench::RandomPause pause(2000, 50000);
    int lost = 0;
    for (int round = 0; round < rounds; ++round) {
        pause.Shuffle(order);
        std::vector<double> ms(rows.size(), -1), cpu_ms(rows.size(), -1);
        for (std::size_t which : order) {
            pause();
            const Load load = OneLoad(desktop, tool, *rows[which].file, nullptr);
            ms[which] = load.ms;
            if (ms[which] < 0) {
                ++lost;
                continue;
            }
            const double cpu = load.threads.main.run_ms + load.threads.reader.run_ms;
            rows[which].ms.push_back(ms[which]);
            rows[which].cpu_ms.push_back(cpu);
            cpu_ms[which] = cpu;
            std::printf("  %s: %.0f ms; on a CPU: main thread %.0f ms, reader %.0f ms (load average %.1f)\n",
                        rows[which].name, ms[which], load.threads.main.run_ms, load.threads.reader.run_ms,
                        LoadAverage());
        }
        if (ms[0] > 0 && ms[1] > 0)
            against_crlf.push_back(ms[0] / ms[1]);
        if (ms[0] > 0 && ms[2] > 0)
            against_small.push_back(ms[0] / ms[2]);
        if (cpu_ms[0] > 0 && cpu_ms[1] > 0)
            cpu_against_crlf.push_back(cpu_ms[0] / cpu_ms[1]);
        if (cpu_ms[0] > 0 && cpu_ms[2] > 0)
            cpu_against_small.push_back(cpu_ms[0] / cpu_ms[2]);
    }
    std::printf("load average %.1f at the end\n", LoadAverage());
    using pm::bench::Format;
    for (const Row& row : rows) {
        const auto s = pm::bench::SpreadOf(row.ms);
        const auto cpu = pm::bench::SpreadOf(row.cpu_ms);
        std::printf("%-36s Open to the question  median %9.1f ms  p99 %9.1f ms; on a CPU median %9.1f ms  p99 %9.1f"
                    " ms  (%zu loads)\n",
                    row.name, s.median, s.p99, cpu.median, cpu.p99, row.ms.size());
    }
    const auto cpu_crlf = pm::bench::SpreadOf(cpu_against_crlf), cpu_small = pm::bench::SpreadOf(cpu_against_small);
    std::printf("on a CPU, per round: 8 MiB one line / CR LF lines median %.2fx, p99 %.2fx; 8 MiB / 2 MiB one line"
                " median %.2fx, p99 %.2fx\n",
                cpu_crlf.median, cpu_crlf.p99, cpu_small.median, cpu_small.p99);
    const auto crlf_ratio = pm::bench::SpreadOf(against_crlf), small_ratio = pm::bench::SpreadOf(against_small);
    std::printf("8 MiB one line / 8 MiB in CR LF lines, per round: median %.2fx, p99 %.2fx (target at most 1.2x)\n",
                crlf_ratio.median, crlf_ratio.p99);
    std::printf("8 MiB one line / 2 MiB one line, per round: median %.2fx, p99 %.2fx (linear: at most 4.4x)\n",
                small_ratio.median, small_ratio.p99);
    pm::bench::TableRow("kardo: 8 MiB one line against the same in CR LF lines", Format("%.2fx", crlf_ratio.median),
                        "<= 1.2x", "8 MiB in CR LF lines " + Format("%.0f ms", pm::bench::SpreadOf(rows[1].ms).median),
                        !against_crlf.empty() ? std::optional<bool>(crlf_ratio.median <= 1.2) : std::nullopt);
    pm::bench::TableRow("kardo: 8 MiB one line against 2 MiB one line", Format("%.2fx", small_ratio.median),
                        "<= 4.4x (linear)", "2 MiB one line " + Format("%.0f ms", pm::bench::SpreadOf(rows[2].ms).median),
                        !against_small.empty() ? std::optional<bool>(small_ratio.median <= 4.4) : std::nullopt);
    if (lost)
        std::printf("loads lost (no question within the limit, or an incomplete text): %d\n", lost);
}

// The calling thread's time on a CPU so far, in ms.
double OwnRunMs()
{
    std::ifstream schedstat("/proc/thread-self/schedstat");
    double run_ns = 0;
    schedstat >> run_ns;
    return run_ns / 1e6;
}

struct Trips {
    double ms = 0;     // all of them
    double cpu_ms = 0; // the two threads' time on a CPU meanwhile
};

// count round trips to echo, as RoundTrips makes them, timed as a whole.
Trips RoundTripsTime(HAB hab, HWND echo, std::size_t count, bool idle_class, const Placement& placement)
{
    constexpr USHORT kDone = WM_USER + 9;
    Pin(0, {placement.main_cpu});
    Trips trips;
    double sender_cpu_ms = 0;
    const double echo_cpu_before = OwnRunMs();
    std::thread sender([&] {
        Pin(0, {placement.reader_cpu});
        HAB own = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(own, 0);
        if (idle_class)
            DosSetPrty(PRTYS_THREAD, PRTYC_IDLETIME, 0, 0);
        char text[2] = {'a', 0};
        const double cpu_before = OwnRunMs();
        const long long t0 = NowNs();
        for (std::size_t i = 0; i < count; ++i)
            WinSendMsg(echo, WM_USER, text, nullptr);
        trips.ms = (NowNs() - t0) / 1e6;
        sender_cpu_ms = OwnRunMs() - cpu_before;
        WinPostMsg(echo, kDone, nullptr, nullptr);
        WinDestroyMsgQueue(hmq);
        WinTerminate(own);
    });
    QMSG q;
    while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0) && q.msg != kDone)
        WinDispatchMsg(hab, &q);
    sender.join();
    trips.cpu_ms = sender_cpu_ms + OwnRunMs() - echo_cpu_before;
    Pin(0, placement.all);
    return trips;
}

// A Linux log of 50 MB (lines of 80 bytes ended by LF alone), far past 16 MiB, the edit field's
// limit before it followed memory: each load is checked to have gone in whole. Per round a random
// pair of CPUs, and on it, in a random order right after one another, the load and its floor: as
// many round trips as the load sends characters, from a sender of the idle class as kardo's reader
// is. The round trip's cost moves with the host's placement of the virtual CPUs over seconds, so
// the floor spans as long as the load does. Rows: the time and the characters put in per second,
// and the load's time over its floor's (target at most 1.1 times). Beside it the same of the two
// threads' time on a CPU: on a shared machine a thread of the idle class waits for every other
// process that wants its CPU, which moves the wall time of either far more than any cost per byte.
void LogPhase(int rounds, pm::test::Desktop& desktop, Tool& tool, HAB hab, HWND echo)
{
    if (rounds <= 0)
        return;
    constexpr std::size_t kLogBytes = 50000000;
    const DataFile log(kLogBytes, Ends::lf80);
    std::printf("\nA 50 MB log with LF line ends (%zu characters for the edit field), on two CPUs: %d rounds, load"
                " average %.1f at the start\n",
                log.shown, rounds, LoadAverage());
    const std::vector<int> cpus = AllowedCpus();
    std::vector<double> seconds, chars_per_s, per_char, floor_per_trip, ratio, cpu_ratio;
    int lost = 0;
    pm::bench::RandomPause pause(2000, 50000);
    for (int round = 0; round < rounds; ++round) {
        const Placement placement = Place(pause, cpus, false);
        std::vector<bool> order{false, true}; // whether the floor comes first
        pause.Shuffle(order);
        const bool floor_first = order[0];
        Trips floor_trips;
        Load load;
        for (const bool floor : {floor_first, !floor_first}) {
            pause();
            if (floor)
                floor_trips = RoundTripsTime(hab, echo, log.shown, true, placement);
            else
                load = OneLoad(desktop, tool, log, &placement);
        }
        if (load.ms < 0) {
            ++lost;
            continue;
        }
        const double n = static_cast<double>(log.shown), floor_ms = floor_trips.ms;
        const double load_cpu_ms = load.threads.main.run_ms + load.threads.reader.run_ms;
        seconds.push_back(load.ms / 1000.0);
        chars_per_s.push_back(n / (load.ms / 1000.0));
        per_char.push_back(1000.0 * load.ms / n);
        floor_per_trip.push_back(1000.0 * floor_ms / n);
        ratio.push_back(load.ms / floor_ms);
        cpu_ratio.push_back(load_cpu_ms / floor_trips.cpu_ms);
        std::printf("  round %d: main thread on CPU %d, reader on CPU %d, %s first: the load %.1f s (%.3f us a"
                    " character, %.3f us a byte), the round trips %.1f s (%.3f us each): %.3fx; on a CPU: the"
                    " load's main thread %.0f ms and reader %.0f ms, the round trips' two %.0f ms: %.3fx; load"
                    " average %.1f\n",
                    round + 1, placement.main_cpu, placement.reader_cpu, floor_first ? "the floor" : "the load",
                    load.ms / 1000.0, per_char.back(), 1000.0 * load.ms / kLogBytes, floor_ms / 1000.0,
                    floor_per_trip.back(), ratio.back(), load.threads.main.run_ms, load.threads.reader.run_ms,
                    floor_trips.cpu_ms, cpu_ratio.back(), LoadAverage());
    }
    std::printf("load average %.1f at the end\n", LoadAverage());
    if (lost)
        std::printf("loads lost (no question within the limit, or an incomplete text): %d\n", lost);
    using pm::bench::Format;
    const std::string what = "kardo: 50 MB log with LF line ends, Open to the question, on two CPUs";
    if (seconds.empty()) {
        pm::bench::TableRow(what, "no load went in whole", "the whole log", "", false);
        return;
    }
    const auto s = pm::bench::SpreadOf(seconds), cps = pm::bench::SpreadOf(chars_per_s),
               pc = pm::bench::SpreadOf(per_char), fl = pm::bench::SpreadOf(floor_per_trip),
               r = pm::bench::SpreadOf(ratio), cr = pm::bench::SpreadOf(cpu_ratio);
    std::printf("50 MB log: median %.1f s (p99 %.1f s), %.2f M characters/s; per character median %.3f us (p99 %.3f);"
                " over as many round trips median %.3fx (p99 %.3fx; target 1.10x); a round trip median %.3f us (p99"
                " %.3f)\n",
                s.median, s.p99, cps.median / 1e6, pc.median, pc.p99, r.median, r.p99, fl.median, fl.p99);
    std::printf("on a CPU: the load's two threads over the round trips' two, median %.3fx (p99 %.3fx)\n", cr.median,
                cr.p99);
    pm::bench::TableRow(what,
                        Format("%.1f s", s.median) + Format(" (p99 %.1f s), ", s.p99) +
                            Format("%.2f M characters/s", cps.median / 1e6),
                        "the whole log", "", lost == 0);
    pm::bench::TableRow(what + ", per character",
                        Format("%.2f us: ", pc.median) + Format("%.2fx", r.median) + Format(" (p99 %.2fx)", r.p99),
                        "<= 1.10x the round trip on the same CPUs",
                        "as many WinSendMsg round trips on the same CPUs, " + Format("%.2f us", fl.median) +
                            Format(" (p99 %.2f) each", fl.p99),
                        r.median <= 1.10);
    pm::bench::TableRow(what + ", per character on a CPU", Format("%.2fx", cr.median) + Format(" (p99 %.2fx)", cr.p99),
                        "<= 1.10x the round trip on the same CPUs",
                        "the same round trips' two threads on a CPU", cr.median <= 1.10);
}

} // namespace

int main(int argc, char* argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int idle_rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const int busy_rounds = argc > 2 ? std::atoi(argv[2]) : 2;
    const int one_cpu_rounds = argc > 3 ? std::atoi(argv[3]) : 2;
    const int linux_rounds = argc > 4 ? std::atoi(argv[4]) : 3;
    const int log_rounds = argc > 5 ? std::atoi(argv[5]) : 3;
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
    Phase("The machine as it is", "machine as it is", Mode::kFree, idle_rounds, desktop, tool, hab, echo, {&one, &four});
    Phase("Each load and its floor on the same two CPUs", "on two CPUs", Mode::kPair, idle_rounds, desktop, tool, hab,
          echo, {&one, &four});
    Phase("Both threads of kardo, and of the floor, on one CPU", "on one CPU", Mode::kOneCpu, one_cpu_rounds, desktop,
          tool, hab, echo, {&one});
    {
        BusyThreads busy;
        char name[96];
        std::snprintf(name, sizeof name, "With %zu busy threads of the normal class", busy.count());
        // The 1 MiB file alone: beside a busy thread per core a 4 MiB load takes a quarter of an hour.
        Phase(name, "busy thread per core", Mode::kBusy, busy_rounds, desktop, tool, hab, echo, {&one});
    }
    LinuxPhase(linux_rounds, desktop, tool);
    LogPhase(log_rounds, desktop, tool, hab, echo);
    WinDestroyWindow(echo);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
