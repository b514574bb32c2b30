#include "survivor.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace pm::test {

using namespace protocol;

SurvivorTest::SurvivorTest()
{
    survivor_ = desktop_.StartClient();
    survivor_->WriteLine("window Survivor 300 300 100 100 00ff00");
    survivor_handle_ = ReadUntil(*survivor_, "window").substr(7);
    survivor_->WriteLine("focus Survivor");
    EXPECT_EQ(ReadUntil(*survivor_, "focused"), "focused");
}

void SurvivorTest::ExpectSurvivorGetsKeys()
{
    ASSERT_TRUE(desktop_.running());
    const std::string key(1, next_key_);
    next_key_ = next_key_ == 'z' ? 'a' : static_cast<char>(next_key_ + 1);
    const auto typed = desktop_.Pmctl({"key", "--to", "Survivor", key});
    EXPECT_EQ(typed.status, 0) << typed.err;
    // The key-down's character: the line ends with its code.
    EXPECT_EQ(ReadUntil(*survivor_, "WM_CHAR Survivor").substr(0, 16), "WM_CHAR Survivor");
}

double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis: state is the first, utime the 12th, stime the 13th.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12)
            ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void SurvivorTest::ExpectDesktopIdle()
{
    // A spinning loop uses the whole second; a waiting one next to none of it. The bound is far
    // from both, so that a slow or sanitized build passes and a spin never does.
    const double before = CpuSeconds(desktop_.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(CpuSeconds(desktop_.pid()) - before, 0.3) << "the desktop keeps a core busy while it waits";
}

} // namespace pm::test
