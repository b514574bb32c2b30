#include "wake_signal.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace pm::win {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSpin = std::chrono::microseconds(30);
// In the box of a signal whose queue is closed.
void* const kSealed = reinterpret_cast<void*>(std::uintptr_t{1});

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The time from now to deadline; false once it has passed.
bool TimeLeft(Clock::time_point deadline, timespec& ts)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return false;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return true;
}

// This thread's number in the high half, the CPU it runs on now in the low half.
std::uint64_t WakerMark()
{
    static std::atomic<std::uint32_t> threads{0};
    thread_local const std::uint64_t self = std::uint64_t{threads.fetch_add(1, std::memory_order_relaxed) + 1} << 32;
    return self | static_cast<std::uint32_t>(::sched_getcpu());
}

} // namespace

WakeSignal::~WakeSignal()
{
    if (const int fd = wake_fd_.load(std::memory_order_relaxed); fd >= 0)
        ::close(fd);
}

void WakeSignal::Notify()
{
    waker_.store(WakerMark(), std::memory_order_relaxed);
    seq_.fetch_add(1, std::memory_order_seq_cst);
    const std::uint32_t sleepers = sleepers_.load(std::memory_order_seq_cst);
    if (sleepers % kWatcher != 0)
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&seq_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    if (sleepers >= kWatcher) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd_.load(std::memory_order_acquire), &one, sizeof one);
    }
}

int WakeSignal::WakeFd()
{
    int fd = wake_fd_.load(std::memory_order_acquire);
    if (fd < 0) {
        fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        wake_fd_.store(fd, std::memory_order_release);
    }
    return fd;
}

bool WakeSignal::Deliver(void* mail)
{
    void* empty = nullptr;
    waker_.store(WakerMark(), std::memory_order_relaxed);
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

bool WakeSignal::HasMail() const
{
    void* mail = mail_.load(std::memory_order_acquire);
    return mail && mail != kSealed;
}

void* WakeSignal::Seal()
{
    void* mail = mail_.exchange(kSealed, std::memory_order_acq_rel);
    return mail == kSealed ? nullptr : mail;
}

bool WakeSignal::Settled(std::uint32_t seen, const std::atomic<std::uint32_t>* answered, std::memory_order order) const
{
    void* mail = mail_.load(order);
    return seq_.load(order) != seen || (mail && mail != kSealed) || (answered && answered->load(order) != 0);
}

bool WakeSignal::Spin(std::uint32_t seen, const std::atomic<std::uint32_t>* answered)
{
    // The spin's end is taken at its first look at the clock, not before its first look at the
    // signal: a wait that an answer ends at once then reads no clock at all.
    std::optional<Clock::time_point> spin_end;
    // Another thread that woke this signal from this CPU is likely to be what sends next, and it
    // runs again only once this thread sleeps (an idle-class one not at all before).
    const std::uint64_t waker = waker_.load(std::memory_order_relaxed), self = WakerMark();
    if (waker >> 32 != self >> 32 && static_cast<std::uint32_t>(waker) == static_cast<std::uint32_t>(self))
        return Settled(seen, answered, std::memory_order_acquire);
    for (unsigned i = 0;; ++i) {
        if (Settled(seen, answered, std::memory_order_acquire))
            return true;
        if ((i & 63) == 63) {
            const auto now = Clock::now();
            if (!spin_end)
                spin_end = now + kSpin;
            else if (now >= *spin_end)
                return false;
        }
        CpuRelax();
    }
}

bool WakeSignal::Wait(std::uint32_t seen, Deadline deadline, const std::atomic<std::uint32_t>* answered)
{
    if (Spin(seen, answered))
        return true;
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    bool changed = true;
    while (!Settled(seen, answered, std::memory_order_seq_cst)) {
        timespec ts{};
        timespec* timeout = nullptr;
        if (deadline) {
            if (!TimeLeft(*deadline, ts)) {
                changed = false;
                break;
            }
            timeout = &ts;
        }
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&seq_), FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
    }
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    return changed;
}

WakeSignal::Woken WakeSignal::WaitWatching(std::uint32_t seen, Deadline deadline, int watch)
{
    if (Spin(seen, nullptr))
        return Woken::kSettled;
    const int wake_fd = wake_fd_.load(std::memory_order_acquire);
    if (wake_fd < 0)
        return Wait(seen, deadline) ? Woken::kSettled : Woken::kDeadline;
    // A count of Notify calls left from an earlier sleep would only cost one more turn.
    sleepers_.fetch_add(kWatcher, std::memory_order_seq_cst);
    Woken woken = Woken::kSettled;
    while (!Settled(seen, nullptr, std::memory_order_seq_cst)) {
        timespec ts{};
        timespec* timeout = nullptr;
        if (deadline) {
            if (!TimeLeft(*deadline, ts)) {
                woken = Woken::kDeadline;
                break;
            }
            timeout = &ts;
        }
        epoll_event events[4];
        const int n = ::epoll_pwait2(watch, events, 4, timeout, nullptr);
        bool watched = false;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == kWakeData) {
                std::uint64_t count;
                [[maybe_unused]] const ssize_t r = ::read(wake_fd, &count, sizeof count);
            } else {
                watched = true;
            }
        }
        if (watched) {
            woken = Woken::kWatched;
            break;
        }
    }
    sleepers_.fetch_sub(kWatcher, std::memory_order_seq_cst);
    return woken;
}

} // namespace pm::win
