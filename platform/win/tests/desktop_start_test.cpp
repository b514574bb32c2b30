// The first PM program starts a desktop when none runs; that desktop is headless without a display
// and ends a few seconds after its last client.
#include "desktop_fixture.h"
#include "test_process.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

TEST(DesktopStart, FirstProgramStartsADesktopThatEndsAfterItsLastClient)
{
    pm::test::ScopedRuntimeDir dir;
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("PM_DESKTOP");
    const std::string socket = dir.path() + "/desktop";
    ASSERT_NE(::access(socket.c_str(), F_OK), 0);
    HAB hab = WinInitialize(0);
    ASSERT_NE(hab, NULLHANDLE);
    EXPECT_EQ(::access(socket.c_str(), F_OK), 0);
    HAB again = WinInitialize(0);
    EXPECT_EQ(again, hab) << "one anchor block per thread";
    WinTerminate(hab);
    // Gone a few seconds later: the socket goes with it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (::access(socket.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(::access(socket.c_str(), F_OK), 0);
}

TEST(DesktopStart, RefusedRuntimeDirectoryMeansNoAnchorBlock)
{
    pm::test::ScopedTempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ::setenv("PM_RUNTIME_DIR", dir.path().c_str(), 1);
    ::unsetenv("PM_DESKTOP");
    EXPECT_EQ(WinInitialize(0), NULLHANDLE);
    ::unsetenv("PM_RUNTIME_DIR");
}

} // namespace

namespace {

MRESULT EXPENTRY PlainProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST(DesktopStart, AfterItsDesktopEndsAProgramConnectsToTheNextOne)
{
    HAB held;
    {
        pm::test::Desktop first;
        held = WinInitialize(0);
        ASSERT_NE(held, NULLHANDLE);
    }
    pm::test::Desktop second;
    std::string listed;
    std::thread later([&] {
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        WinRegisterClass(hab, const_cast<PSZ>("Plain"), PlainProc, 0, 0);
        WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("Plain"), const_cast<PSZ>("Again"), WS_VISIBLE, 0, 0, 10, 10,
                        NULLHANDLE, HWND_TOP, 0, nullptr, nullptr);
        listed = second.Pmctl({"windows"}).out;
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    });
    later.join();
    EXPECT_NE(listed.find("\tAgain\n"), std::string::npos) << listed;
    WinTerminate(held);
}

} // namespace
