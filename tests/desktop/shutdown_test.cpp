// The desktop's close, as the platform's shutdown: every program is told to quit and ends as it
// always does, and the desktop ends once they are gone. A program that does not end within the
// grace period is left as when its desktop is lost.
#include "desktop_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

namespace pm::test {
namespace {

int ExitStatus(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

// A program with a window, which lets the next WM_QUIT pass when ignore is set.
std::unique_ptr<TestProcess> Program(Desktop& desktop, const std::string& title, bool ignore)
{
    auto client = desktop.StartClient();
    client->WriteLine("window " + title + " 20 20 100 100 00ff00");
    EXPECT_EQ(ReadUntil(*client, "window").substr(0, 9), "window 0x");
    if (ignore) {
        client->WriteLine("ignorequit");
        EXPECT_EQ(ReadUntil(*client, "ignoring"), "ignoring");
    }
    return client;
}

// Each signal that ends a session closes the desktop: the programs that quit end with 0 at once,
// a program started meanwhile is told to quit as soon as it is there, and the desktop waits for
// the one that lingers, then ends with 0 too.
TEST(Shutdown, EveryProgramEndsAsItWouldAndThenTheDesktop)
{
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signo));
        Desktop desktop({"--headless", "--grace", "600"});
        auto quits = Program(desktop, "Quits", false);
        auto lingers = Program(desktop, "Lingers", true);
        ASSERT_EQ(::kill(desktop.pid(), signo), 0);
        EXPECT_EQ(ExitStatus(quits->Wait(kPatienceMs)), 0);
        EXPECT_EQ(ReadUntil(*lingers, "ignored"), "ignored WM_QUIT");
        auto late = desktop.StartClient();
        EXPECT_EQ(ExitStatus(late->Wait(kPatienceMs)), 0) << "a program started during the close lives on";
        EXPECT_TRUE(desktop.running()) << "the desktop did not wait for the program that lingers";
        lingers->CloseInput(); // it ends through its loop
        EXPECT_EQ(ExitStatus(lingers->Wait(kPatienceMs)), 0);
        EXPECT_EQ(ExitStatus(desktop.WaitForEnd(kPatienceMs)), 0);
    }
}

// A program that ignores the close is left behind after the grace period, or at once at a second
// signal: the desktop ends, and the program hears it as the loss of its desktop.
TEST(Shutdown, AProgramThatIgnoresItIsLeftAfterTheGracePeriodOrASecondSignal)
{
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "a second signal" : "the grace period");
        Desktop desktop({"--headless", "--grace", again ? "600" : "0.2"});
        auto lingers = Program(desktop, "Lingers", true);
        ASSERT_EQ(::kill(desktop.pid(), SIGTERM), 0);
        EXPECT_EQ(ReadUntil(*lingers, "ignored"), "ignored WM_QUIT");
        if (again) {
            ASSERT_EQ(::kill(desktop.pid(), SIGTERM), 0);
        }
        EXPECT_EQ(ExitStatus(desktop.WaitForEnd(kPatienceMs)), 0);
        EXPECT_EQ(ExitStatus(lingers->Wait(kPatienceMs)), 69) << "the program did not hear that its desktop is lost";
    }
}

} // namespace
} // namespace pm::test
