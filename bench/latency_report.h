// What the latency harnesses share: the clock, the probe's time stamps through a FIFO, random
// pauses between presses, and the median and p99 of a row.
#pragma once

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace pm::bench {

inline long long NowNs()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The CLOCK_MONOTONIC stamp that a probe wrote, or -1 when none came within the timeout.
inline long long ReadStamp(int fifo, int timeout_ms = 5000)
{
    pollfd p{fifo, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1)
        return -1;
    long long ns = 0;
    return ::read(fifo, &ns, sizeof ns) == sizeof ns ? ns : -1;
}

// A pause of a random length, so that the presses do not fall in step with any timer.
class RandomPause {
public:
    RandomPause(int min_us, int max_us) : range_(min_us, max_us) {}
    void operator()() { std::this_thread::sleep_for(std::chrono::microseconds(range_(engine_))); }
    template <class T> void Shuffle(std::vector<T>& v) { std::shuffle(v.begin(), v.end(), engine_); }

private:
    std::mt19937 engine_{std::random_device{}()};
    std::uniform_int_distribution<int> range_;
};

struct Spread {
    double median = 0, p99 = 0;
};

// One figure measured again and again, interleaved with others: run() gives one value in us, or
// a negative one when it got none.
struct InterleavedRow {
    const char* name;
    std::function<double()> run;
    std::vector<double> us;
};

// rounds rounds, each running every row once in a new random order with a random pause before
// each run; the runs that gave nothing.
inline int RunInterleaved(std::vector<InterleavedRow>& rows, int rounds, RandomPause& pause)
{
    int lost = 0;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < rows.size(); ++i)
        order.push_back(i);
    for (int round = 0; round < rounds; ++round) {
        pause.Shuffle(order);
        for (std::size_t which : order) {
            pause();
            const double us = rows[which].run();
            if (us < 0)
                ++lost;
            else
                rows[which].us.push_back(us);
        }
    }
    return lost;
}

inline Spread SpreadOf(std::vector<double> us)
{
    if (us.empty())
        return {};
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

inline Spread Report(const char* what, const std::vector<double>& us)
{
    const Spread s = SpreadOf(us);
    std::printf("%-36s median %8.2f us   p99 %8.2f us   (%zu runs)\n", what, s.median, s.p99, us.size());
    return s;
}

inline void ReportRatio(const char* what, Spread ours, Spread floor)
{
    std::printf("%-36s median %.2fx   p99 %.2fx\n", what, ours.median / floor.median, ours.p99 / floor.p99);
}

// One row of the table that bench/run_all.sh prints, appended to the file that PM_BENCH_TABLE
// names (nothing when it names none): the figure, its value, its target, the figure it stands
// next to with that one's value, and whether the target was met (empty when it has none).
inline void TableRow(const std::string& figure, const std::string& value, const std::string& target,
                     const std::string& beside, std::optional<bool> met = std::nullopt)
{
    const char* path = std::getenv("PM_BENCH_TABLE");
    if (!path || !*path)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\t%s\t%s\t%s\t%s\n", figure.c_str(), value.c_str(), target.c_str(), beside.c_str(),
                     !met ? "" : *met ? "met" : "NOT met");
        std::fclose(f);
    }
}

inline std::string Format(const char* format, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// Microseconds with the digits that matter at their size.
inline std::string Micros(double us) { return Format(us < 10 ? "%.2f" : "%.0f", us); }

// A row for a latency beside its floor in microseconds: its median and p99, and the ratios
// against the floor's median and p99 with their limits (0 for none).
inline void TableLatencyRow(const std::string& figure, Spread ours, const std::string& floor_name, Spread floor,
                            double median_limit, double p99_limit)
{
    const double m = ours.median / floor.median, p = ours.p99 / floor.p99;
    std::string target;
    std::optional<bool> met;
    if (median_limit > 0) {
        target = "median <= " + Format("%.3gx", median_limit);
        met = m <= median_limit;
    }
    if (p99_limit > 0) {
        target += (target.empty() ? "" : ", ") + std::string("p99 <= ") + Format("%.3gx", p99_limit);
        met = met.value_or(true) && p <= p99_limit;
    }
    TableRow(figure,
             Micros(ours.median) + " us (p99 " + Micros(ours.p99) + "): " + Format("%.2fx", m) + " (p99 " +
                 Format("%.2fx", p) + ")",
             target, floor_name + " " + Micros(floor.median) + " us (p99 " + Micros(floor.p99) + ")", met);
}

} // namespace pm::bench
