// Timers: WM_TIMER at the rate asked for, stopped, restarted and owned by the window's thread.
#include "in_process.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

MRESULT EXPENTRY PlainProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class Timers : public pm::test::InProcess {
protected:
    void SetUp() override
    {
        InProcess::SetUp();
        WinRegisterClass(hab_, const_cast<PSZ>("Plain"), PlainProc, 0, 0);
        hwnd_ = WinCreateWindow(HWND_OBJECT, const_cast<PSZ>("Plain"), nullptr, 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 0,
                                nullptr, nullptr);
        ASSERT_NE(hwnd_, NULLHANDLE);
    }

    // Counts the WM_TIMERs per (window, id) that this thread's queue gives for the duration;
    // on_timer may act on each.
    template <class F = bool (*)(const QMSG&)>
    std::map<std::pair<HWND, USHORT>, int> Count(Clock::duration duration, F on_timer = [](const QMSG&) { return true; })
    {
        std::map<std::pair<HWND, USHORT>, int> counts;
        const auto end = Clock::now() + duration;
        // A timer of its own ends the wait when nothing else comes.
        const USHORT clock = WinStartTimer(hab_, NULLHANDLE, 0, 5);
        QMSG q;
        while (Clock::now() < end && WinGetMsg(hab_, &q, NULLHANDLE, 0, 0)) {
            if (q.msg == WM_TIMER && !(q.hwnd == NULLHANDLE && SHORT1FROMMP(q.mp1) == clock)) {
                ++counts[{q.hwnd, SHORT1FROMMP(q.mp1)}];
                on_timer(q);
            }
            WinDispatchMsg(hab_, &q);
        }
        WinStopTimer(hab_, NULLHANDLE, clock);
        return counts;
    }

    HWND hwnd_ = 0;
};

TEST_F(Timers, ArriveAtTheRateAskedFor)
{
    ASSERT_EQ(WinStartTimer(hab_, hwnd_, 1, 20), 1);
    ASSERT_EQ(WinStartTimer(hab_, hwnd_, 2, 60), 2);
    const auto start = Clock::now();
    auto counts = Count(std::chrono::milliseconds(600));
    const double elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Never faster than asked; slower only by what the pacing of a busy machine costs.
    for (auto [id, period] : {std::pair<USHORT, double>{1, 20}, {2, 60}}) {
        const int n = counts[{hwnd_, id}];
        EXPECT_LE(n, elapsed_ms / period + 1) << "timer " << id;
        EXPECT_GE(n, elapsed_ms / period / 3) << "timer " << id;
    }
}

TEST_F(Timers, StopAndRestartChangeWhatArrives)
{
    struct Case {
        const char* what;
        HAB hab;
        HWND hwnd;
        USHORT id;
        USHORT expected;
    };
    const Case refused[] = {
        {"no anchor block", 0, hwnd_, 1, 0},
        {"no such window", hab_, 0x7FFF0001, 1, 0},
        {"id 0 for a window", hab_, hwnd_, 0, 0},
    };
    for (const auto& c : refused)
        EXPECT_EQ(WinStartTimer(c.hab, c.hwnd, c.id, 10), c.expected) << c.what;
    EXPECT_FALSE(WinStopTimer(hab_, hwnd_, 9));

    // Timer 1 stops at its first beat; timer 2 runs on.
    ASSERT_EQ(WinStartTimer(hab_, hwnd_, 1, 10), 1);
    ASSERT_EQ(WinStartTimer(hab_, hwnd_, 2, 10), 2);
    bool stopped_twice = true;
    auto counts = Count(std::chrono::milliseconds(200), [&](const QMSG& q) {
        if (SHORT1FROMMP(q.mp1) == 1)
            stopped_twice = WinStopTimer(hab_, hwnd_, 1) && WinStopTimer(hab_, hwnd_, 1);
        return true;
    });
    EXPECT_EQ((counts[{hwnd_, 1}]), 1);
    EXPECT_FALSE(stopped_twice);
    EXPECT_GE((counts[{hwnd_, 2}]), 3);

    // Starting a running timer again gives it the new period, not a second timer.
    ASSERT_EQ(WinStartTimer(hab_, hwnd_, 2, 1000), 2);
    counts = Count(std::chrono::milliseconds(300));
    EXPECT_EQ((counts[{hwnd_, 2}]), 0);
    EXPECT_TRUE(WinStopTimer(hab_, hwnd_, 2));
}

TEST_F(Timers, WithoutAWindowTheyGoToTheQueueWithIdsOfTheirOwn)
{
    const USHORT a = WinStartTimer(hab_, NULLHANDLE, 7, 10);
    const USHORT b = WinStartTimer(hab_, NULLHANDLE, 7, 10);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    EXPECT_NE(a, b);
    auto counts = Count(std::chrono::milliseconds(150));
    EXPECT_GE((counts[{NULLHANDLE, a}]), 2);
    EXPECT_GE((counts[{NULLHANDLE, b}]), 2);
    EXPECT_TRUE(WinStopTimer(hab_, NULLHANDLE, a));
    EXPECT_TRUE(WinStopTimer(hab_, NULLHANDLE, b));
}

// A thread that sits in its message loop and counts the WM_TIMERs its queue gives for its window.
std::atomic<int> g_timer_procs{0};
std::atomic<std::thread::id> g_timer_thread;

MRESULT EXPENTRY TimerProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_TIMER) {
        g_timer_thread = std::this_thread::get_id();
        ++g_timer_procs;
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST_F(Timers, BelongToTheThreadOfTheWindowAndEndWithIt)
{
    std::atomic<HWND> window{0};
    std::atomic<HMQ> queue{0};
    std::atomic<int> taken{0};
    std::thread::id loop_thread;
    std::thread loop([&] {
        loop_thread = std::this_thread::get_id();
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        queue = hmq;
        WinRegisterClass(hab, const_cast<PSZ>("Timed"), TimerProc, 0, 0);
        window = WinCreateWindow(HWND_OBJECT, const_cast<PSZ>("Timed"), nullptr, 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 0,
                                 nullptr, nullptr);
        QMSG q;
        while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0)) {
            if (q.msg == WM_TIMER)
                ++taken;
            WinDispatchMsg(hab, &q);
        }
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    });
    while (!window)
        std::this_thread::yield();
    const HWND hwnd = window;
    // Started from here while the other thread waits for anything at all: it wakes for the timer.
    // First a minute's beat, which that thread takes into its wait, then a short one.
    ASSERT_EQ(WinStartTimer(hab_, hwnd, 3, 60000), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(WinStartTimer(hab_, hwnd, 3, 10), 3);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (g_timer_procs < 3 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(g_timer_procs.load(), 3);
    EXPECT_EQ(g_timer_thread.load(), loop_thread);

    ASSERT_TRUE(WinDestroyWindow(hwnd));
    const int after_destroy = taken;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(taken.load(), after_destroy);
    EXPECT_FALSE(WinStopTimer(hab_, hwnd, 3));

    WinPostQueueMsg(queue, WM_QUIT, nullptr, nullptr);
    loop.join();
}

} // namespace
