// Anchor blocks, message queues and the messages between threads: the waiting and sending half of
// the window manager's calls.
#include "cross_process.h"
#include "desktop_channel.h"
#include "desktop_link.h"
#include "focus.h"
#include "input_hooks.h"
#include "painting.h"
#include "send_and_wait.h"
#include "window_registry.h"

#include <pm/win.h>

#include <string.h>
#include <time.h>

#include <cstring>
#include <vector>

using namespace pm::win;

namespace {

ULONG NowMs()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONG>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// The steady clock as of the kernel's last tick: on the same time line as the steady clock, never
// ahead of it and at most a tick behind (1 to 10 ms, less than a frame), read from memory that the
// kernel keeps, at a sixth of a precise reading's cost.
std::chrono::steady_clock::time_point CoarseNow()
{
    timespec ts;
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0)
        return std::chrono::steady_clock::now();
    return std::chrono::steady_clock::time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

// A thread that ends with its anchor block still open ends it then, after its queue, so that the
// last one still disconnects from the desktop.
struct AnchorBlock {
    HAB hab = 0;
    ~AnchorBlock()
    {
        if (hab)
            WinTerminate(hab);
    }
};

thread_local AnchorBlock t_anchor;
std::atomic<HAB> g_next_hab{1};

// A thread without a queue still needs something to wait on while its send runs elsewhere.
const std::shared_ptr<WakeSignal>& ThreadSignal()
{
    thread_local std::shared_ptr<WakeSignal> signal = std::make_shared<WakeSignal>();
    return signal;
}

// Where a send goes: the queue of the window's thread, and the message of its class whose text
// may travel in the send.
struct SendTarget {
    std::shared_ptr<MessageQueue> queue;
    USHORT read_only_text_message = 0;
};

// The target of the window that this thread last sent to, remembered while no window changes: a
// thread that sends again and again then never takes the registry's lock, which the receiver takes
// to find the window's procedure; contended, the lock would put both threads to sleep. A copy: a
// send that waits may run procedures that send elsewhere.
SendTarget TargetOfSend(HWND hwnd)
{
    struct Last {
        HWND hwnd = 0;
        std::uint64_t generation = 0;
        SendTarget target;
    };
    thread_local Last last;
    auto& r = Registry();
    const std::uint64_t generation = r.generation();
    if (last.hwnd != hwnd || last.generation != generation || !last.target.queue) {
        last.target = r.Read([&](const WindowTree& tree) {
            auto w = tree.Find(hwnd);
            return w ? SendTarget{w->queue, w->hooks.read_only_text_message} : SendTarget{};
        });
        last.hwnd = hwnd;
        last.generation = generation;
    }
    return last.target;
}

bool TakesInput(USHORT first, USHORT last)
{
    return (first == 0 && last == 0) || (first <= WM_CHAR && last >= WM_MOUSEFIRST);
}

} // namespace

namespace pm::win {

// Sends to the queue of another thread and waits for the answer, running meanwhile whatever is
// sent to this thread: two threads that send to each other never deadlock.
MRESULT SendAndWait(const std::shared_ptr<MessageQueue>& target, SentMessage& message)
{
    auto self = CurrentQueue();
    WakeSignal& signal = self ? *self->signal() : *ThreadSignal();
    message.reply_signal = &signal;
    // Not owned: the queue holds the message without counting references, and this frame
    // outlives its stay there.
    if (!target->PushSent(std::shared_ptr<SentMessage>(std::shared_ptr<SentMessage>(), &message)))
        return nullptr;
    while (message.done.load(std::memory_order_acquire) == SentMessage::kPending) {
        const std::uint32_t seen = signal.Value();
        if (message.done.load(std::memory_order_acquire) != SentMessage::kPending)
            break;
        if (self && self->RunSent())
            continue;
        signal.Wait(seen, std::nullopt, &message.done);
    }
    AwaitRelease(message);
    return message.result;
}

MRESULT SendAndWait(const std::shared_ptr<MessageQueue>& target, std::shared_ptr<SentMessage> message)
{
    return SendAndWait(target, *message);
}

} // namespace pm::win

extern "C" HAB APIENTRY WinInitialize(USHORT)
{
    if (t_anchor.hab)
        return t_anchor.hab;
    if (!ConnectDesktop())
        return NULLHANDLE;
    Registry().AddAnchorBlock();
    t_anchor.hab = g_next_hab++;
    return t_anchor.hab;
}

extern "C" BOOL APIENTRY WinTerminate(HAB hab)
{
    if (!hab || hab != t_anchor.hab)
        return FALSE;
    t_anchor.hab = 0;
    if (Registry().RemoveAnchorBlock())
        DisconnectDesktop();
    return TRUE;
}

extern "C" HMQ APIENTRY WinCreateMsgQueue(HAB hab, SHORT)
{
    if (!hab)
        return NULLHANDLE;
    if (auto q = CurrentQueue())
        return q->handle();
    auto q = Registry().CreateQueue(std::this_thread::get_id());
    SetCurrentQueue(q);
    if (ProgramEnding()) {
        QMSG quit{};
        quit.msg = WM_QUIT;
        q->Post(quit);
    }
    return q->handle();
}

void pm::win::DestroyCurrentQueue()
{
    auto q = CurrentQueue();
    if (!q)
        return;
    // The thread's windows go with its queue, each told with WM_DESTROY: every window of the queue
    // whose parent is not, with its descendants.
    const auto own_tops = Registry().Read([&](const WindowTree& tree) {
        std::vector<HWND> tops;
        for (auto& [hwnd, w] : tree.windows())
            if (auto parent = tree.Find(w->parent); w->queue == q && (!parent || parent->queue != q))
                tops.push_back(hwnd);
        return tops;
    });
    for (HWND hwnd : own_tops)
        WinDestroyWindow(hwnd);
    q->Close();
    Registry().RemoveQueue(q->handle());
    SetCurrentQueue(nullptr);
}

extern "C" BOOL APIENTRY WinDestroyMsgQueue(HMQ hmq)
{
    auto q = CurrentQueue();
    if (!q || q->handle() != hmq)
        return FALSE;
    DestroyCurrentQueue();
    return TRUE;
}

extern "C" BOOL APIENTRY WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, USHORT msgFilterFirst, USHORT msgFilterLast)
{
    auto q = CurrentQueue();
    if (!q || !pqmsg)
        return FALSE;
    for (;;) {
        const std::uint32_t seen = q->signal()->Value();
        const bool ran_sent = q->RunSent();
        if (auto m = q->TakePosted(hwndFilter, msgFilterFirst, msgFilterLast)) {
            *pqmsg = *m;
            return m->msg != WM_QUIT;
        }
        if (TakesInput(msgFilterFirst, msgFilterLast)) {
            if (auto m = q->TakeInput()) {
                if (m->msg == WM_CHAR)
                    m->hwnd = KeyTarget(m->hwnd, *q);
                if (CallInputHooks(hab, *m))
                    continue; // swallowed
                // A key may be an accelerator of the focus window's frame (Alt+F4 is Close):
                // the frame rewrites the message into its command.
                if (m->msg == WM_CHAR)
                    WinSendMsg(m->hwnd, WM_TRANSLATEACCEL, &*m, nullptr);
                *pqmsg = *m;
                return TRUE;
            }
        }
        const auto passes = [&](USHORT msg) {
            return (msgFilterFirst == 0 && msgFilterLast == 0) || (msgFilterFirst <= msg && msg <= msgFilterLast);
        };
        // A paint that the filter passes over is not taken: it keeps its turn and its wake-up.
        const bool paints = passes(WM_PAINT) && q->HasPaint(), timers = passes(WM_TIMER) && q->timers().Any();
        std::optional<std::chrono::steady_clock::time_point> wake_at;
        if (paints || timers) {
            // While sends keep coming (a reader's one per byte of a file), paints and timers go by
            // the coarse clock: each is looked at once its frame or its beat has come by the last
            // tick, a few milliseconds late at most, and no send pays a precise reading.
            const auto now = ran_sent ? CoarseNow() : std::chrono::steady_clock::now();
            if (HWND hwnd = paints ? NextPaint(*q, now, wake_at, hwndFilter) : 0) {
                *pqmsg = QMSG{hwnd, WM_PAINT, nullptr, nullptr, NowMs(), POINTL{0, 0}};
                return TRUE;
            }
            if (auto due = timers ? q->timers().TakeDue(hwndFilter, now, wake_at) : std::nullopt) {
                *pqmsg = QMSG{due->hwnd, WM_TIMER, MPFROMSHORT(due->id), nullptr, NowMs(), POINTL{0, 0}};
                return TRUE;
            }
        }
        if (q->OwnsTopWindow())
            WaitForMessages(q->signal(), seen, wake_at);
        else
            q->signal()->Wait(seen, wake_at);
    }
}

extern "C" MRESULT APIENTRY WinDispatchMsg(HAB, PQMSG pqmsg)
{
    if (!pqmsg || !pqmsg->hwnd)
        return nullptr;
    return CallWindowProc(pqmsg->hwnd, pqmsg->msg, pqmsg->mp1, pqmsg->mp2);
}

extern "C" MRESULT APIENTRY WinSendMsg(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    // A window of another process cannot take a pointer-carrying send: null, like a missing one.
    const SendTarget target = TargetOfSend(hwnd);
    if (!target.queue)
        return nullptr;
    if (target.queue->thread() == std::this_thread::get_id())
        return CallWindowProc(hwnd, msg, mp1, mp2);
    SentMessage message;
    message.hwnd = hwnd;
    message.msg = msg;
    message.mp1 = mp1;
    message.mp2 = mp2;
    // A text that the receiver only reads travels in the message when it is short: a reader that
    // sends each byte of a file then costs the receiver no read of the sender's buffer, and the
    // sender's next write to it no transfer of the line back.
    if (msg == target.read_only_text_message && msg && mp1) {
        const char* text = static_cast<const char*>(mp1);
        const std::size_t n = ::strnlen(text, SentMessage::kInlineText);
        if (n < SentMessage::kInlineText) {
            std::memcpy(message.text, text, n + 1);
            message.mp1 = message.text;
        }
    }
    return SendAndWait(target.queue, message);
}

extern "C" BOOL APIENTRY WinPostMsg(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    auto& r = Registry();
    auto target = hwnd == NULLHANDLE ? CurrentQueue() : r.QueueOf(hwnd);
    if (target)
        return target->Post(QMSG{hwnd, msg, mp1, mp2, NowMs(), POINTL{0, 0}});
    // Another program's window: the desktop carries the message, when there is one, and when its
    // parameters are values.
    if (hwnd > HWND_BOTTOM && pm::protocol::SlotOf(hwnd) != r.slot() && pm::win::CrossesProcesses(msg))
        return SendToDesktop(pm::protocol::PostTo{hwnd, msg, reinterpret_cast<std::uintptr_t>(mp1),
                                                  reinterpret_cast<std::uintptr_t>(mp2)});
    return FALSE;
}

extern "C" BOOL APIENTRY WinPostQueueMsg(HMQ hmq, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    auto target = Registry().FindQueue(hmq);
    if (!target)
        return FALSE;
    return target->Post(QMSG{NULLHANDLE, msg, mp1, mp2, NowMs(), POINTL{0, 0}});
}
