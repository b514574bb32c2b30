// What a hook may do with the window of a key of another program, which is NULLHANDLE: every call
// of a window fails cleanly and touches no window of the program; a post goes to the thread's own
// queue as a message of no window, as on the platform.
#include "in_process.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

MRESULT EXPENTRY PlainProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) { return WinDefWindowProc(hwnd, msg, mp1, mp2); }

class NullWindow : public pm::test::InProcess {};

TEST_F(NullWindow, EveryCallOfAWindowFailsCleanlyAndTouchesNoWindow)
{
    ASSERT_TRUE(WinRegisterClass(hab_, const_cast<PSZ>("Plain"), PlainProc, 0, sizeof(ULONG)));
    const HWND window = WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("Plain"), const_cast<PSZ>("Own"), WS_VISIBLE, 10,
                                        10, 100, 80, NULLHANDLE, HWND_TOP, 7, nullptr, nullptr);
    ASSERT_NE(window, NULLHANDLE);
    ASSERT_TRUE(WinSetWindowULong(window, QWL_USER, 42));
    RunUntilIdle();

    char text[16] = "unchanged";
    RECTL rect{1, 2, 3, 4};
    int data = 0;
    // Each call with NULLHANDLE, and what it answers: zero, FALSE or null.
    const std::vector<std::pair<const char*, std::function<std::uintptr_t()>>> calls = {
        {"WinSendMsg", [] { return reinterpret_cast<std::uintptr_t>(WinSendMsg(NULLHANDLE, WM_USER, nullptr, nullptr)); }},
        {"WinDefWindowProc",
         [] { return reinterpret_cast<std::uintptr_t>(WinDefWindowProc(NULLHANDLE, WM_CLOSE, nullptr, nullptr)); }},
        {"WinDefDlgProc",
         [] { return reinterpret_cast<std::uintptr_t>(WinDefDlgProc(NULLHANDLE, WM_CLOSE, nullptr, nullptr)); }},
        {"WinDestroyWindow", [] { return std::uintptr_t(WinDestroyWindow(NULLHANDLE)); }},
        {"WinShowWindow", [] { return std::uintptr_t(WinShowWindow(NULLHANDLE, FALSE)); }},
        {"WinSetWindowPos", [] { return std::uintptr_t(WinSetWindowPos(NULLHANDLE, HWND_TOP, 0, 0, 9, 9, SWP_MOVE)); }},
        {"WinQueryWindow", [] { return std::uintptr_t(WinQueryWindow(NULLHANDLE, QW_PARENT, FALSE)); }},
        {"WinWindowFromID", [] { return std::uintptr_t(WinWindowFromID(NULLHANDLE, 7)); }},
        {"WinSetWindowText", [] { return std::uintptr_t(WinSetWindowText(NULLHANDLE, const_cast<PSZ>("x"))); }},
        {"WinQueryWindowText", [&] { return std::uintptr_t(WinQueryWindowText(NULLHANDLE, sizeof text, text)); }},
        {"WinQueryWindowTextLength", [] { return std::uintptr_t(WinQueryWindowTextLength(NULLHANDLE)); }},
        {"WinIsWindowVisible", [] { return std::uintptr_t(WinIsWindowVisible(NULLHANDLE)); }},
        {"WinEnableWindow", [] { return std::uintptr_t(WinEnableWindow(NULLHANDLE, FALSE)); }},
        {"WinIsWindowEnabled", [] { return std::uintptr_t(WinIsWindowEnabled(NULLHANDLE)); }},
        {"WinQueryWindowRect", [&] { return std::uintptr_t(WinQueryWindowRect(NULLHANDLE, &rect)); }},
        {"WinQueryWindowULong", [] { return std::uintptr_t(WinQueryWindowULong(NULLHANDLE, QWL_USER)); }},
        {"WinSetWindowULong", [] { return std::uintptr_t(WinSetWindowULong(NULLHANDLE, QWL_USER, 1)); }},
        {"WinQueryWindowPtr", [] { return reinterpret_cast<std::uintptr_t>(WinQueryWindowPtr(NULLHANDLE, QWL_USER)); }},
        {"WinSetWindowPtr", [&] { return std::uintptr_t(WinSetWindowPtr(NULLHANDLE, QWL_USER, &data)); }},
        {"WinInvalidateRect", [] { return std::uintptr_t(WinInvalidateRect(NULLHANDLE, nullptr, FALSE)); }},
        {"WinBeginPaint", [] { return std::uintptr_t(WinBeginPaint(NULLHANDLE, NULLHANDLE, nullptr)); }},
        {"WinSubclassWindow", [] { return reinterpret_cast<std::uintptr_t>(WinSubclassWindow(NULLHANDLE, PlainProc)); }},
        {"WinSetOwner", [&] { return std::uintptr_t(WinSetOwner(NULLHANDLE, window)); }},
        {"WinLoadMenu", [] { return std::uintptr_t(WinLoadMenu(NULLHANDLE, NULLHANDLE, 1)); }},
    };
    for (const auto& [name, call] : calls)
        EXPECT_EQ(call(), 0u) << name;
    EXPECT_STREQ(text, "") << "WinQueryWindowText gives an empty text";

    // The program's own window is as it was.
    RunUntilIdle();
    EXPECT_TRUE(WinIsWindowVisible(window));
    EXPECT_TRUE(WinIsWindowEnabled(window));
    EXPECT_EQ(WinQueryWindowULong(window, QWL_USER), 42u);
    EXPECT_EQ(WinWindowFromID(HWND_DESKTOP, 7), window);
    char own[16] = {};
    WinQueryWindowText(window, sizeof own, own);
    EXPECT_STREQ(own, "Own");
}

TEST_F(NullWindow, APostGoesToTheThreadsOwnQueueAsAMessageOfNoWindow)
{
    ASSERT_TRUE(WinPostMsg(NULLHANDLE, WM_USER + 9, MPFROMSHORT(3), nullptr));
    bool heard = false;
    for (const QMSG& q : RunUntilIdle())
        heard = heard || (q.hwnd == NULLHANDLE && q.msg == WM_USER + 9 && SHORT1FROMMP(q.mp1) == 3);
    EXPECT_TRUE(heard);
}

} // namespace
