// The client library's connection to its desktop, against a stand-in desktop that this test
// drives: a reconnection while the reader answers queries, a desktop whose messages cannot be
// read, and the end of a program whose desktop goes. Each case loses its desktop, which ends the
// process as it ends a program: each runs in a process of its own, whose end is checked.
#include "codec.h"
#include "desktop_link.h"
#include "packet_socket.h"
#include "stand_in_desktop.h"
#include "test_process.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace pm::protocol;
using pm::test::StandInDesktop;

// Ends the test process with a message unless disarmed in time: for faults that hang forever.
class Watchdog {
public:
    explicit Watchdog(const char* what)
        : thread_([this, what] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, std::chrono::seconds(30), [this] { return disarmed_; })) {
                  std::fprintf(stderr, "%s\n", what);
                  std::_Exit(1);
              }
          })
    {
    }
    ~Watchdog() { Disarm(); }
    void Disarm()
    {
        {
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        done_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool disarmed_ = false;
    std::thread thread_;
};

// Ends the process as a program's main returns: 0, or 1 after a failed expectation, which the
// parent would not see otherwise.
[[noreturn]] void ReturnFromMain() { std::exit(testing::Test::HasFailure() ? 1 : 0); }

// Expects statement, which ends as ReturnFromMain does, to end the process as a program that lost
// its desktop ends: with kDesktopLostStatus and the message on standard error.
#define EXPECT_ENDS_WITHOUT_DESKTOP(statement, message)                                                \
    do {                                                                                              \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                               \
        EXPECT_EXIT(statement, testing::ExitedWithCode(pm::win::kDesktopLostStatus), message);       \
    } while (false)

// A program reconnects (its desktop closed) while its reader still answers the queries that came
// before: the reader needs the send lock for each answer, so it must not be joined under it.
void ReconnectWhileTheReaderAnswers()
{
    StandInDesktop desktop;
    std::promise<void> closed;
    std::thread serve([&] {
        pm::UniqueFd first = desktop.Welcome();
        std::thread drain([&] { // the answers are read, so that neither side blocks on a full socket
            char buffer[4096];
            while (::recv(first.get(), buffer, sizeof buffer, 0) > 0) {
            }
        });
        // Packets full of queries for a window that does not exist: each is answered at once.
        std::vector<ToProgram> queries;
        for (std::uint32_t i = 1; i <= 7000; ++i)
            queries.push_back(DoQueryTree{i, 0x00100999, 0});
        for (int packet = 0; packet < 46; ++packet)
            StandInDesktop::Send(first.get(), queries);
        ::shutdown(first.get(), SHUT_RDWR);
        drain.join();
        first.reset();
        closed.set_value();
        pm::UniqueFd second = desktop.Welcome();
        char byte;
        (void)!::read(second.get(), &byte, 1); // held until the program goes
    });
    HAB first = WinInitialize(0);
    ASSERT_NE(first, NULLHANDLE);
    closed.get_future().wait();
    Watchdog watchdog("WinInitialize deadlocked while the reader answered");
    HAB again = NULLHANDLE;
    std::thread other([&] { // an anchor block of another thread connects anew
        again = WinInitialize(0);
        WinTerminate(again);
    });
    other.join();
    watchdog.Disarm();
    EXPECT_NE(again, NULLHANDLE);
    WinTerminate(first);
    serve.join();
    ReturnFromMain();
}

TEST(DesktopLink, ReconnectingWhileTheReaderAnswersDoesNotDeadlock)
{
    EXPECT_ENDS_WITHOUT_DESKTOP(ReconnectWhileTheReaderAnswers(), "the desktop at .* has ended");
}

// A desktop that sends what the program cannot read, or that drops the program and says why: the
// program ends through its message loop, with a message, instead of living on deaf.
// 0: unreadable bytes, 1: dropped with a reason, 2: unreadable bytes before the queue is made;
// 3 and 4: as 0 and 1 with a window on the waiting thread, which then reads the connection itself.
class BrokenConnection : public testing::TestWithParam<int> {};

MRESULT EXPENTRY PlainProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void LoseABrokenConnection(int how)
{
    const int what = how % 3;
    const bool window = how >= 3;
    StandInDesktop desktop;
    pm::UniqueFd connection;
    std::promise<void> queue_made;
    std::promise<void> broken;
    std::thread serve([&] {
        connection = desktop.Welcome();
        if (what != 2)
            queue_made.get_future().wait();
        if (what != 1) {
            const std::uint8_t garbage[] = {4, 0, 0, 0, 0xEE, 0xEE, 0, 0, 1, 2, 3, 4};
            ::send(connection.get(), garbage, sizeof garbage, 0);
            char byte;
            while (::recv(connection.get(), &byte, 1, 0) > 0) { // until the program lets go
            }
            broken.set_value();
        } else {
            StandInDesktop::Send(connection.get(), {Refused{"it sent a message that breaks the protocol"}});
            connection.reset();
        }
    });
    HAB hab = WinInitialize(0);
    ASSERT_NE(hab, NULLHANDLE);
    if (what == 2)
        broken.get_future().wait();
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    if (window) {
        WinRegisterClass(hab, const_cast<PSZ>("Plain"), PlainProc, 0, 0);
        ASSERT_NE(WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("Plain"), const_cast<PSZ>("Plain"), WS_VISIBLE, 0, 0,
                                  50, 50, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr),
                  NULLHANDLE);
    }
    if (what != 2)
        queue_made.set_value();
    // With a window, this thread is waiting in WinGetMsg when the bytes come, or about to.
    if (!window)
        serve.join();
    QMSG qmsg;
    Watchdog watchdog("the program lives on deaf");
    while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0))
        WinDispatchMsg(hab, &qmsg); // a window paints first
    watchdog.Disarm();
    if (window)
        serve.join();
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    ReturnFromMain();
}

TEST_P(BrokenConnection, EndsTheProgramWithAMessage)
{
    EXPECT_ENDS_WITHOUT_DESKTOP(LoseABrokenConnection(GetParam()),
                                GetParam() % 3 == 1 ? "the connection to the desktop broke .*breaks the protocol"
                                                    : "the connection to the desktop broke");
}

// A desktop that ends while the program runs: its message loop ends, it says so once, and the
// status it returns from main becomes kDesktopLostStatus unless it is a failure of its own. A
// program that let go of its desktop first ends as it returns.
void EndWithTheDesktop(bool let_go_first, int returned)
{
    StandInDesktop desktop;
    std::promise<void> queue_made;
    std::thread serve([&] {
        pm::UniqueFd connection = desktop.Welcome();
        queue_made.get_future().wait();
        if (let_go_first) {
            char byte;
            while (::recv(connection.get(), &byte, 1, 0) > 0) { // until the program lets go
            }
        }
    });
    HAB hab = WinInitialize(0);
    ASSERT_NE(hab, NULLHANDLE);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    if (let_go_first) {
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    }
    queue_made.set_value();
    serve.join();
    if (!let_go_first) {
        QMSG qmsg;
        Watchdog watchdog("the program lives on without its desktop");
        EXPECT_FALSE(WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0));
        watchdog.Disarm();
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    }
    std::exit(testing::Test::HasFailure() ? 1 : returned);
}

TEST(DesktopLink, AProgramWhoseDesktopEndsEndsWithItsStatus)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(EndWithTheDesktop(false, 0), testing::ExitedWithCode(pm::win::kDesktopLostStatus),
                "^pm: the desktop at .*/stand-in has ended; the program ends.\n$");
    EXPECT_EXIT(EndWithTheDesktop(false, 3), testing::ExitedWithCode(3), "has ended");
    EXPECT_EXIT(EndWithTheDesktop(true, 0), testing::ExitedWithCode(0), "^$");
}

// The desktop shuts down: every queue of the program leaves its loop, the one waiting with a
// window (which reads the connection itself) and one without, and a queue made afterwards quits at
// once. The program then ends as it always does, having let go of the desktop first: with its own
// status and not a word. with_welcome: the program connects while the desktop closes, and hears it
// in the welcome's packet.
void EndAtTheDesktopsShutdown(bool with_welcome)
{
    StandInDesktop desktop;
    std::promise<void> waiting;
    std::promise<void> let_go;
    std::thread serve([&] {
        pm::UniqueFd connection = with_welcome ? desktop.Welcome({Shutdown{}}) : desktop.Welcome();
        waiting.get_future().wait();
        if (!with_welcome)
            StandInDesktop::Send(connection.get(), {Shutdown{}});
        char byte;
        while (::recv(connection.get(), &byte, 1, 0) > 0) { // until the program lets go
        }
        let_go.set_value();
    });
    HAB hab = WinInitialize(0);
    ASSERT_NE(hab, NULLHANDLE);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, const_cast<PSZ>("Plain"), PlainProc, 0, 0);
    ASSERT_NE(WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("Plain"), const_cast<PSZ>("Plain"), WS_VISIBLE, 0, 0, 50,
                              50, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr),
              NULLHANDLE);
    std::promise<void> other_has_queue;
    bool other_quit = false;
    std::thread other([&] {
        HAB other_hab = WinInitialize(0);
        HMQ other_hmq = WinCreateMsgQueue(other_hab, 0);
        other_has_queue.set_value();
        QMSG qmsg;
        while (WinGetMsg(other_hab, &qmsg, NULLHANDLE, 0, 0))
            WinDispatchMsg(other_hab, &qmsg);
        other_quit = qmsg.msg == WM_QUIT;
        WinDestroyMsgQueue(other_hmq);
        WinTerminate(other_hab);
    });
    other_has_queue.get_future().wait();
    waiting.set_value();
    Watchdog watchdog("a queue did not hear the desktop's shutdown");
    QMSG qmsg;
    while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0))
        WinDispatchMsg(hab, &qmsg);
    EXPECT_EQ(qmsg.msg, WM_QUIT);
    other.join();
    EXPECT_TRUE(other_quit);
    bool later_quit = false;
    std::thread later([&] {
        HAB later_hab = WinInitialize(0);
        HMQ later_hmq = WinCreateMsgQueue(later_hab, 0);
        QMSG q;
        later_quit = !WinGetMsg(later_hab, &q, NULLHANDLE, 0, 0) && q.msg == WM_QUIT;
        WinDestroyMsgQueue(later_hmq);
        WinTerminate(later_hab);
    });
    later.join();
    EXPECT_TRUE(later_quit) << "a queue made after the shutdown did not quit";
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    let_go.get_future().wait();
    watchdog.Disarm();
    serve.join();
    std::exit(testing::Test::HasFailure() ? 1 : 7);
}

TEST(DesktopLink, AtTheDesktopsShutdownEveryQueueQuitsAndTheProgramEndsAsItWould)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(EndAtTheDesktopsShutdown(false), testing::ExitedWithCode(7), "^$");
    EXPECT_EXIT(EndAtTheDesktopsShutdown(true), testing::ExitedWithCode(7), "^$");
}

std::string CaseName(const testing::TestParamInfo<int>& info)
{
    static const char* const names[] = {"Unreadable", "Dropped", "UnreadableBeforeTheQueue", "UnreadableWithAWindow",
                                        "DroppedWithAWindow"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(DesktopLink, BrokenConnection, testing::Values(0, 1, 2, 3, 4), CaseName);

} // namespace
