// Anchor blocks, message queues and the messages between threads: the waiting and sending half of
// the window manager's calls.
#include "desktop_link.h"
#include "input_hooks.h"
#include "painting.h"
#include "send_and_wait.h"
#include "window_registry.h"

#include <pm/win.h>

#include <time.h>

#include <vector>

using namespace pm::win;

namespace {

ULONG NowMs()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONG>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

thread_local HAB t_hab = 0;
std::atomic<HAB> g_next_hab{1};

// A thread without a queue still needs something to wait on while its send runs elsewhere.
const std::shared_ptr<WakeSignal>& ThreadSignal()
{
    thread_local std::shared_ptr<WakeSignal> signal = std::make_shared<WakeSignal>();
    return signal;
}

bool TakesInput(USHORT first, USHORT last)
{
    return (first == 0 && last == 0) || (first <= WM_CHAR && last >= WM_MOUSEFIRST);
}

} // namespace

namespace pm::win {

// Sends to the queue of another thread and waits for the answer, running meanwhile whatever is
// sent to this thread: two threads that send to each other never deadlock.
MRESULT SendAndWait(const std::shared_ptr<MessageQueue>& target, std::shared_ptr<SentMessage> message)
{
    auto self = CurrentQueue();
    const auto& signal = self ? self->signal() : ThreadSignal();
    message->reply_signal = signal;
    const std::shared_ptr<SentMessage> keep = message; // the receiver drops its reference when done
    auto* raw = keep.get();
    if (!target->PushSent(std::move(message)))
        return nullptr;
    while (!raw->done.load(std::memory_order_acquire)) {
        const std::uint32_t seen = signal->Value();
        if (raw->done.load(std::memory_order_acquire))
            break;
        if (self && self->RunSent())
            continue;
        signal->Wait(seen);
    }
    return raw->result;
}

} // namespace pm::win

extern "C" HAB APIENTRY WinInitialize(USHORT)
{
    if (t_hab)
        return t_hab;
    if (!ConnectDesktop())
        return NULLHANDLE;
    Registry().AddAnchorBlock();
    t_hab = g_next_hab++;
    return t_hab;
}

extern "C" BOOL APIENTRY WinTerminate(HAB hab)
{
    if (!hab || hab != t_hab)
        return FALSE;
    t_hab = 0;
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
    return q->handle();
}

extern "C" BOOL APIENTRY WinDestroyMsgQueue(HMQ hmq)
{
    auto q = CurrentQueue();
    if (!q || q->handle() != hmq)
        return FALSE;
    // The thread's windows go with its queue, each told with WM_DESTROY.
    const auto own_tops = Registry().Read([&](const WindowTree& tree) {
        std::vector<HWND> tops;
        for (auto& [hwnd, w] : tree.windows())
            if (w->queue == q && !tree.Find(w->parent))
                tops.push_back(hwnd);
        return tops;
    });
    for (HWND hwnd : own_tops)
        WinDestroyWindow(hwnd);
    q->Close();
    Registry().RemoveQueue(hmq);
    SetCurrentQueue(nullptr);
    return TRUE;
}

extern "C" BOOL APIENTRY WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, USHORT msgFilterFirst, USHORT msgFilterLast)
{
    auto q = CurrentQueue();
    if (!q || !pqmsg)
        return FALSE;
    for (;;) {
        const std::uint32_t seen = q->signal()->Value();
        q->RunSent();
        if (auto m = q->TakePosted(hwndFilter, msgFilterFirst, msgFilterLast)) {
            *pqmsg = *m;
            return m->msg != WM_QUIT;
        }
        if (TakesInput(msgFilterFirst, msgFilterLast)) {
            if (auto m = q->TakeInput()) {
                if (CallInputHooks(hab, *m))
                    continue; // swallowed
                *pqmsg = *m;
                return TRUE;
            }
        }
        std::optional<std::chrono::steady_clock::time_point> wake_at;
        if (HWND hwnd = NextPaint(*q, wake_at); hwnd && (!hwndFilter || hwnd == hwndFilter)) {
            *pqmsg = QMSG{hwnd, WM_PAINT, nullptr, nullptr, NowMs(), POINTL{0, 0}};
            return TRUE;
        }
        const bool timers_pass =
            (msgFilterFirst == 0 && msgFilterLast == 0) || (msgFilterFirst <= WM_TIMER && WM_TIMER <= msgFilterLast);
        if (timers_pass)
            if (auto due = q->timers().TakeDue(hwndFilter, std::chrono::steady_clock::now(), wake_at)) {
                *pqmsg = QMSG{due->hwnd, WM_TIMER, MPFROMSHORT(due->id), nullptr, NowMs(), POINTL{0, 0}};
                return TRUE;
            }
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
    auto target = Registry().QueueOf(hwnd);
    if (!target)
        return nullptr;
    if (target->thread() == std::this_thread::get_id())
        return CallWindowProc(hwnd, msg, mp1, mp2);
    auto message = std::make_shared<SentMessage>();
    message->hwnd = hwnd;
    message->msg = msg;
    message->mp1 = mp1;
    message->mp2 = mp2;
    return SendAndWait(target, std::move(message));
}

extern "C" BOOL APIENTRY WinPostMsg(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    auto& r = Registry();
    auto target = hwnd == NULLHANDLE ? CurrentQueue() : r.QueueOf(hwnd);
    if (target)
        return target->Post(QMSG{hwnd, msg, mp1, mp2, NowMs(), POINTL{0, 0}});
    if (hwnd > HWND_BOTTOM && pm::protocol::SlotOf(hwnd) != r.slot()) {
        SendToDesktop(pm::protocol::PostTo{hwnd, msg, reinterpret_cast<std::uintptr_t>(mp1),
                                           reinterpret_cast<std::uintptr_t>(mp2)});
        return TRUE;
    }
    return FALSE;
}

extern "C" BOOL APIENTRY WinPostQueueMsg(HMQ hmq, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    auto target = Registry().FindQueue(hmq);
    if (!target)
        return FALSE;
    return target->Post(QMSG{NULLHANDLE, msg, mp1, mp2, NowMs(), POINTL{0, 0}});
}
