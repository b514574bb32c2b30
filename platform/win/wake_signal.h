// The one wake-up primitive of a message queue: a futex word that every kind of arrival bumps, and
// beside it on the same cache line a mailbox for one message. A waiter spins briefly before it
// sleeps, so that a synchronous send answered at once costs a few cache-line transfers rather
// than two sleeps and two wake-ups: the sender's message reaches the waiter with the one line it
// already watches. No spin when the thread that woke the signal last shares the waiter's CPU: it
// cannot send again before the waiter sleeps. A waiter that also watches descriptors (the desktop's connection) sleeps in
// epoll instead, and is woken through an eventfd.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace pm::win {

class alignas(64) WakeSignal {
public:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    std::uint32_t Value() const { return seq_.load(std::memory_order_acquire); }
    void Notify();
    // Returns when the value differs from seen or mail waits (true), or at the deadline (false);
    // also (true) when *answered becomes nonzero, for a sender that waits for its answer.
    bool Wait(std::uint32_t seen, Deadline deadline = std::nullopt,
              const std::atomic<std::uint32_t>* answered = nullptr);
    // Whether a thread sleeps in Wait, or is about to: who sets *answered wakes it with Notify.
    bool HasSleepers() const { return sleepers_.load(std::memory_order_seq_cst) != 0; }

    // Wait for a thread that also watches other descriptors: it sleeps in epoll_wait on watch,
    // where this signal's WakeFd() is registered with the data kWakeData (without it, this is
    // Wait). kWatched: another descriptor of watch became ready, which the caller then reads.
    static constexpr std::uint64_t kWakeData = 0;
    enum class Woken { kSettled, kDeadline, kWatched };
    Woken WaitWatching(std::uint32_t seen, Deadline deadline, int watch);
    // The descriptor that Notify makes readable while a thread sleeps in WaitWatching; made by the
    // waiting thread on first use, -1 when it cannot be made.
    int WakeFd();

    WakeSignal() = default;
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Puts mail in the empty box and wakes a sleeping waiter; false when the box is full or sealed.
    bool Deliver(void* mail);
    // The mail in the box, which is empty again; null when there is none.
    void* TakeMail();
    bool HasMail() const;
    // Takes the mail and refuses any from now on.
    void* Seal();

private:
    // A sleeper in WaitWatching counts this much in sleepers_; one in Wait counts 1.
    static constexpr std::uint32_t kWatcher = 1u << 16;

    bool Spin(std::uint32_t seen, const std::atomic<std::uint32_t>* answered);
    bool Settled(std::uint32_t seen, const std::atomic<std::uint32_t>* answered, std::memory_order order) const;

    std::atomic<std::uint32_t> seq_{0};
    std::atomic<std::uint32_t> sleepers_{0};
    std::atomic<void*> mail_{nullptr};
    std::atomic<int> wake_fd_{-1};
    // Who ran the last Deliver or Notify, and on which CPU: WakerMark().
    std::atomic<std::uint64_t> waker_{0};
};

} // namespace pm::win
