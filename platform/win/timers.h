// The timers of one message queue. A timer is not a queued message: like WM_PAINT, WM_TIMER is
// made by WinGetMsg when nothing else waits and the timer is due, at most one per timer and beat,
// so a slow reader gets fewer WM_TIMERs rather than a backlog of them.
#pragma once

#include <pm/win.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace pm::win {

class Timers {
public:
    using Clock = std::chrono::steady_clock;

    // Starts a timer, or restarts it with the new period when (hwnd, id) runs already.
    void Start(HWND hwnd, USHORT id, std::chrono::milliseconds period);
    bool Stop(HWND hwnd, USHORT id);
    void StopAll(HWND hwnd);
    void Clear();
    // An id that no window-less timer of this queue uses.
    USHORT FreeId();

    struct Due {
        HWND hwnd;
        USHORT id;
    };
    // The first timer due at now that passes the filter (hwnd 0 passes all), rescheduled for its
    // next beat; otherwise nothing, with wake_at lowered to the next beat of a passing timer.
    std::optional<Due> TakeDue(HWND filter, Clock::time_point now, std::optional<Clock::time_point>& wake_at);
    // Whether any timer runs: a queue without one need not read the clock for them.
    bool Any() const { return count_.load(std::memory_order_acquire) != 0; }

private:
    struct Timer {
        HWND hwnd;
        USHORT id;
        Clock::duration period;
        Clock::time_point due;
    };
    // Under the lock: keeps first_due_ the earliest beat of all.
    void NoteFirstDue();

    std::mutex mutex_;
    std::atomic<std::size_t> count_{0}; // read without the lock by a queue with no timers
    // Read without the lock: a thread that loops on sent messages between beats takes no lock for
    // its timers (a text cursor's blink runs all the time).
    std::atomic<Clock::rep> first_due_{Clock::duration::max().count()};
    std::vector<Timer> timers_;
    USHORT next_free_id_ = 1;
};

} // namespace pm::win
