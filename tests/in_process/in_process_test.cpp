// The in-process fixture itself: what running until idle runs and what it leaves, and how a log is
// held against the sequence a test expects.
#include "in_process.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pm::test::Heard;

constexpr USHORT kChain = WM_USER + 1; // posts itself again mp1 more times
constexpr USHORT kRepaint = WM_USER + 2;

std::string Hex(HWND hwnd) { return std::to_string(hwnd); }

MRESULT EXPENTRY ChainProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case kChain:
        Heard().Add("chain " + std::to_string(LONGFROMMP(mp1)));
        if (LONGFROMMP(mp1) > 0)
            WinPostMsg(hwnd, kChain, MPFROMLONG(LONGFROMMP(mp1) - 1), nullptr);
        return nullptr;
    case kRepaint:
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return nullptr;
    case WM_PAINT:
        Heard().Add("paint " + Hex(hwnd));
        WinEndPaint(WinBeginPaint(hwnd, NULLHANDLE, nullptr));
        return nullptr;
    case WM_CHAR:
        if ((SHORT1FROMMP(mp1) & KC_CHAR) && !(SHORT1FROMMP(mp1) & KC_KEYUP))
            Heard().Add(std::string("char ") + static_cast<char>(SHORT1FROMMP(mp2)));
        return MRFROMSHORT(TRUE);
    case WM_TIMER:
        Heard().Add("timer " + std::to_string(SHORT1FROMMP(mp1)));
        return nullptr;
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

class Fixture : public pm::test::InProcess {
protected:
    void SetUp() override
    {
        InProcess::SetUp();
        ASSERT_TRUE(WinRegisterClass(hab_, const_cast<PSZ>("Chain"), ChainProc, 0, 0));
        window_ = WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("Chain"), const_cast<PSZ>("Chain"), WS_VISIBLE, 10, 10,
                                  100, 80, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
        ASSERT_NE(window_, NULLHANDLE);
    }
    HWND window_ = NULLHANDLE;
};

// What is posted while the loop runs runs too, and paints come after the messages; a paint asked
// for within its window's frame comes once the frame is over.
TEST_F(Fixture, RunUntilIdleRunsWhatThePostsAndPaintsBring)
{
    RunUntilIdle();
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"paint " + Hex(window_)})) << "the first paint";
    WinPostMsg(window_, kChain, MPFROMLONG(3), nullptr);
    WinPostMsg(window_, kRepaint, nullptr, nullptr);
    RunUntilIdle();
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"chain 3", "chain 2", "chain 1", "chain 0",
                                                        "paint " + Hex(window_)}));
    // Painted just now: the next paint waits for the frame, and is still run.
    WinInvalidateRect(window_, nullptr, FALSE);
    RunUntilIdle();
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"paint " + Hex(window_)}));
    RunUntilIdle();
    EXPECT_TRUE(Heard().Take().empty()) << "nothing left";
}

// Input that the desktop routes to the program is waited for: keys typed by a tool, then a message
// that shows the desktop has sent them, arrive before the loop stops.
TEST_F(Fixture, RunUntilIdleTakesWhatTheDesktopSent)
{
    WinSetFocus(HWND_DESKTOP, window_);
    RunUntilIdle();
    Heard().Clear();
    ASSERT_EQ(desktop_.Pmctl({"key", "--to", "Chain", "a", "b", "c"}).status, 0);
    RunUntilIdle();
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"char a", "char b", "char c"}));
}

// A timer that is not due is not waited for, and WM_QUIT ends the loop and is returned.
TEST_F(Fixture, RunUntilIdleLeavesTimersAndStopsAtQuit)
{
    RunUntilIdle();
    Heard().Clear();
    ASSERT_TRUE(WinStartTimer(hab_, window_, 5, 60000));
    RunUntilIdle();
    EXPECT_TRUE(Heard().Take().empty()) << "a minute's timer did not come";
    WinStopTimer(hab_, window_, 5);

    WinPostMsg(window_, kChain, MPFROMLONG(0), nullptr);
    WinPostQueueMsg(hmq_, WM_QUIT, nullptr, nullptr);
    WinPostMsg(window_, kChain, MPFROMLONG(1), nullptr);
    const auto seen = RunUntilIdle();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].msg, kChain);
    EXPECT_EQ(seen[1].msg, WM_QUIT);
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"chain 0"})) << "nothing after WM_QUIT";
    RunUntilIdle();
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"chain 1", "chain 0"})) << "the next loop takes the rest";
}

// RunUntil asks its condition while timers and other threads make things happen, and WM_QUIT
// ends it.
TEST_F(Fixture, RunUntilWaitsForATimerAndStopsAtQuit)
{
    ASSERT_TRUE(WinStartTimer(hab_, window_, 3, 10));
    EXPECT_TRUE(RunUntil([] { return Heard().Count("timer 3") >= 2; }));
    WinStopTimer(hab_, window_, 3);
    WinPostQueueMsg(hmq_, WM_QUIT, nullptr, nullptr);
    EXPECT_FALSE(RunUntil([] { return false; }));
}

// A log held against a sequence names where the two part.
TEST(MessageLog, SameSequenceSaysWhereTheSequencesPart)
{
    EXPECT_TRUE(pm::test::SameSequence({"a", "b"}, {"a", "b"}));
    const auto parted = pm::test::SameSequence({"a", "x", "c"}, {"a", "b", "c"});
    EXPECT_FALSE(parted);
    EXPECT_NE(std::string(parted.message()).find("part at line 1"), std::string::npos) << parted.message();
    EXPECT_NE(std::string(parted.message()).find(" > x"), std::string::npos) << parted.message();
    EXPECT_FALSE(pm::test::SameSequence({"a"}, {"a", "b"}));
    EXPECT_FALSE(pm::test::SameSequence({}, {"a"}));
}

} // namespace
