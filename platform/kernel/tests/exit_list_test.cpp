#include "test_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <tuple>

namespace {

using pm::test::TestProcess;

std::string RunProbe(const std::string& how, int& status)
{
    TestProcess probe({PM_TEST_EXIT_PROBE, how});
    std::string out;
    for (std::string line; !(line = probe.ReadLine(5000)).empty();)
        out += line + "\n";
    status = probe.Wait();
    return out;
}

struct Ending {
    const char* how;
    int exit_code; // -1: ends by the signal
    int signo;
    int term_code; // what the routines are told
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.how; }

class ExitList : public ::testing::TestWithParam<Ending> {};

TEST_P(ExitList, RunsInOrderAtEveryVisibleEnd)
{
    const Ending& e = GetParam();
    int status = 0;
    const std::string out = RunProbe(e.how, status);
    const std::string code = " " + std::to_string(e.term_code) + "\n";
    EXPECT_EQ(out, "main\nEARLY" + code + "SAMEORDERSECOND" + code + "SAMEORDERFIRST" + code + "LATE" + code);
    if (e.exit_code >= 0) {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), e.exit_code);
    } else {
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), e.signo);
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, ExitList,
                         ::testing::Values(Ending{"return", 3, 0, 0}, Ending{"exit", 4, 0, 0},
                                           Ending{"TERM", -1, SIGTERM, 3}, Ending{"INT", -1, SIGINT, 3},
                                           Ending{"HUP", -1, SIGHUP, 3}, Ending{"QUIT", -1, SIGQUIT, 3}),
                         [](const auto& info) { return std::string(info.param.how); });

// A signal from outside while main waits in pause(): main never goes on, the routines hear of the
// signal, and the process ends by it; also when a thread started before the first routine has the
// signal open.
class ExitListDuringPause : public ::testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(ExitListDuringPause, EndsByTheSignal)
{
    const auto [how, signo] = GetParam();
    TestProcess probe({PM_TEST_EXIT_PROBE, how});
    ASSERT_EQ(probe.ReadLine(5000), "main");
    ASSERT_EQ(probe.ReadLine(5000), "pausing");
    probe.Kill(signo);
    std::string out;
    for (std::string line; !(line = probe.ReadLine(5000)).empty();)
        out += line + "\n";
    const int status = probe.Wait();
    EXPECT_EQ(out, "EARLY 3\nSAMEORDERSECOND 3\nSAMEORDERFIRST 3\nLATE 3\n");
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signo);
}

INSTANTIATE_TEST_SUITE_P(Signals, ExitListDuringPause,
                         ::testing::Combine(::testing::Values("pause", "pause-after-thread"),
                                            ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT)),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name + "_" + sigabbrev_np(std::get<1>(info.param));
                         });

// A signal from outside while main runs: main stops where it stands before the list runs, so the
// routines see all that main did and nothing of main runs beside them (and a TSan build, which
// halts on a report, finds no race between them and main).
TEST(ExitListSignal, StopsTheOtherThreadsBeforeTheRoutines)
{
    TestProcess probe({"/usr/bin/env", "TSAN_OPTIONS=halt_on_error=1", PM_TEST_EXIT_PROBE, "busy"});
    ASSERT_EQ(probe.ReadLine(5000), "main");
    ASSERT_EQ(probe.ReadLine(5000), "busy");
    probe.Kill(SIGTERM);
    std::string out;
    for (std::string line; !(line = probe.ReadLine(5000)).empty();)
        out += line + "\n";
    const int status = probe.Wait();
    EXPECT_EQ(out, "EARLY 3\nWATCHMAIN saw the write 3\nWATCHMAIN main stood still\nSAMEORDERSECOND 3\n"
                   "SAMEORDERFIRST 3\nLATE 3\n");
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(ExitListKill, SigkillRunsNothing)
{
    int status = 0;
    EXPECT_EQ(RunProbe("KILL", status), "main\n");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

} // namespace
