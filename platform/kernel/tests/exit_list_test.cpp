#include "test_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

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

TEST(ExitListKill, SigkillRunsNothing)
{
    int status = 0;
    EXPECT_EQ(RunProbe("KILL", status), "main\n");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

} // namespace
