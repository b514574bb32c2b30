// The first PM program starts a desktop when none runs; that desktop is headless without a display
// and ends a few seconds after its last client.
#include "desktop_fixture.h"
#include "desktop_link.h"
#include "test_process.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <string>
#include <vector>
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

// A program whose desktop ended is ending (it lost its windows), but an anchor block made meanwhile
// still connects to the next desktop. The process ends as such a program does: in a process of its
// own.
TEST(DesktopStart, AfterItsDesktopEndsAProgramConnectsToTheNextOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            HAB held;
            {
                pm::test::Desktop first;
                held = WinInitialize(0);
                ASSERT_NE(held, NULLHANDLE);
            }
            {
                pm::test::Desktop second; // ended before the process ends
                std::string listed;
                std::thread later([&] {
                    HAB hab = WinInitialize(0);
                    HMQ hmq = WinCreateMsgQueue(hab, 0);
                    WinRegisterClass(hab, const_cast<PSZ>("Plain"), PlainProc, 0, 0);
                    WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("Plain"), const_cast<PSZ>("Again"), WS_VISIBLE, 0,
                                    0, 10, 10, NULLHANDLE, HWND_TOP, 0, nullptr, nullptr);
                    listed = second.Pmctl({"windows"}).out;
                    WinDestroyMsgQueue(hmq);
                    WinTerminate(hab);
                });
                later.join();
                EXPECT_NE(listed.find("\tAgain\n"), std::string::npos) << listed;
                WinTerminate(held);
            }
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(pm::win::kDesktopLostStatus), "has ended");
}

// The threads of this process, by id.
std::vector<std::string> Threads()
{
    std::vector<std::string> tids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        tids.push_back(entry.path().filename().string());
    std::sort(tids.begin(), tids.end());
    return tids;
}

// The signals that thread tid blocks, from its status.
unsigned long long BlockedSignals(const std::string& tid)
{
    std::ifstream status("/proc/self/task/" + tid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0)
            return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

// Waits until thread tid sleeps, as the reader does in its first receive.
void WaitUntilAsleep(const std::string& tid)
{
    for (int i = 0; i < 10000; ++i) {
        std::ifstream in("/proc/self/task/" + tid + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos || (close + 2 < text.size() && text[close + 2] == 'S'))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(DesktopStart, TheReaderOfTheDesktopTakesNoSignal)
{
    // Signals stay with the program's own threads (and the exit list's watcher), even when the
    // program opens its anchor block before it blocks them.
    pm::test::Desktop desktop;
    const auto before = Threads();
    HAB hab = WinInitialize(0);
    ASSERT_NE(hab, NULLHANDLE);
    std::vector<std::string> started;
    const auto after = Threads();
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(started));
    ASSERT_FALSE(started.empty()) << "the reader thread";
    for (const auto& tid : started)
        WaitUntilAsleep(tid); // past its start, with the mask it runs with
    for (const auto& tid : started)
        for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
            EXPECT_TRUE(BlockedSignals(tid) & (1ull << (signo - 1))) << "thread " << tid << " takes " << sigabbrev_np(signo);
    WinTerminate(hab);
}

} // namespace
