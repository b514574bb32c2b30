// Windows of one process: the tree, destruction, placement, text, default processing and paint.
#include "desktop_link.h"
#include "focus.h"
#include "in_process.h"
#include "window_registry.h"

#include <pm/kernel.h>
#include <pm/win.h>

#include "messages.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using pm::test::Heard;

std::string Hex(HWND h) { return std::to_string(h); }

MRESULT EXPENTRY LoggingProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE:
        Heard().Add("create " + Hex(hwnd) + " " + std::to_string(static_cast<PCREATESTRUCT>(mp2)->id));
        return nullptr;
    case WM_DESTROY: {
        // A parent still reads its controls here.
        std::string line = "destroy " + Hex(hwnd);
        if (const HWND control = WinWindowFromID(hwnd, 10)) {
            char text[16] = "";
            WinQueryWindowText(control, sizeof text, text);
            line += " sees control 10 \"" + std::string(text) + "\"";
        }
        Heard().Add(line);
        return nullptr;
    }
    case WM_SIZE:
        Heard().Add("size " + std::to_string(SHORT1FROMMP(mp1)) + "x" + std::to_string(SHORT2FROMMP(mp1)) + " -> " +
                        std::to_string(static_cast<SHORT>(SHORT1FROMMP(mp2))) + "x" +
                        std::to_string(static_cast<SHORT>(SHORT2FROMMP(mp2))));
        return nullptr;
    case WM_USER + 1: {
        RECTL r{0, 0, 5, 5};
        WinInvalidateRect(hwnd, &r, FALSE);
        return nullptr;
    }
    case WM_PAINT:
        Heard().Add("paint " + Hex(hwnd));
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

MRESULT EXPENTRY RefusingProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CREATE)
        return MRFROMSHORT(TRUE);
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Logs each character key's press with its window; 'x' moves the focus to g_focus_next.
HWND g_focus_next = 0;
MRESULT EXPENTRY KeyProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CHAR && (SHORT1FROMMP(mp1) & KC_CHAR) && !(SHORT1FROMMP(mp1) & KC_KEYUP)) {
        const char ch = static_cast<char>(SHORT1FROMMP(mp2));
        Heard().Add(std::string(1, ch) + " " + Hex(hwnd));
        if (ch == 'x')
            WinSetFocus(HWND_DESKTOP, g_focus_next);
        return MRFROMSHORT(TRUE);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// For windows of other threads: each character key's press with the window's title; WM_USER + 5
// keeps the thread busy in its procedure until g_release.
std::atomic<int> g_busy{0};
std::atomic<bool> g_release{false};

MRESULT EXPENTRY TypedProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CHAR && (SHORT1FROMMP(mp1) & KC_CHAR) && !(SHORT1FROMMP(mp1) & KC_KEYUP)) {
        char title[32] = "";
        WinQueryWindowText(hwnd, sizeof title, title);
        Heard().Add(std::string(title) + " " + static_cast<char>(SHORT1FROMMP(mp2)));
        return MRFROMSHORT(TRUE);
    }
    if (msg == WM_USER + 5) {
        ++g_busy;
        while (!g_release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --g_busy;
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

std::vector<std::string> Typed() { return Heard().Lines(); }

// A thread with a top-level window of that title and a message loop, until it is destroyed.
class WindowThread {
public:
    explicit WindowThread(const char* title)
    {
        std::promise<HWND> made;
        auto ready = made.get_future();
        thread_ = std::thread([title, &made] {
            HAB hab = WinInitialize(0);
            HMQ hmq = WinCreateMsgQueue(hab, 0);
            WinRegisterClass(hab, const_cast<PSZ>("Typed"), TypedProc, 0, 0);
            made.set_value(WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("Typed"), const_cast<PSZ>(title), WS_VISIBLE,
                                           0, 0, 100, 80, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr));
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
        g_release = true;
        WinPostMsg(hwnd_, WM_QUIT, nullptr, nullptr);
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }

private:
    std::thread thread_;
    HWND hwnd_ = 0;
};

class Windows : public pm::test::InProcess {
protected:
    void SetUp() override
    {
        InProcess::SetUp();
        ASSERT_TRUE(WinRegisterClass(hab_, const_cast<PSZ>("Logging"), LoggingProc, CS_SIZEREDRAW, 8));
    }
    HWND Make(HWND parent, USHORT id, ULONG style = WS_VISIBLE, SHORT x = 0, SHORT y = 0, SHORT cx = 100,
              SHORT cy = 80)
    {
        return WinCreateWindow(parent, const_cast<PSZ>("Logging"), const_cast<PSZ>("t"), style, x, y, cx, cy, parent,
                               HWND_TOP, id, nullptr, nullptr);
    }
};

TEST_F(Windows, TreeQueriesAndDestructionParentFirst)
{
    const HWND top = Make(HWND_DESKTOP, 1);
    const HWND a = Make(top, 10);
    const HWND b = Make(top, 11);
    const HWND grandchild = Make(a, 20);
    ASSERT_TRUE(top && a && b && grandchild);
    EXPECT_EQ(Heard().Lines().front(), "create " + Hex(top) + " 1");
    EXPECT_EQ(WinQueryWindow(a, QW_PARENT, FALSE), top);
    EXPECT_EQ(WinQueryWindow(top, QW_PARENT, FALSE), HWND_DESKTOP);
    EXPECT_EQ(WinQueryWindow(top, QW_TOP, FALSE), b) << "the newest child is on top";
    EXPECT_EQ(WinQueryWindow(b, QW_NEXT, FALSE), a);
    EXPECT_EQ(WinWindowFromID(top, 11), b);
    EXPECT_EQ(WinWindowFromID(top, 20), NULLHANDLE) << "only direct children";
    EXPECT_EQ(WinWindowFromID(a, 20), grandchild);

    Heard().Clear();
    EXPECT_TRUE(WinDestroyWindow(top));
    // The parent first, its controls still there; then its children, the topmost first.
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"destroy " + Hex(top) + " sees control 10 \"t\"",
                                                        "destroy " + Hex(b), "destroy " + Hex(a),
                                                        "destroy " + Hex(grandchild)}));
    EXPECT_FALSE(WinIsWindow(hab_, a));
    EXPECT_FALSE(WinDestroyWindow(top));
    EXPECT_EQ(WinQueryWindow(top, QW_PARENT, FALSE), NULLHANDLE);
}

TEST_F(Windows, CreationFailuresReturnNull)
{
    ASSERT_TRUE(WinRegisterClass(hab_, const_cast<PSZ>("Refusing"), RefusingProc, 0, 0));
    EXPECT_EQ(WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("Refusing"), nullptr, 0, 0, 0, 1, 1, NULLHANDLE, HWND_TOP,
                              0, nullptr, nullptr),
              NULLHANDLE);
    EXPECT_EQ(WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("Unknown"), nullptr, 0, 0, 0, 1, 1, NULLHANDLE, HWND_TOP,
                              0, nullptr, nullptr),
              NULLHANDLE);
    EXPECT_EQ(Make(0x00F00001, 1), NULLHANDLE) << "a parent that does not exist";
    EXPECT_FALSE(WinRegisterClass(hab_, const_cast<PSZ>(""), LoggingProc, 0, 0));
    EXPECT_FALSE(WinRegisterClass(hab_, const_cast<PSZ>("NoProc"), nullptr, 0, 0));
}

// A program has a bounded number of windows, as the platform's handles are: past it, creation
// fails; once one goes, one more can be made.
TEST_F(Windows, AProgramMakesNoMoreWindowsThanItsBound)
{
    ASSERT_TRUE(WinRegisterClass(hab_, const_cast<PSZ>("Plain"), WinDefWindowProc, 0, 0));
    std::vector<HWND> made;
    for (;;) {
        const HWND hwnd = WinCreateWindow(HWND_OBJECT, const_cast<PSZ>("Plain"), nullptr, 0, 0, 0, 1, 1, NULLHANDLE,
                                          HWND_TOP, 0, nullptr, nullptr);
        if (!hwnd || made.size() > pm::protocol::kMaxWindowsPerProgram)
            break;
        made.push_back(hwnd);
    }
    EXPECT_EQ(made.size(), pm::protocol::kMaxWindowsPerProgram);
    ASSERT_TRUE(WinDestroyWindow(made.back()));
    made.pop_back();
    const HWND again = WinCreateWindow(HWND_OBJECT, const_cast<PSZ>("Plain"), nullptr, 0, 0, 0, 1, 1, NULLHANDLE,
                                       HWND_TOP, 0, nullptr, nullptr);
    EXPECT_NE(again, NULLHANDLE);
    made.push_back(again);
    for (const HWND hwnd : made)
        WinDestroyWindow(hwnd);
}

TEST_F(Windows, PlacementTextWordsAndDefaultClose)
{
    const HWND top = Make(HWND_DESKTOP, 1);
    const HWND child = Make(top, 100, WS_VISIBLE, 0, 0, 0, 0);
    Heard().Clear();
    EXPECT_TRUE(WinSetWindowPos(child, NULLHANDLE, 5, 5, 90, -3, SWP_SIZE | SWP_MOVE));
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"size 0x0 -> 90x-3"}));
    RECTL rect;
    ASSERT_TRUE(WinQueryWindowRect(child, &rect));
    EXPECT_EQ(rect.xRight, 90);
    EXPECT_TRUE(WinSetWindowPos(child, NULLHANDLE, 7, 7, 90, -3, SWP_SIZE | SWP_MOVE));
    EXPECT_TRUE(Heard().Take().empty()) << "no WM_SIZE without a change of size";

    EXPECT_TRUE(WinSetWindowText(top, const_cast<PSZ>("Generic Hook")));
    char text[64];
    EXPECT_EQ(WinQueryWindowText(top, sizeof text, text), 12);
    EXPECT_STREQ(text, "Generic Hook");
    EXPECT_EQ(WinQueryWindowText(top, 5, text), 4);
    EXPECT_STREQ(text, "Gene");
    EXPECT_EQ(WinQueryWindowTextLength(top), 12);
    auto listed = desktop_.Pmctl({"windows"});
    EXPECT_NE(listed.out.find("\tGeneric Hook\n"), std::string::npos) << listed.out;

    EXPECT_TRUE(WinSetWindowULong(top, 4, 0xCAFE));
    EXPECT_EQ(WinQueryWindowULong(top, 4), 0xCAFEu);
    EXPECT_FALSE(WinSetWindowULong(top, 6, 1)) << "past the class's window words";

    EXPECT_TRUE(WinShowWindow(top, FALSE));
    EXPECT_FALSE(WinIsWindowVisible(child));
    WinSendMsg(top, WM_CLOSE, nullptr, nullptr);
    QMSG q;
    while (WinGetMsg(hab_, &q, NULLHANDLE, 0, 0))
        WinDispatchMsg(hab_, &q);
    EXPECT_EQ(q.msg, WM_QUIT);
    EXPECT_EQ(q.hwnd, top);
}

TEST_F(Windows, PaintComesLastAndAFloodOfChangesCostsFewPaints)
{
    const HWND top = Make(HWND_DESKTOP, 1);
    const HWND child = Make(top, 2, WS_VISIBLE, 10, 10, 20, 20);
    RunUntilIdle();
    Heard().Clear();
    WinInvalidateRect(top, nullptr, TRUE);
    WinPostMsg(top, WM_USER, nullptr, nullptr);
    QMSG q;
    ASSERT_TRUE(WinGetMsg(hab_, &q, NULLHANDLE, 0, 0));
    EXPECT_EQ(q.msg, WM_USER) << "a posted message comes before a paint";
    ASSERT_TRUE(WinGetMsg(hab_, &q, NULLHANDLE, 0, 0));
    EXPECT_EQ(q.msg, WM_PAINT);
    EXPECT_EQ(q.hwnd, top) << "the parent paints before its child";
    WinDispatchMsg(hab_, &q);
    ASSERT_TRUE(WinGetMsg(hab_, &q, NULLHANDLE, 0, 0));
    EXPECT_EQ(q.hwnd, child);
    WinDispatchMsg(hab_, &q);

    // Another thread changes the window thousands of times, one synchronous send per change: the
    // window is painted at most once per display frame of that time, not once per change.
    Heard().Clear();
    constexpr int kChanges = 3000;
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::chrono::steady_clock::duration> took{};
    std::thread changer([&] {
        for (int i = 0; i < kChanges; ++i)
            WinSendMsg(top, WM_USER + 1, nullptr, nullptr);
        took = std::chrono::steady_clock::now() - start;
        WinPostQueueMsg(hmq_, WM_USER + 99, nullptr, nullptr);
    });
    while (WinGetMsg(hab_, &q, NULLHANDLE, 0, 0) && q.msg != WM_USER + 99)
        WinDispatchMsg(hab_, &q);
    changer.join();
    const auto frames = took.load() / std::chrono::microseconds(16667);
    const auto paints = static_cast<std::int64_t>(Heard().Count("paint " + Hex(top)));
    EXPECT_LE(paints, frames + 2) << kChanges << " changes in " << frames << " frames";
    EXPECT_LT(paints, kChanges / 10);
    RunUntilIdle();
    EXPECT_EQ(Heard().Lines().back(), "paint " + Hex(top)) << "the last change is painted too";
}

// Sends that keep coming without a pause, each of them a change, still leave the window its paint
// about once per display frame and its timer its beats: the queue looks at paints and timers as
// their frames and beats come, not only once the sends stop.
TEST_F(Windows, PaintsAndTimersKeepTheirPaceWhileSendsKeepComing)
{
    using Clock = std::chrono::steady_clock;
    const HWND top = Make(HWND_DESKTOP, 1);
    RunUntilIdle();
    Heard().Clear();
    ASSERT_EQ(WinStartTimer(hab_, top, 1, 20), 1);
    constexpr auto kFlood = std::chrono::milliseconds(600);
    std::atomic<long> sends{0};
    const auto start = Clock::now();
    // A thread with a queue of its own, as a program's reader is.
    std::thread sender([&] {
        const HAB hab = WinInitialize(0);
        const HMQ hmq = WinCreateMsgQueue(hab, 0);
        while (Clock::now() - start < kFlood) {
            WinSendMsg(top, WM_USER + 1, nullptr, nullptr);
            sends.fetch_add(1, std::memory_order_relaxed);
        }
        WinPostQueueMsg(hmq_, WM_USER + 99, nullptr, nullptr);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    });
    long timers = 0;
    QMSG q;
    while (WinGetMsg(hab_, &q, NULLHANDLE, 0, 0) && q.msg != WM_USER + 99) {
        timers += q.msg == WM_TIMER && q.hwnd == top;
        WinDispatchMsg(hab_, &q);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    sender.join();
    WinStopTimer(hab_, top, 1);
    const auto paints = static_cast<long>(Heard().Count("paint " + Hex(top)));
    // Loose lower bounds, as a loaded machine paces them: a third of the frames and of the beats.
    EXPECT_GE(paints, ms / 16.667 / 3) << sends.load() << " sends in " << ms << " ms";
    EXPECT_GE(timers, ms / 20 / 3) << sends.load() << " sends in " << ms << " ms";
    EXPECT_GT(sends.load(), 10 * paints) << "the sends kept coming between the paints";
}

// A filter passes over what it does not name and keeps waiting for what it does: a paint of its
// window comes when due, whichever other paints wait; outside the filter's range none comes; and
// the paints it passed over wait for the next loop without one.
TEST_F(Windows, AFilteredWaitTakesThePaintItNamesAndLeavesTheOthers)
{
    const HWND top = Make(HWND_DESKTOP, 1);
    const HWND child = Make(top, 2, WS_VISIBLE, 10, 10, 20, 20);
    RunUntilIdle();
    // A wait that nothing ends is ended, after a while, by a message for the child.
    constexpr USHORT kRescue = WM_USER + 7, kLater = WM_USER + 3;
    const auto get = [&](HWND filter, USHORT first, USHORT last, USHORT post = 0) {
        std::promise<void> got;
        std::thread rescue([&, future = got.get_future()] {
            if (post) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                WinPostMsg(child, post, nullptr, nullptr);
            }
            if (future.wait_for(std::chrono::seconds(10)) == std::future_status::timeout)
                WinPostMsg(child, kRescue, nullptr, nullptr);
        });
        QMSG q{};
        WinGetMsg(hab_, &q, filter, first, last);
        got.set_value();
        rescue.join();
        return q;
    };

    WinInvalidateRect(top, nullptr, TRUE); // the parent's paint comes first where nothing filters
    QMSG q = get(child, 0, 0);
    EXPECT_EQ(q.msg, WM_PAINT);
    EXPECT_EQ(q.hwnd, child);
    WinDispatchMsg(hab_, &q);
    WinInvalidateRect(child, nullptr, TRUE); // due again after a frame, the parent's due now
    q = get(child, 0, 0);
    EXPECT_EQ(q.msg, WM_PAINT) << "the child's paint keeps its wake-up";
    EXPECT_EQ(q.hwnd, child);
    WinDispatchMsg(hab_, &q);

    q = get(NULLHANDLE, WM_USER, WM_USER + 10, kLater);
    EXPECT_EQ(q.msg, kLater) << "no paint outside the range";
    q = get(NULLHANDLE, 0, 0);
    EXPECT_EQ(q.msg, WM_PAINT);
    EXPECT_EQ(q.hwnd, top) << "the paint passed over is still there";
}

// A window's placement, kept between asks, follows every move, size and show of its ancestors.
TEST_F(Windows, APlacementFollowsItsAncestorsMovesAndShows)
{
    const HWND top = Make(HWND_DESKTOP, 1, WS_VISIBLE, 0, 0, 200, 200);
    const HWND middle = Make(top, 2, WS_VISIBLE, 10, 20, 100, 100);
    const HWND low = Make(middle, 3, WS_VISIBLE, 5, 5, 150, 50);
    const auto place = [&] { return pm::win::Registry().Read([&](const pm::win::WindowTree& t) { return t.PlaceOf(low); }); };
    const auto expect = [&](const char* after, bool shown, LONG ox, LONG oy, RECTL clip) {
        SCOPED_TRACE(after);
        const pm::win::Placement p = place();
        EXPECT_EQ(p.top, top);
        EXPECT_EQ(p.shown, shown);
        EXPECT_EQ(p.ox, ox);
        EXPECT_EQ(p.oy, oy);
        EXPECT_EQ(std::vector<LONG>({p.clip.xLeft, p.clip.yBottom, p.clip.xRight, p.clip.yTop}),
                  std::vector<LONG>({clip.xLeft, clip.yBottom, clip.xRight, clip.yTop}));
    };
    expect("made", true, 15, 25, RECTL{15, 25, 110, 75});
    WinSetWindowPos(middle, NULLHANDLE, 30, 40, 0, 0, SWP_MOVE);
    expect("its parent moved", true, 35, 45, RECTL{35, 45, 130, 95});
    WinSetWindowPos(middle, NULLHANDLE, 0, 0, 60, 30, SWP_SIZE);
    expect("its parent shrank", true, 35, 45, RECTL{35, 45, 90, 70});
    WinSetWindowPos(top, NULLHANDLE, 0, 0, 50, 50, SWP_SIZE);
    expect("its top-level window shrank", true, 35, 45, RECTL{35, 45, 50, 50});
    WinShowWindow(middle, FALSE);
    expect("its parent hidden", false, 35, 45, RECTL{35, 45, 50, 50});
    WinSetWindowPos(middle, NULLHANDLE, 0, 0, 0, 0, SWP_SHOW);
    expect("its parent shown", true, 35, 45, RECTL{35, 45, 50, 50});
    WinShowWindow(top, FALSE);
    expect("its top-level window hidden", false, 35, 45, RECTL{35, 45, 50, 50});
    WinDestroyWindow(top);
}

// The first paint of a chain of nested windows costs the same per window however deep the chain:
// counted as lookups in the tree, for 500 and 2,000 levels. Before, every paint walked the window's
// ancestors, so a window 2,000 deep cost four times one 500 deep.
TEST_F(Windows, TheFirstPaintOfADeepTreeCostsTheSamePerWindow)
{
    const auto lookups = [] { return pm::win::Registry().Read([](const pm::win::WindowTree& t) { return t.lookups(); }); };
    const auto per_window = [&](int levels) {
        const HWND top = Make(HWND_DESKTOP, 1);
        HWND deepest = top;
        for (int level = 1; level <= levels; ++level)
            deepest = Make(deepest, static_cast<USHORT>(level), WS_VISIBLE, 0, 0, 100, 80);
        Heard().Clear();
        const auto before = lookups();
        QMSG q;
        while (pm::win::CurrentQueue()->HasPaint() && WinGetMsg(hab_, &q, NULLHANDLE, 0, 0))
            WinDispatchMsg(hab_, &q);
        const auto work = lookups() - before;
        const auto painted = Heard().Lines();
        EXPECT_EQ(std::count_if(painted.begin(), painted.end(), [](const std::string& line) { return line.starts_with("paint "); }),
                  levels + 1);
        EXPECT_EQ(painted.back(), "paint " + Hex(deepest)) << "parents paint before their children";
        EXPECT_TRUE(WinDestroyWindow(top));
        return static_cast<double>(work) / (levels + 1);
    };
    const double shallow = per_window(500);
    const double deep = per_window(2000);
    EXPECT_LT(deep, 1.25 * shallow) << "lookups per window: " << shallow << " at 500 levels, " << deep << " at 2000";
}

TEST_F(Windows, FocusMovesWithNotification)
{
    const HWND top = Make(HWND_DESKTOP, 1);
    const HWND child = Make(top, 2);
    EXPECT_TRUE(WinSetFocus(HWND_DESKTOP, child));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), child);
    EXPECT_FALSE(WinSetFocus(HWND_DESKTOP, 0x00F00001));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), child);
    WinDestroyWindow(child);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), NULLHANDLE);
}

// Keys that the desktop routed before it heard of a focus that the program moved go where the
// focus is when they are read, within the same top-level window; keys for another one stay its.
TEST_F(Windows, KeysTypedAheadFollowTheFocusWithinTheirWindow)
{
    ASSERT_TRUE(WinRegisterClass(hab_, const_cast<PSZ>("Keys"), KeyProc, 0, 0));
    const auto make = [](HWND parent, const char* name, SHORT x, SHORT y) {
        return WinCreateWindow(parent, const_cast<PSZ>("Keys"), const_cast<PSZ>(name), WS_VISIBLE, x, y, 100, 80,
                               parent, HWND_TOP, 1, nullptr, nullptr);
    };
    const HWND top = make(HWND_DESKTOP, "KeysTop", 10, 10);
    const HWND other = make(HWND_DESKTOP, "KeysOther", 300, 10);
    const HWND a = make(top, "a", 0, 0);
    const HWND b = make(top, "b", 0, 0);
    g_focus_next = b;
    WinSetFocus(HWND_DESKTOP, a);
    RunUntilIdle();
    Heard().Clear();
    // Routed while this thread reads nothing: all to a, the focus the desktop knows.
    ASSERT_EQ(desktop_.Pmctl({"key", "--to", "KeysTop", "x", "y", "z"}).status, 0);
    ASSERT_EQ(desktop_.Pmctl({"key", "--to", "KeysOther", "w"}).status, 0);
    RunUntilIdle();
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"x " + Hex(a), "y " + Hex(b), "z " + Hex(b), "w " + Hex(other)}));
    WinDestroyWindow(top);
    WinDestroyWindow(other);
}

// The desktop's end ends this process too: the case runs in a process of its own.
TEST_F(Windows, PostToAnotherProgramsWindowFailsWithoutADesktop)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const HWND foreign = 0x7FF00001; // a handle of another program's slot
            EXPECT_TRUE(WinPostMsg(foreign, WM_USER, nullptr, nullptr)) << "the desktop carries it";
            ::kill(desktop_.pid(), SIGKILL);
            // Once the desktop has gone, nothing can carry the message any more.
            BOOL posted = TRUE;
            for (int i = 0; i < 10000 && posted; ++i) {
                posted = WinPostMsg(foreign, WM_USER, nullptr, nullptr);
                if (posted)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_FALSE(posted);
            std::exit(HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(pm::win::kDesktopLostStatus), "the desktop at .* has ended");
}

TEST_F(Windows, FocusFromTheDesktopIsTakenOnlyByALivingWindow)
{
    const HWND top = Make(HWND_DESKTOP, 1);
    const HWND gone = Make(top, 10);
    ASSERT_TRUE(WinDestroyWindow(gone));
    // The desktop may still name a window that this process destroyed a moment ago.
    EXPECT_FALSE(pm::win::FocusMovedByDesktop(gone, true));
    EXPECT_NE(WinQueryFocus(HWND_DESKTOP), gone);
    EXPECT_TRUE(pm::win::FocusMovedByDesktop(top, true));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), top);
    EXPECT_FALSE(pm::win::FocusMovedByDesktop(gone, true));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), top) << "the living window keeps it";
}

TEST_F(Windows, QueriesOfWindowWordsLeaveTheRegistryUnchanged)
{
    // A procedure reads its words on every message; that must not count as a change of the
    // windows, which would make every sender look its target up again.
    const HWND top = Make(HWND_DESKTOP, 1);
    ASSERT_TRUE(WinSetWindowULong(top, 0, 7));
    const auto generation = pm::win::Registry().generation();
    EXPECT_EQ(WinQueryWindowULong(top, 0), 7u);
    EXPECT_EQ(WinQueryWindowPtr(top, 0), reinterpret_cast<PVOID>(7));
    EXPECT_EQ(pm::win::Registry().generation(), generation);
    ASSERT_TRUE(WinSetWindowULong(top, 4, 1));
    EXPECT_NE(pm::win::Registry().generation(), generation) << "a change is one";
}

} // namespace

namespace {

// Threads with windows read the desktop's connection themselves while they wait, the reader thread
// when none of them waits: each thread's keys reach its own window in the order typed, whichever
// thread read them; while every window thread is busy in a procedure, an answer of the desktop to
// a thread without windows still arrives, and the keys typed meanwhile follow in order.
TEST_F(Windows, KeysAndAnswersArriveWhicheverThreadReadsTheDesktop)
{
    WindowThread first("First");
    ASSERT_EQ(desktop_.Pmctl({"wait", "First"}).status, 0);
    WindowThread second("Second");
    ASSERT_EQ(desktop_.Pmctl({"wait", "Second"}).status, 0);
    const auto typed_to = [&](const std::string& title) {
        std::vector<std::string> keys;
        for (const auto& line : Typed())
            if (line.rfind(title + " ", 0) == 0)
                keys.push_back(line.substr(title.size() + 1));
        return keys;
    };
    ASSERT_EQ(desktop_.Pmctl({"key", "--to", "First", "a", "b"}).status, 0);
    ASSERT_EQ(desktop_.Pmctl({"key", "--to", "Second", "c", "d"}).status, 0);
    ASSERT_EQ(desktop_.Pmctl({"key", "--to", "First", "e"}).status, 0);
    ASSERT_TRUE(pm::test::Eventually([&] { return Typed().size() == 5; }));
    EXPECT_EQ(typed_to("First"), (std::vector<std::string>{"a", "b", "e"}));
    EXPECT_EQ(typed_to("Second"), (std::vector<std::string>{"c", "d"}));

    // Both busy: only the reader thread can read the answer to the hook's registration.
    g_release = false;
    WinPostMsg(first.hwnd(), WM_USER + 5, nullptr, nullptr);
    WinPostMsg(second.hwnd(), WM_USER + 5, nullptr, nullptr);
    ASSERT_TRUE(pm::test::Eventually([] { return g_busy.load() == 2; }));
    ASSERT_EQ(desktop_.Pmctl({"key", "--to", "Second", "f", "g"}).status, 0);
    ASSERT_EQ(desktop_.Pmctl({"key", "--to", "First", "h"}).status, 0);
    HMODULE module = 0;
    PFN entry = nullptr;
    ASSERT_EQ(DosLoadModule(nullptr, 0, const_cast<PSZ>("TESTHOOK"), &module), 0);
    ASSERT_EQ(DosGetProcAddr(module, const_cast<PSZ>("PASSHOOKPROC"), &entry), 0);
    EXPECT_TRUE(WinSetHook(hab_, NULLHANDLE, HK_INPUT, entry, module));
    EXPECT_EQ(g_busy.load(), 2);
    EXPECT_EQ(Typed().size(), 5u);
    g_release = true;
    ASSERT_TRUE(pm::test::Eventually([&] { return Typed().size() == 8; }));
    EXPECT_EQ(typed_to("First"), (std::vector<std::string>{"a", "b", "e", "h"}));
    EXPECT_EQ(typed_to("Second"), (std::vector<std::string>{"c", "d", "f", "g"}));
    EXPECT_TRUE(WinReleaseHook(hab_, NULLHANDLE, HK_INPUT, entry, module));
    DosFreeModule(module);
}

// A predefined class lends the core what the core needs of its windows through its class record;
// here a class stands in for each control, so that the core is tested without the controls.
HWND g_own_text = 0;

MRESULT EXPENTRY HookedProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_SYSCOMMAND)
        Heard().Add("syscommand " + std::to_string(SHORT1FROMMP(mp1)));
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

pm::win::ClassHooks StandInHooks()
{
    pm::win::ClassHooks hooks;
    hooks.frame = true;
    hooks.style_from_create_data = [](const void* data) -> ULONG { return data ? *static_cast<const ULONG*>(data) : 0; };
    hooks.erase_child_background = [](HWND child, HPS, const RECTL&) { Heard().Add("erase " + Hex(child)); };
    hooks.tree_check_state = [](const pm::win::Window& w) { return static_cast<std::uint8_t>(w.id == 7 ? 2 : 0xFF); };
    hooks.whole_text = [](HWND hwnd) -> std::optional<std::string> {
        return hwnd == g_own_text ? std::optional<std::string>("the control's own text") : std::nullopt;
    };
    hooks.translate_frame_key = [](HWND frame, MPARAM mp1, MPARAM) {
        Heard().Add("key " + Hex(frame));
        return SHORT1FROMMP(mp1) == KC_CHAR;
    };
    return hooks;
}

TEST_F(Windows, ThePredefinedClassesLendTheCoreWhatItAsksThroughTheirClass)
{
    pm::win::Registry().RegisterClass("#stand-in", pm::win::WindowClass{HookedProc, 0, 0, StandInHooks()});
    const auto make = [](HWND parent, USHORT id, ULONG data, const char* title) {
        return WinCreateWindow(parent, const_cast<PSZ>("#stand-in"), const_cast<PSZ>(title), WS_VISIBLE, 0, 0, 50,
                               40, parent, HWND_TOP, id, &data, nullptr);
    };
    const HWND top = make(HWND_DESKTOP, 1, 0x00400000UL, "Stand-in");
    const HWND plain = Make(top, FID_CLIENT);
    ASSERT_TRUE(top && plain);

    // The creation data becomes style through the class; a program's class has no such hook.
    EXPECT_EQ(pm::win::StyleOf(top) & 0x00400000UL, 0x00400000UL);
    EXPECT_EQ(pm::win::StyleOf(plain) & 0x00400000UL, ULONG{0});

    // The parent's class erases its child; a window whose parent lends nothing erases nothing.
    Heard().Clear();
    WinEndPaint(WinBeginPaint(plain, NULLHANDLE, nullptr));
    WinEndPaint(WinBeginPaint(top, NULLHANDLE, nullptr));
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"erase " + Hex(plain)}));

    // A key that a window left alone goes to the class of its FID_MENU or FID_SYSMENU child, once;
    // without such a child it climbs to the owner and no class hears of it.
    WinDefWindowProc(plain, WM_CHAR, MPFROMSHORT(KC_CHAR), MPFROM2SHORT('a', 0));
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {})) << "no menu child yet";
    ASSERT_TRUE(make(plain, FID_SYSMENU, 0, ""));
    EXPECT_TRUE(SHORT1FROMMR(WinDefWindowProc(plain, WM_CHAR, MPFROMSHORT(KC_CHAR), MPFROM2SHORT('a', 0))));
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"key " + Hex(plain)}));

    // pmctl's tree and close: the check state, a control's own text and being a frame come from
    // the class; a program's window is no frame to close.
    g_own_text = make(top, 7, 0, "");
    ASSERT_TRUE(g_own_text);
    ASSERT_TRUE(WinSetWindowText(Make(HWND_DESKTOP, 2), const_cast<PSZ>("Plain")));
    const auto pmctl = [&](std::vector<std::string> args) {
        auto done = std::async(std::launch::async, [&] { return desktop_.Pmctl(args); });
        EXPECT_TRUE(RunUntil([&] { return done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
        return done.get();
    };
    const auto tree = pmctl({"--json", "tree", "Stand-in"});
    EXPECT_EQ(tree.status, 0) << tree.err;
    EXPECT_NE(tree.out.find("\"id\":7,"), std::string::npos) << tree.out;
    EXPECT_NE(tree.out.find("\"checked\":2,\"text\":\"the control's own text\""), std::string::npos) << tree.out;
    EXPECT_EQ(tree.out.find("\"checked\":255"), std::string::npos) << tree.out;
    Heard().Clear();
    EXPECT_EQ(pmctl({"close", "Stand-in"}).status, 0);
    RunUntilIdle();
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"syscommand " + std::to_string(SC_CLOSE)}));
    EXPECT_NE(pmctl({"close", "Plain"}).status, 0);
    WinDestroyWindow(top);
}

} // namespace
