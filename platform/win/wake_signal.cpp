#include "wake_signal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace pm::win {
namespace {

constexpr auto kSpin = std::chrono::microseconds(30);
// In the box of a signal whose queue is closed.
void* const kSealed = reinterpret_cast<void*>(std::uintptr_t{1});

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

bool WakeSignal::Deliver(void* mail)
{
    void* empty = nullptr;
    if (!mail_.compare_exchange_strong(empty, mail, std::memory_order_seq_cst))
        return false;
    // A waiter counts itself a sleeper before it looks at the box, so one of the two sees the other.
    if (sleepers_.load(std::memory_order_seq_cst) != 0)
        Notify();
    return true;
}

void* WakeSignal::TakeMail()
{
    void* mail = mail_.load(std::memory_order_acquire);
    if (!mail || mail == kSealed)
        return nullptr;
    return mail_.exchange(nullptr, std::memory_order_acq_rel);
}

void* WakeSignal::Seal()
{
    void* mail = mail_.exchange(kSealed, std::memory_order_acq_rel);
    return mail == kSealed ? nullptr : mail;
}

bool WakeSignal::Wait(std::uint32_t seen, Deadline deadline, const std::atomic<std::uint32_t>* answered)
{
    using Clock = std::chrono::steady_clock;
    auto settled = [&](std::memory_order order) {
        void* mail = mail_.load(order);
        return seq_.load(order) != seen || (mail && mail != kSealed) || (answered && answered->load(order) != 0);
    };
    // The spin's end is taken at its first look at the clock, not before its first look at the
    // signal: a wait that an answer ends at once then reads no clock at all.
    std::optional<Clock::time_point> spin_end;
    for (unsigned i = 0;; ++i) {
        if (settled(std::memory_order_acquire))
            return true;
        if ((i & 63) == 63) {
            const auto now = Clock::now();
            if (!spin_end)
                spin_end = now + kSpin;
            else if (now >= *spin_end)
                break;
        }
        CpuRelax();
    }
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    bool changed = true;
    while (!settled(std::memory_order_seq_cst)) {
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
