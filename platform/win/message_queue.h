// A thread's message queue: messages sent to it and waiting to run, posted messages, input
// messages and the windows that wait for WM_PAINT, behind one wake-up signal.
#pragma once

#include "timers.h"
#include "wake_signal.h"

#include <pm/win.h>

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace pm::win {

// A message sent from another thread (or work that must run on the queue's thread). A sender that
// waits keeps the message, usually on its stack, until it is released: the receiver answers it,
// wakes the sender if it sleeps, and only then lets go, so neither the message nor the sender's
// signal is touched once the sender may have returned.
struct alignas(64) SentMessage {
    static constexpr std::uint32_t kPending = 0, kAnswered = 1, kReleased = 2;

    // What the receiver of a message reads and writes shares one cache line, and no other data
    // shares it: every further line that the receiver reads from the sender's memory costs the
    // round trip a transfer there and, once the sender writes it again, one back.
    HWND hwnd = 0;
    USHORT msg = 0;
    bool has_task = false;
    MPARAM mp1 = nullptr, mp2 = nullptr;
    MRESULT result = nullptr;
    std::atomic<std::uint32_t> done{kPending};
    WakeSignal* reply_signal = nullptr; // null: nobody waits
    // A short text that the message carries for its receiver to read, mp1 pointing to it.
    static constexpr std::size_t kInlineText = 16;
    char text[kInlineText] = {};

    std::function<void()> task; // set by SetTask instead of a message

    void SetTask(std::function<void()> work)
    {
        task = std::move(work);
        has_task = true;
    }
};

class MessageQueue {
public:
    MessageQueue(HMQ handle, std::thread::id thread) : handle_(handle), thread_(thread) {}

    HMQ handle() const { return handle_; }
    std::thread::id thread() const { return thread_; }
    const std::shared_ptr<WakeSignal>& signal() const { return signal_; }
    Timers& timers() { return timers_; }
    // Whether the queue's thread made a top-level window, and so may read the desktop's input
    // itself while it waits.
    bool OwnsTopWindow() const { return owns_top_window_.load(std::memory_order_relaxed); }
    void MarkOwnsTopWindow() { owns_top_window_.store(true, std::memory_order_relaxed); }

    // False once the queue is closed: its thread no longer reads it.
    bool PushSent(std::shared_ptr<SentMessage> message);
    bool Post(const QMSG& qmsg);
    bool PushInput(const QMSG& qmsg);
    // A window that waits for WM_PAINT, `depth` below the desktop: the shallowest paint first.
    void AddPaint(HWND hwnd, int depth);
    void RemovePaint(HWND hwnd);

    // Runs every sent message that waits, in order; true when it ran any.
    bool RunSent();
    // The first posted message that passes the filter (hwnd 0 and range 0-0 pass everything).
    std::optional<QMSG> TakePosted(HWND filter, USHORT first, USHORT last);
    std::optional<QMSG> TakeInput();
    // Calls visit(hwnd) for the windows that wait for WM_PAINT (only `only` when it is not 0),
    // parents before children and otherwise in the order they came, until it answers kStop; kDrop
    // takes the window off. Under the queue's lock: visit may read the window tree but must not
    // call the queue.
    enum class PaintVisit { kNext, kDrop, kStop };
    template <class F> void VisitPaint(F&& visit, HWND only = 0)
    {
        if (paint_count_.load(std::memory_order_acquire) == 0)
            return;
        std::lock_guard lock(mutex_);
        if (only) {
            auto key = paint_keys_.find(only);
            if (key != paint_keys_.end() && visit(only) == PaintVisit::kDrop) {
                paint_.erase(key->second);
                paint_keys_.erase(key);
            }
            paint_count_.store(paint_.size(), std::memory_order_release);
            return;
        }
        for (auto it = paint_.begin(); it != paint_.end();) {
            const PaintVisit what = visit(it->hwnd);
            if (what == PaintVisit::kStop)
                break;
            if (what == PaintVisit::kDrop) {
                paint_keys_.erase(it->hwnd);
                it = paint_.erase(it);
            } else {
                ++it;
            }
        }
        paint_count_.store(paint_.size(), std::memory_order_release);
    }
    bool HasPaint() const { return paint_count_.load(std::memory_order_acquire) != 0; }
    // Nothing waits: no message sent or posted, no input, no window that waits for WM_PAINT.
    bool Idle() const
    {
        return sent_count_.load(std::memory_order_acquire) == 0 && !signal_->HasMail() &&
               posted_count_.load(std::memory_order_acquire) == 0 && input_count_.load(std::memory_order_acquire) == 0 &&
               !HasPaint();
    }
    // When every paint candidate waits for its frame until a time, WinGetMsg need not look at them
    // again before it: a new candidate clears the time.
    using PaintClock = std::chrono::steady_clock;
    std::uint64_t PaintAdds() const { return paint_adds_.load(std::memory_order_acquire); }
    // Only while no candidate came since PaintAdds() gave adds_seen.
    void SetPaintNotBefore(PaintClock::time_point t, std::uint64_t adds_seen);
    std::optional<PaintClock::time_point> PaintNotBefore() const
    {
        const auto ticks = paint_not_before_.load(std::memory_order_acquire);
        if (ticks == 0)
            return std::nullopt;
        return PaintClock::time_point(PaintClock::duration(ticks));
    }

    // Answers every waiting sender with 0 and refuses everything from now on; called by the
    // queue's thread when it destroys its queue, so that no sender waits for ever.
    void Close();

private:
    HMQ handle_;
    std::thread::id thread_;
    // Apart from the reference counts before the queue, which every sender's copy of its pointer
    // writes: the waiting thread reads this on every turn.
    alignas(64) std::shared_ptr<WakeSignal> signal_ = std::make_shared<WakeSignal>();
    Timers timers_;
    std::atomic<bool> owns_top_window_{false};
    std::mutex mutex_;
    // How many of each wait, kept under the mutex and read without it, so that a thread that looks
    // at an empty list touches no lock that its senders write.
    std::atomic<std::size_t> sent_count_{0}, posted_count_{0}, input_count_{0}, paint_count_{0};
    bool closed_ = false;
    std::deque<std::shared_ptr<SentMessage>> sent_;
    std::deque<QMSG> posted_;
    std::deque<QMSG> input_;
    struct PaintKey {
        int depth;
        std::uint64_t order;
        HWND hwnd;
        auto operator<=>(const PaintKey&) const = default;
    };
    std::set<PaintKey> paint_;
    std::unordered_map<HWND, PaintKey> paint_keys_;
    std::uint64_t paint_order_ = 0;
    std::atomic<PaintClock::rep> paint_not_before_{0};
    std::atomic<std::uint64_t> paint_adds_{0};
};

// Answers a sent message with its result, wakes its sender if it sleeps, and releases it.
void Complete(SentMessage& message, MRESULT result);
// For the sender that saw the answer: returns once the receiver has let go of the message.
void AwaitRelease(const SentMessage& message);

} // namespace pm::win
