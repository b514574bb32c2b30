// A program that ends (main returns) while another thread still holds its anchor block, with a
// frame, and the desktop keeps sending: the connection is read, and what the desktop asks is done,
// until the very end, also while the libraries' static objects would be destroyed. Each case ends
// its process, which runs in a process of its own.
#include "packet_socket.h"
#include "stand_in_desktop.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace pm::protocol;

MRESULT EXPENTRY PlainProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The frame's thread waits outside its message loop (the reader thread reads) or in it (the
// thread reads, and runs the frame's procedure for what the desktop says).
void EndWhileAnotherThreadHoldsItsAnchorBlock(bool in_its_loop)
{
    pm::test::StandInDesktop desktop;
    std::promise<HWND> made;
    std::promise<void> held; // never set: the thread holds its anchor block to the end
    std::thread holder([&made, in_its_loop, wait = held.get_future()] {
        HAB hab = WinInitialize(0);
        WinCreateMsgQueue(hab, 0);
        WinRegisterClass(hab, const_cast<PSZ>("Plain"), PlainProc, 0, 0);
        ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX;
        HWND client = 0;
        made.set_value(WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, const_cast<PSZ>("Plain"),
                                          const_cast<PSZ>("Plain"), 0, 0, 0, &client));
        QMSG qmsg;
        if (in_its_loop)
            while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0))
                WinDispatchMsg(hab, &qmsg);
        wait.wait();
    });
    pm::UniqueFd connection = desktop.Welcome();
    const HWND frame = made.get_future().get();
    ASSERT_NE(frame, NULLHANDLE);
    std::thread drain([fd = connection.get()] { // the answers are read, so that the program never blocks
        char buffer[4096];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    });
    std::thread flood([fd = connection.get(), frame] {
        const std::vector<ToProgram> events{
            DoQueryTree{1, frame, 0},
            HookChain{{HookInfo{1, 1, "NOSUCHMODULE", "Hook"}}},
            FocusChange{frame, 0, 1},
            ActiveChange{frame, 1},
            Input{frame, WM_MOUSEMOVE, 0, 0, 0, 5, 5},
            Input{frame, WM_CHAR, KC_CHAR, 'a', 0, 0, 0},
            PlaceTop{frame, PlaceTop::kTrack, 10, 10, 60, 60},
            CaptureLost{frame},
            DoQueryText{2, frame, 0, 0},
            HookChain{},
        };
        std::vector<std::uint8_t> bytes;
        for (const auto& m : events)
            AppendFrame(bytes, m);
        while (SendPacket(fd, bytes) == IoResult::kDone) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The threads run on while the process ends, as a program's do.
    holder.detach();
    drain.detach();
    flood.detach();
    (void)connection.release();
    std::exit(testing::Test::HasFailure() ? 1 : 0);
}

TEST(ProgramEnd, WhileAnotherThreadHoldsItsAnchorBlockIsClean)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(EndWhileAnotherThreadHoldsItsAnchorBlock(false), testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(EndWhileAnotherThreadHoldsItsAnchorBlock(true), testing::ExitedWithCode(0), "^$");
}

} // namespace
