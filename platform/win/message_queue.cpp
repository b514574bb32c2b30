#include "message_queue.h"

#include "window_registry.h"

#include <algorithm>

namespace pm::win {

void Complete(SentMessage& message, MRESULT result)
{
    message.result = result;
    // Read before done changes: once kReleased is stored, a waiting sender may return and the
    // message be gone.
    WakeSignal* const signal = message.reply_signal;
    if (!signal) {
        message.done.store(SentMessage::kReleased, std::memory_order_release);
        return;
    }
    // A sender that still spins sees the answer itself; one that sleeps is woken. The sender
    // counts itself a sleeper before it looks at done, so one of the two sees the other.
    message.done.store(SentMessage::kAnswered, std::memory_order_seq_cst);
    if (signal->HasSleepers())
        signal->Notify();
    // The last access to the message. It comes after Notify because the signal belongs to the
    // sender too.
    message.done.store(SentMessage::kReleased, std::memory_order_release);
}

void AwaitRelease(const SentMessage& message)
{
    // The receiver is a few instructions from letting go, unless it was preempted right there.
    for (unsigned i = 0; message.done.load(std::memory_order_acquire) != SentMessage::kReleased; ++i) {
        // Gives up the processor on every 256th turn, at i = 255, 511 and so on, in case the
        // receiver needs it to finish.
        if ((i & 255) == 255)
            std::this_thread::yield();
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

bool MessageQueue::PushSent(std::shared_ptr<SentMessage> message)
{
    // A sender that waits keeps its message alive, so it may go by the mailbox; only when nothing
    // waits in the list, so that the messages of one sender keep their order.
    if (message->reply_signal && sent_count_.load(std::memory_order_acquire) == 0 && signal_->Deliver(message.get()))
        return true;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        sent_.push_back(std::move(message));
        sent_count_.store(sent_.size(), std::memory_order_release);
    }
    signal_->Notify();
    return true;
}

bool MessageQueue::Post(const QMSG& qmsg)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        posted_.push_back(qmsg);
        posted_count_.store(posted_.size(), std::memory_order_release);
    }
    signal_->Notify();
    return true;
}

bool MessageQueue::PushInput(const QMSG& qmsg)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        input_.push_back(qmsg);
        input_count_.store(input_.size(), std::memory_order_release);
    }
    signal_->Notify();
    return true;
}

void MessageQueue::AddPaint(HWND hwnd, int depth)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_ || paint_keys_.contains(hwnd))
            return;
        const PaintKey key{depth, paint_order_++, hwnd};
        paint_.insert(key);
        paint_keys_.emplace(hwnd, key);
        paint_count_.store(paint_.size(), std::memory_order_release);
        paint_adds_.fetch_add(1, std::memory_order_acq_rel);
        paint_not_before_.store(0, std::memory_order_release);
    }
    signal_->Notify();
}

void MessageQueue::SetPaintNotBefore(PaintClock::time_point t, std::uint64_t adds_seen)
{
    std::lock_guard lock(mutex_);
    if (paint_adds_.load(std::memory_order_acquire) == adds_seen)
        paint_not_before_.store(t.time_since_epoch().count(), std::memory_order_release);
}

void MessageQueue::RemovePaint(HWND hwnd)
{
    if (paint_count_.load(std::memory_order_acquire) == 0)
        return;
    std::lock_guard lock(mutex_);
    if (auto it = paint_keys_.find(hwnd); it != paint_keys_.end()) {
        paint_.erase(it->second);
        paint_keys_.erase(it);
    }
    paint_count_.store(paint_.size(), std::memory_order_release);
}

bool MessageQueue::RunSent()
{
    bool ran = false;
    for (;;) {
        std::shared_ptr<SentMessage> owned;
        auto* message = static_cast<SentMessage*>(signal_->TakeMail());
        if (!message) {
            if (sent_count_.load(std::memory_order_acquire) == 0)
                return ran;
            // Released before the procedure runs, which may itself post or send to this queue and
            // would lock the mutex again.
            std::lock_guard lock(mutex_);
            if (sent_.empty())
                return ran;
            owned = std::move(sent_.front());
            sent_.pop_front();
            sent_count_.store(sent_.size(), std::memory_order_release);
            message = owned.get();
        }
        ran = true;
        // A procedure that ends its thread (DosExit) unwinds through here: its sender gets 0.
        struct AnswerOnUnwind {
            SentMessage& message;
            bool answered = false;
            ~AnswerOnUnwind()
            {
                if (!answered)
                    Complete(message, nullptr);
            }
        } guard{*message};
        if (message->has_task) {
            message->task();
            Complete(*message, nullptr);
        } else {
            Complete(*message, CallWindowProc(message->hwnd, message->msg, message->mp1, message->mp2));
        }
        // A waiting sender may have taken the message with it by now, so the guard must not touch
        // it again.
        guard.answered = true;
    }
}

std::optional<QMSG> MessageQueue::TakePosted(HWND filter, USHORT first, USHORT last)
{
    if (posted_count_.load(std::memory_order_acquire) == 0)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    for (auto it = posted_.begin(); it != posted_.end(); ++it) {
        const bool window_ok = filter == 0 || it->hwnd == filter;
        // With a range of 0x100 to 0x109, a message 0x0FF stays in the list at its place and the
        // search goes on to the next.
        const bool range_ok = (first == 0 && last == 0) || (it->msg >= first && it->msg <= last);
        if (window_ok && range_ok) {
            QMSG q = *it;
            posted_.erase(it);
            posted_count_.store(posted_.size(), std::memory_order_release);
            return q;
        }
    }
    return std::nullopt;
}

std::optional<QMSG> MessageQueue::TakeInput()
{
    if (input_count_.load(std::memory_order_acquire) == 0)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    // The count was read without the lock, so the list itself decides.
    if (input_.empty())
        return std::nullopt;
    QMSG q = input_.front();
    input_.pop_front();
    input_count_.store(input_.size(), std::memory_order_release);
    return q;
}

void MessageQueue::Close()
{
    std::deque<std::shared_ptr<SentMessage>> waiting;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        waiting.swap(sent_);
        posted_.clear();
        input_.clear();
        paint_.clear();
        paint_keys_.clear();
        sent_count_ = posted_count_ = input_count_ = paint_count_ = 0;
    }
    timers_.Clear();
    // Mail that came before the seal is answered like the rest; later senders are refused.
    if (auto* mail = static_cast<SentMessage*>(signal_->Seal()))
        Complete(*mail, nullptr);
    for (auto& message : waiting)
        Complete(*message, nullptr);
}

} // namespace pm::win
