// Answers larger than one frame travel whole, through shared memory, or are refused at once with a
// clear error; a long title costs its program nothing. Each case runs beside Survivor.
#include "survivor.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pm::test {
namespace {

std::string Letters(std::size_t length)
{
    std::string text(length, 'a');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

class LargeAnswers : public SurvivorTest {
protected:
    LargeAnswers() : big_(desktop_.StartClient()) {}

    void Do(const std::string& command, const std::string& answer)
    {
        big_->WriteLine(command);
        ASSERT_EQ(ReadUntil(*big_, answer).substr(0, answer.size()), answer) << command;
    }

    std::unique_ptr<TestProcess> big_;
};

TEST_F(LargeAnswers, AListOfLongTitlesComesWhole)
{
    for (int i = 0; i < 5; ++i) {
        Do("window Big" + std::to_string(i) + " " + std::to_string(10 + i) + " 10 50 50 ff0000", "window");
        Do("settext Big" + std::to_string(i) + " 15000", "text set");
    }
    const auto windows = desktop_.Pmctl({"windows"});
    ASSERT_EQ(windows.status, 0) << windows.err;
    EXPECT_EQ(std::count(windows.out.begin(), windows.out.end(), '\n'), 6);
    std::size_t whole = 0;
    for (std::size_t at = 0; (at = windows.out.find("\t" + Letters(15000) + "\n", at)) != std::string::npos; ++at)
        ++whole;
    EXPECT_EQ(whole, 5u);
    // Finding a window by its title reads the same list.
    const auto wait = desktop_.Pmctl({"wait", Letters(15000), "--timeout", "5"});
    EXPECT_EQ(wait.status, 0) << wait.err;
    ExpectSurvivorGetsKeys();
}

TEST_F(LargeAnswers, ATreeOfLongTextsComesWhole)
{
    Do("window Tree 10 10 200 200 0000ff", "window");
    for (int i = 0; i < 70; ++i) {
        Do("child Tree C" + std::to_string(i) + " " + std::to_string(100 + i) + " 1 1 5 5", "child");
        Do("settext C" + std::to_string(i) + " 1000", "text set");
    }
    const auto tree = desktop_.Pmctl({"tree", "Tree"});
    ASSERT_EQ(tree.status, 0) << tree.err;
    EXPECT_EQ(std::count(tree.out.begin(), tree.out.end(), '\n'), 71);
    std::size_t whole = 0;
    for (std::size_t at = 0; (at = tree.out.find("\t" + Letters(1000) + "\n", at)) != std::string::npos; ++at)
        ++whole;
    EXPECT_EQ(whole, 70u);
    ExpectSurvivorGetsKeys();
}

// Texts below, at and beyond what the platform's own text query carries (64 KiB less one byte).
TEST_F(LargeAnswers, TextsComeWholeAtEveryLength)
{
    Do("window Text 10 10 50 50 00ffff", "window");
    for (std::size_t length : {std::size_t{16382}, std::size_t{16385}, std::size_t{20000}, std::size_t{65534},
                               std::size_t{65535}, std::size_t{200000}}) {
        Do("settext Text " + std::to_string(length), "text set");
        const auto text = desktop_.Pmctl({"text", Letters(std::min<std::size_t>(length, 16 * 1024))});
        EXPECT_EQ(text.status, 0) << length << text.err.substr(0, 100);
        EXPECT_TRUE(text.out == Letters(length)) << length << ": " << text.out.size() << " bytes came back";
    }
    ExpectSurvivorGetsKeys();
}

// A title longer than the desktop keeps is cut in one place: the program stays connected, the
// desktop lists the first 16 KiB, and the program's own text stays whole.
TEST_F(LargeAnswers, ATitleOverTheLimitCostsItsProgramNothing)
{
    Do("window Long 10 10 50 50 ffff00", "window");
    Do("settext Long 20000", "text set");
    const auto windows = desktop_.Pmctl({"windows"});
    EXPECT_NE(windows.out.find("\t" + Letters(16 * 1024) + "\n"), std::string::npos);
    const auto text = desktop_.Pmctl({"text", Letters(16 * 1024)});
    EXPECT_EQ(text.status, 0) << text.err.substr(0, 100);
    EXPECT_TRUE(text.out == Letters(20000)) << text.out.size();
    Do("ping", "pong");
    EXPECT_TRUE(desktop_.Pmctl({"key", "--to", Letters(16 * 1024), "x"}).status == 0);
    EXPECT_EQ(ReadUntil(*big_, "WM_CHAR").substr(0, 8), "WM_CHAR ");
    ExpectSurvivorGetsKeys();
}

// Larger than the largest message: refused at once with a clear error, and nothing is left waiting.
TEST_F(LargeAnswers, AnAnswerLargerThanAnyMessageIsRefusedClearly)
{
    Do("window Huge 10 10 50 50 ff00ff", "window");
    Do("settext Huge " + std::to_string(64 * 1024 * 1024 + 1), "text set");
    const auto text = desktop_.Pmctl({"text", Letters(16 * 1024)});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.err.find("larger than the 64 MiB"), std::string::npos) << text.err.substr(0, 100);
    Do("ping", "pong");
    ExpectSurvivorGetsKeys();
}

} // namespace
} // namespace pm::test
