// WinStartTimer and WinStopTimer, and the timers each queue keeps.
#include "timers.h"

#include "window_registry.h"

#include <algorithm>

namespace pm::win {

void Timers::NoteFirstDue()
{
    Clock::duration first = Clock::duration::max();
    for (const Timer& t : timers_)
        first = std::min(first, t.due.time_since_epoch());
    first_due_.store(first.count(), std::memory_order_release);
}

void Timers::Start(HWND hwnd, USHORT id, std::chrono::milliseconds period)
{
    // A zero period still waits a little: a timer must not starve its own thread.
    const Clock::duration beat = std::max<Clock::duration>(period, std::chrono::milliseconds(1));
    const auto due = Clock::now() + beat;
    std::lock_guard lock(mutex_);
    auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it != timers_.end()) {
        it->period = beat;
        it->due = due;
    } else {
        timers_.push_back(Timer{hwnd, id, beat, due});
        count_.store(timers_.size(), std::memory_order_release);
    }
    NoteFirstDue();
}

bool Timers::Stop(HWND hwnd, USHORT id)
{
    std::lock_guard lock(mutex_);
    const auto removed = std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    count_.store(timers_.size(), std::memory_order_release);
    NoteFirstDue();
    return removed != 0;
}

void Timers::StopAll(HWND hwnd)
{
    if (count_.load(std::memory_order_acquire) == 0)
        return;
    std::lock_guard lock(mutex_);
    std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd; });
    count_.store(timers_.size(), std::memory_order_release);
    NoteFirstDue();
}

void Timers::Clear()
{
    std::lock_guard lock(mutex_);
    timers_.clear();
    count_.store(0, std::memory_order_release);
    NoteFirstDue();
}

USHORT Timers::FreeId()
{
    std::lock_guard lock(mutex_);
    for (;;) {
        const USHORT id = next_free_id_;
        next_free_id_ = next_free_id_ == TID_USERMAX ? 1 : next_free_id_ + 1;
        if (std::none_of(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.hwnd == 0 && t.id == id; }))
            return id;
    }
}

std::optional<Timers::Due> Timers::TakeDue(HWND filter, Clock::time_point now,
                                           std::optional<Clock::time_point>& wake_at)
{
    if (count_.load(std::memory_order_acquire) == 0)
        return std::nullopt;
    // The earliest beat of any timer: with a filter, a wait may end early and look again.
    if (const Clock::time_point first_due{Clock::duration(first_due_.load(std::memory_order_acquire))}; now < first_due) {
        if (first_due.time_since_epoch() != Clock::duration::max() && (!wake_at || first_due < *wake_at))
            wake_at = first_due;
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    Timer* first = nullptr;
    for (Timer& t : timers_) {
        if (filter && t.hwnd != filter)
            continue;
        if (t.due <= now && (!first || t.due < first->due))
            first = &t;
        else if (t.due > now && (!wake_at || t.due < *wake_at))
            wake_at = t.due;
    }
    if (!first)
        return std::nullopt;
    // The next beat keeps the rate; beats missed while the thread was busy are dropped, not owed.
    first->due += first->period;
    if (first->due <= now)
        first->due = now + first->period;
    const Due due{first->hwnd, first->id};
    NoteFirstDue();
    return due;
}

} // namespace pm::win

using namespace pm::win;

extern "C" USHORT APIENTRY WinStartTimer(HAB hab, HWND hwnd, USHORT idTimer, USHORT dtTimeout)
{
    if (!hab)
        return 0;
    // A window's timer belongs to the thread that owns the window; one without a window to the caller's.
    auto queue = hwnd ? Registry().QueueOf(hwnd) : CurrentQueue();
    if (!queue || (hwnd && idTimer == 0))
        return 0;
    const USHORT id = hwnd ? idTimer : queue->timers().FreeId();
    queue->timers().Start(hwnd, id, std::chrono::milliseconds(dtTimeout));
    queue->signal()->Notify(); // a waiting thread takes the new beat into its wait
    return id;
}

extern "C" BOOL APIENTRY WinStopTimer(HAB hab, HWND hwnd, USHORT idTimer)
{
    if (!hab)
        return FALSE;
    auto queue = hwnd ? Registry().QueueOf(hwnd) : CurrentQueue();
    return queue && queue->timers().Stop(hwnd, idTimer);
}
