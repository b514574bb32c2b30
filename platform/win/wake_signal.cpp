#include "wake_signal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace pm::win {
namespace {

constexpr auto kSpin = std::chrono::microseconds(30);

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

void WakeSignal::Notify()
{
    seq_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0)
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&seq_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool WakeSignal::Wait(std::uint32_t seen, Deadline deadline)
{
    using Clock = std::chrono::steady_clock;
    const auto spin_end = Clock::now() + kSpin;
    for (unsigned i = 0;; ++i) {
        if (seq_.load(std::memory_order_acquire) != seen)
            return true;
        if ((i & 63) == 63 && Clock::now() >= spin_end)
            break;
        CpuRelax();
    }
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    bool changed = true;
    while (seq_.load(std::memory_order_seq_cst) == seen) {
        timespec ts{};
        timespec* timeout = nullptr;
        if (deadline) {
            const auto left = *deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                changed = false;
                break;
            }
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = static_cast<time_t>(ns / 1000000000);
            ts.tv_nsec = static_cast<long>(ns % 1000000000);
            timeout = &ts;
        }
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&seq_), FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
    }
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    return changed;
}

} // namespace pm::win
