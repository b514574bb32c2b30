// What the latency harnesses share: the clock, the probe's time stamps through a FIFO, random
// pauses between presses, and the median and p99 of a row.
#pragma once

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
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

} // namespace pm::bench
