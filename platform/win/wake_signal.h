// The one wake-up primitive of a message queue: a futex word that every kind of arrival bumps, and
// beside it on the same cache line a mailbox for one message. A waiter spins briefly before it
// sleeps, so that a synchronous send answered at once costs a few cache-line transfers rather
// than two sleeps and two wake-ups: the sender's message reaches the waiter with the one line it
// already watches.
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

    // Puts mail in the empty box and wakes a sleeping waiter; false when the box is full or sealed.
    bool Deliver(void* mail);
    // The mail in the box, which is empty again; null when there is none.
    void* TakeMail();
    // Takes the mail and refuses any from now on.
    void* Seal();

private:
    std::atomic<std::uint32_t> seq_{0};
    std::atomic<std::uint32_t> sleepers_{0};
    std::atomic<void*> mail_{nullptr};
};

} // namespace pm::win
