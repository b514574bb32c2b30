// Queues and messages between threads: where procedures run, sends that cross while both sides
// wait, posts to a queue without windows, and the end of a message loop.
#include "in_process.h"
#include "message_queue.h"
#include "window_registry.h"

#include <pm/kernel.h>
#include <pm/win.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<std::thread::id> g_ran_on;
HWND g_peer; // the window a procedure sends back to
std::atomic<int> g_destroyed{0};

MRESULT EXPENTRY RecordingProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_USER) {
        g_ran_on = std::this_thread::get_id();
        return MRFROMLONG(LONGFROMMP(mp1) * 2);
    }
    if (msg == WM_USER + 1) // send back to the sender's window while the sender waits for us
        return MRFROMLONG(LONGFROMMR(WinSendMsg(g_peer, WM_USER, mp1, mp2)) + 1);
    if (msg == WM_USER + 3) { // a slow answer: the sender has gone to sleep by then
        std::this_thread::sleep_for(std::chrono::milliseconds(LONGFROMMP(mp2)));
        return MRFROMLONG(LONGFROMMP(mp1) + 1);
    }
    if (msg == WM_USER + 4) // the procedure ends its thread before it answers
        DosExit(EXIT_THREAD, 0);
    if (msg == WM_DESTROY)
        ++g_destroyed;
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// On a thread that reads nothing: a message sent to it waits in its queue.
bool SendWaits() { return !pm::win::CurrentQueue()->Idle(); }

// A thread with its own anchor block, queue and window, running a message loop until WM_QUIT.
class WindowThread {
public:
    WindowThread()
    {
        std::promise<HWND> made;
        auto ready = made.get_future();
        thread_ = std::thread([this, &made] {
            HAB hab = WinInitialize(0);
            HMQ hmq = WinCreateMsgQueue(hab, 0);
            WinRegisterClass(hab, const_cast<PSZ>("Recording"), RecordingProc, 0, 0);
            id_ = std::this_thread::get_id();
            made.set_value(WinCreateWindow(HWND_OBJECT, const_cast<PSZ>("Recording"), nullptr, 0, 0, 0, 0, 0,
                                           NULLHANDLE, HWND_TOP, 0, nullptr, nullptr));
            QMSG q;
            while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0))
                WinDispatchMsg(hab, &q);
            WinDestroyMsgQueue(hmq);
            WinTerminate(hab);
        });
        hwnd_ = ready.get();
    }
    ~WindowThread()
    {
        WinPostMsg(hwnd_, WM_QUIT, nullptr, nullptr);
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }
    std::thread::id id() const { return id_; }

private:
    std::thread thread_;
    std::thread::id id_;
    HWND hwnd_;
};

class Messages : public pm::test::InProcess {
protected:
    void SetUp() override
    {
        InProcess::SetUp();
        WinRegisterClass(hab_, const_cast<PSZ>("Recording"), RecordingProc, 0, 0);
    }
};

TEST_F(Messages, SendRunsTheProcedureOnTheWindowsThreadAndReturnsItsResult)
{
    WindowThread other;
    EXPECT_EQ(LONGFROMMR(WinSendMsg(other.hwnd(), WM_USER, MPFROMLONG(21), nullptr)), 42u);
    EXPECT_EQ(g_ran_on.load(), other.id());
    // The same thread: a direct call.
    HWND mine = WinCreateWindow(HWND_OBJECT, const_cast<PSZ>("Recording"), nullptr, 0, 0, 0, 0, 0, NULLHANDLE,
                                HWND_TOP, 0, nullptr, nullptr);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(mine, WM_USER, MPFROMLONG(5), nullptr)), 10u);
    EXPECT_EQ(g_ran_on.load(), std::this_thread::get_id());
    EXPECT_EQ(WinSendMsg(0x00F00001, WM_USER, nullptr, nullptr), nullptr) << "no such window";
}

TEST_F(Messages, SenderKeepsServingSendsWhileItWaits)
{
    // The main thread sends to the other thread, whose procedure sends back to the main thread's
    // window before it answers: the waiting sender runs that send itself.
    WindowThread other;
    g_peer = WinCreateWindow(HWND_OBJECT, const_cast<PSZ>("Recording"), nullptr, 0, 0, 0, 0, 0, NULLHANDLE,
                             HWND_TOP, 0, nullptr, nullptr);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(other.hwnd(), WM_USER + 1, MPFROMLONG(4), nullptr)), 9u);
    EXPECT_EQ(g_ran_on.load(), std::this_thread::get_id());
}

TEST_F(Messages, ReaderThreadSendsToAMainThreadInsideAModalLoop)
{
    // The reader thread (no window of its own) sends to the main thread while the main thread runs
    // a nested message loop that ends on a posted message, as a message box does.
    HWND mine = WinCreateWindow(HWND_OBJECT, const_cast<PSZ>("Recording"), nullptr, 0, 0, 0, 0, 0, NULLHANDLE,
                                HWND_TOP, 0, nullptr, nullptr);
    std::atomic<ULONG> total{0};
    std::thread reader([&] {
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        for (ULONG i = 1; i <= 500; ++i)
            total += LONGFROMMR(WinSendMsg(mine, WM_USER, MPFROMLONG(i), nullptr));
        WinPostMsg(mine, WM_USER + 2, nullptr, nullptr); // ends the modal loop
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    });
    QMSG q;
    while (WinGetMsg(hab_, &q, NULLHANDLE, 0, 0) && q.msg != WM_USER + 2)
        WinDispatchMsg(hab_, &q);
    reader.join();
    EXPECT_EQ(total.load(), 500u * 501u);
}

TEST_F(Messages, QueueMessagesReachAWindowlessThreadAndWmQuitEndsItsLoop)
{
    std::promise<HMQ> made;
    auto queue = made.get_future();
    std::vector<QMSG> got;
    BOOL last_result = TRUE;
    std::thread reader([&] {
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        made.set_value(hmq);
        QMSG q;
        while ((last_result = WinGetMsg(hab, &q, NULLHANDLE, 0, 0)))
            got.push_back(q);
        got.push_back(q);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    });
    const HMQ hmq = queue.get();
    int stream = 0;
    EXPECT_TRUE(WinPostQueueMsg(hmq, WM_USER, &stream, nullptr));
    EXPECT_TRUE(WinPostQueueMsg(hmq, WM_USER + 7, nullptr, MPFROMLONG(3)));
    EXPECT_TRUE(WinPostQueueMsg(hmq, WM_QUIT, nullptr, nullptr));
    reader.join();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].hwnd, NULLHANDLE);
    EXPECT_EQ(got[0].msg, WM_USER);
    EXPECT_EQ(got[0].mp1, &stream);
    EXPECT_EQ(got[1].msg, WM_USER + 7);
    EXPECT_EQ(got[2].msg, WM_QUIT);
    EXPECT_FALSE(last_result);
    EXPECT_FALSE(WinPostQueueMsg(hmq, WM_USER, nullptr, nullptr)) << "the queue is gone";
}

TEST_F(Messages, SendToAThreadThatDestroysItsQueueIsAnswered)
{
    // The receiver ends without reading: its waiting senders get 0 instead of waiting for ever.
    std::promise<HWND> made;
    auto window = made.get_future();
    std::promise<void> release;
    auto go = release.get_future();
    std::thread receiver([&] {
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        made.set_value(WinCreateWindow(HWND_OBJECT, const_cast<PSZ>("Recording"), nullptr, 0, 0, 0, 0, 0,
                                       NULLHANDLE, HWND_TOP, 0, nullptr, nullptr));
        go.wait();
        EXPECT_TRUE(pm::test::Eventually(SendWaits));
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    });
    const HWND hwnd = window.get();
    release.set_value();
    EXPECT_EQ(WinSendMsg(hwnd, WM_USER, MPFROMLONG(1), nullptr), nullptr);
    receiver.join();
}

TEST_F(Messages, SendsFromManyThreadsAreEachAnsweredOnceWhetherTheReceiverSpinsOrSleeps)
{
    // Four senders at once, some answered at once, some slowly, with pauses that let the receiver
    // and the senders fall asleep between sends: no answer is lost, none goes to the wrong sender.
    WindowThread other;
    std::vector<std::thread> senders;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            HAB hab = WinInitialize(0);
            HMQ hmq = t % 2 ? WinCreateMsgQueue(hab, 0) : NULLHANDLE; // with and without a queue
            std::mt19937 random(t);
            for (LONG i = 0; i < 400; ++i) {
                const LONG value = t * 100000 + i;
                const bool slow = random() % 50 == 0;
                const ULONG answer = slow ? LONGFROMMR(WinSendMsg(other.hwnd(), WM_USER + 3, MPFROMLONG(value), MPFROMLONG(2)))
                                          : LONGFROMMR(WinSendMsg(other.hwnd(), WM_USER, MPFROMLONG(value), nullptr));
                if (answer != static_cast<ULONG>(slow ? value + 1 : value * 2))
                    ++wrong;
                if (random() % 8 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
            }
            if (hmq)
                WinDestroyMsgQueue(hmq);
            WinTerminate(hab);
        });
    for (auto& sender : senders)
        sender.join();
    EXPECT_EQ(wrong.load(), 0);
}

// How a thread can end with its queue still open; each time its window goes and the sender that
// waits on it gets 0.
enum class QueueLeftOpen { ThreadReturns, ProcedureEndsTheThread };

class SendToAnEndedThread : public Messages, public ::testing::WithParamInterface<QueueLeftOpen> {};

TEST_P(SendToAnEndedThread, IsAnsweredAndTheThreadsWindowsAreGone)
{
    const QueueLeftOpen how = GetParam();
    g_destroyed = 0;
    std::promise<HWND> made;
    auto window = made.get_future();
    std::promise<void> release;
    auto go = release.get_future();
    std::thread receiver([&] {
        HAB hab = WinInitialize(0);
        WinCreateMsgQueue(hab, 0);
        const HWND top = WinCreateWindow(HWND_OBJECT, const_cast<PSZ>("Recording"), nullptr, 0, 0, 0, 0, 0,
                                         NULLHANDLE, HWND_TOP, 0, nullptr, nullptr);
        WinCreateWindow(top, const_cast<PSZ>("Recording"), nullptr, 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr,
                        nullptr);
        made.set_value(top);
        go.wait();
        if (how == QueueLeftOpen::ThreadReturns) {
            EXPECT_TRUE(pm::test::Eventually(SendWaits));
            return;
        }
        QMSG q;
        while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0))
            WinDispatchMsg(hab, &q);
    });
    const HWND hwnd = window.get();
    release.set_value();
    // The send runs on a thread of its own, so that a send that waits for ever fails the test.
    std::promise<MRESULT> answer;
    auto answered = answer.get_future();
    const USHORT msg = how == QueueLeftOpen::ThreadReturns ? WM_USER : WM_USER + 4;
    std::thread sender([&answer, hwnd, msg] {
        HAB hab = WinInitialize(0);
        answer.set_value(WinSendMsg(hwnd, msg, MPFROMLONG(1), nullptr));
        WinTerminate(hab);
    });
    if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the send still waits on a thread that ended";
        sender.detach();
        receiver.detach();
        return;
    }
    EXPECT_EQ(answered.get(), nullptr);
    sender.join();
    receiver.join();
    EXPECT_FALSE(WinIsWindow(hab_, hwnd));
    EXPECT_EQ(g_destroyed.load(), 2) << "the window and its child were told";
    EXPECT_EQ(WinSendMsg(hwnd, WM_USER, MPFROMLONG(1), nullptr), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ends, SendToAnEndedThread,
                         ::testing::Values(QueueLeftOpen::ThreadReturns, QueueLeftOpen::ProcedureEndsTheThread),
                         [](const auto& info) {
                             return info.param == QueueLeftOpen::ThreadReturns ? "ThreadReturns"
                                                                               : "ProcedureEndsTheThread";
                         });

// A class may name one message whose mp1 is a text that the receiver only reads (the edit
// control's insertion): sent from another thread, a short one arrives as the message's own copy;
// a longer one, and every other message, as the sender's pointer.
constexpr USHORT kReadsText = WM_USER + 5;
const char* g_text_at = nullptr; // the receiver's mp1, read by the sender once its send returns
std::string g_text;

MRESULT EXPENTRY ReadsTextProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == kReadsText || msg == kReadsText + 1) {
        g_text_at = static_cast<const char*>(mp1);
        g_text = g_text_at;
        return MRFROMSHORT(TRUE);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST_F(Messages, TheTextOfTheClassesReadOnlyTextMessageTravelsInTheSendWhenShort)
{
    pm::win::Registry().RegisterClass(
        pm::win::ClassRecord{"ReadsText", ReadsTextProc, 0, pm::win::ClassHooks{.read_only_text_message = kReadsText}});
    std::promise<HWND> made;
    std::thread receiver([&made] {
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        made.set_value(WinCreateWindow(HWND_OBJECT, const_cast<PSZ>("ReadsText"), nullptr, 0, 0, 0, 0, 0, NULLHANDLE,
                                       HWND_TOP, 0, nullptr, nullptr));
        QMSG q;
        while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0))
            WinDispatchMsg(hab, &q);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    });
    const HWND hwnd = made.get_future().get();
    ASSERT_NE(hwnd, NULLHANDLE);
    const struct {
        USHORT msg;
        std::string text;
        bool copied;
    } cases[] = {
        {kReadsText, "", true},
        {kReadsText, std::string(15, 'a'), true},
        {kReadsText, std::string(16, 'b'), false},
        {kReadsText + 1, "other", false},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(SHORT1FROMMR(WinSendMsg(hwnd, c.msg, const_cast<char*>(c.text.c_str()), nullptr)));
        EXPECT_EQ(g_text, c.text);
        EXPECT_EQ(g_text_at != c.text.c_str(), c.copied) << c.text.size() << " bytes, message " << c.msg;
    }
    WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
    receiver.join();
}

} // namespace
