// The one wake-up primitive of a message queue: a futex word that every kind of arrival bumps.
// A waiter spins briefly before it sleeps, so that a synchronous send answered at once costs two
// cache-line transfers rather than two sleeps and two wake-ups.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace pm::win {

class WakeSignal {
public:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    std::uint32_t Value() const { return seq_.load(std::memory_order_acquire); }
    void Notify();
    // Returns when the value differs from seen (true) or at the deadline (false).
    bool Wait(std::uint32_t seen, Deadline deadline = std::nullopt);

private:
    std::atomic<std::uint32_t> seq_{0};
    std::atomic<std::uint32_t> sleepers_{0};
};

} // namespace pm::win
