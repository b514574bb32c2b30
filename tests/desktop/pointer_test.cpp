// The pointer across two programs: a captured window gets every pointer message wherever the
// pointer goes until it lets go, a disabled window gets none, and two quick presses make a double
// click.
#include "desktop_fixture.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace pm::test {
namespace {

// Program A: Panel (screen 20..320 x 20..220) with the children Button (captures from press to
// release, screen 30..110 x 30..70), Track (captures for good, as a menu does, 120..200 x 30..70)
// and Off (disabled, 220..300 x 30..70). Program B: Other (350..600 x 50..250).
class Pointer : public ::testing::Test {
protected:
    void SetUp() override
    {
        a_ = desktop_.StartClient();
        b_ = desktop_.StartClient();
        panel_ = Make(*a_, "window Panel 20 20 300 200 808080", "window");
        Make(*a_, "child Panel Button 1 10 10 80 40 capture", "child");
        Make(*a_, "child Panel Track 2 100 10 80 40 track", "child");
        Make(*a_, "child Panel Off 3 200 10 80 40 disabled", "child");
        other_ = Make(*b_, "window Other 350 50 250 200 ff00ff", "window");
        Eventually([&] { return desktop_.Pmctl({"windows"}).out.find("\tOther\n") != std::string::npos; });
    }

    std::uint32_t Make(TestProcess& p, const std::string& command, const std::string& answer)
    {
        p.WriteLine(command);
        const std::string said = ReadUntil(p, answer);
        EXPECT_EQ(said.substr(0, answer.size() + 3), answer + " 0x") << command;
        return said.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(said.substr(answer.size() + 1), nullptr, 16));
    }

    // The pointer messages that a program's windows got since the last look.
    std::vector<std::string> PointerLines(TestProcess& p, std::uint32_t window)
    {
        std::vector<std::string> lines, pointer;
        EXPECT_EQ(injector_.Key(window), 0);
        EXPECT_TRUE(ReadLinesUntil(p, "WM_CHAR", lines));
        for (const auto& l : lines)
            if (l.rfind("WM_BUTTON", 0) == 0 || l.rfind("WM_MOUSEMOVE", 0) == 0)
                pointer.push_back(l);
        return pointer;
    }

    Desktop desktop_;
    Injector injector_{desktop_};
    std::unique_ptr<TestProcess> a_, b_;
    std::uint32_t panel_ = 0, other_ = 0;
};

std::uint16_t MessageNamed(const std::string& name)
{
    return name == "down" ? WM_BUTTON1DOWN : name == "up" ? WM_BUTTON1UP : WM_MOUSEMOVE;
}

TEST_F(Pointer, ACapturedWindowGetsEveryPointerMessageUntilItLetsGo)
{
    struct Step {
        std::string action; // "down|up|move X Y", or "A|B command" with its answer as the only line of a
        std::vector<std::string> a, b;
    };
    const Step steps[] = {
        // A button: pressed inside, released far outside over the other program's window.
        {"move 50 50", {"WM_MOUSEMOVE Button 20 20"}, {}},
        {"down 50 50", {"WM_BUTTON1DOWN Button 20 20"}, {}},
        {"move 500 100", {"WM_MOUSEMOVE Button 470 70"}, {}},
        {"up 500 100", {"WM_BUTTON1UP Button 470 70"}, {}},
        {"A querycapture", {"querycapture none"}, {}},
        {"down 500 100", {}, {"WM_BUTTON1DOWN Other 150 50"}},
        {"up 500 100", {}, {"WM_BUTTON1UP Other 150 50"}},
        // A menu track: it keeps the pointer after the release, buttons up or down, activating nothing.
        {"down 150 50", {"WM_BUTTON1DOWN Track 30 20"}, {}},
        {"up 150 50", {"WM_BUTTON1UP Track 30 20"}, {}},
        {"move 500 100", {"WM_MOUSEMOVE Track 380 70"}, {}},
        {"down 500 100", {"WM_BUTTON1DOWN Track 380 70"}, {}},
        {"up 500 100", {"WM_BUTTON1UP Track 380 70"}, {}},
        {"move -5 -5", {"WM_MOUSEMOVE Track -125 -35"}, {}},
        {"A active", {"active Panel"}, {}},
        {"A querycapture", {"querycapture Track"}, {}},
        {"A capture none", {"captured"}, {}},
        {"down 450 150", {}, {"WM_BUTTON1DOWN Other 100 100"}},
        {"up 450 150", {}, {"WM_BUTTON1UP Other 100 100"}},
        // A disabled window gets nothing, and neither does its parent in its place.
        {"down 250 50", {}, {}},
        {"up 250 50", {}, {}},
        // Another program that takes the capture takes it from this one.
        {"down 150 50", {"WM_BUTTON1DOWN Track 30 20"}, {}},
        {"up 150 50", {"WM_BUTTON1UP Track 30 20"}, {}},
        {"B capture Other", {}, {"captured"}},
        {"A querycapture", {"querycapture none"}, {}},
        {"down 150 50", {}, {"WM_BUTTON1DOWN Other -200 0"}},
        {"up 150 50", {}, {"WM_BUTTON1UP Other -200 0"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.action);
        std::istringstream in(s.action);
        std::string verb;
        in >> verb;
        if (verb == "A" || verb == "B") {
            TestProcess& p = verb == "A" ? *a_ : *b_;
            std::string command;
            std::getline(in, command);
            p.WriteLine(command.substr(1));
            const auto& answer = verb == "A" ? s.a : s.b;
            const std::string prefix = answer[0].substr(0, answer[0].find(' '));
            std::string said = ReadUntil(p, prefix);
            // What another program did reaches this one through the desktop, a little later.
            if (prefix == "querycapture")
                Eventually([&] {
                    if (said == answer[0])
                        return true;
                    p.WriteLine(command.substr(1));
                    said = ReadUntil(p, prefix);
                    return false;
                });
            EXPECT_EQ(said, answer[0]);
            continue;
        }
        int x, y;
        in >> x >> y;
        injector_.Pointer(MessageNamed(verb), x, y);
        EXPECT_EQ(PointerLines(*a_, panel_), s.a);
        EXPECT_EQ(PointerLines(*b_, other_), s.b);
    }
}

TEST_F(Pointer, PmctlRefusesAClickOnADisabledControl)
{
    EXPECT_EQ(desktop_.Pmctl({"click", "Panel", "--id", "3"}).status, 1);
    EXPECT_EQ(desktop_.Pmctl({"click", "Panel", "--id", "2"}).status, 0);
    EXPECT_EQ(PointerLines(*a_, panel_),
              (std::vector<std::string>{"WM_MOUSEMOVE Track 40 20", "WM_BUTTON1DOWN Track 40 20", "WM_BUTTON1UP Track 40 20"}));
}

TEST_F(Pointer, TwoPressesWithinTheDoubleClickTimeAndPlaceMakeADoubleClick)
{
    using namespace std::chrono_literals;
    a_->WriteLine("dblclktime");
    const std::string said = ReadUntil(*a_, "dblclktime");
    ASSERT_FALSE(said.empty());
    const int double_click_ms = std::stoi(said.substr(11));
    EXPECT_GT(double_click_ms, 0);
    const auto slow = std::chrono::milliseconds(double_click_ms + 300);
    const std::string down = "WM_BUTTON1DOWN Panel 130 130", up = "WM_BUTTON1UP Panel 130 130",
                      dbl = "WM_BUTTON1DBLCLK Panel 130 130";
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> clicks;
        std::chrono::milliseconds gap;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"two quick clicks", {{150, 150}, {150, 150}}, 0ms, {down, up, dbl, up}},
        {"two slow clicks", {{150, 150}, {150, 150}}, slow, {down, up, down, up}},
        {"a third quick click starts over", {{150, 150}, {150, 150}, {150, 150}}, 0ms, {down, up, dbl, up, down, up}},
        {"two quick clicks too far apart",
         {{150, 150}, {160, 150}},
         0ms,
         {down, up, "WM_BUTTON1DOWN Panel 140 130", "WM_BUTTON1UP Panel 140 130"}},
        {"two quick clicks on two windows",
         {{150, 150}, {50, 50}},
         0ms,
         {down, up, "WM_BUTTON1DOWN Button 20 20", "WM_BUTTON1UP Button 20 20"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::this_thread::sleep_for(slow); // no press of the case before counts
        for (std::size_t i = 0; i < c.clicks.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(c.gap);
            injector_.Pointer(WM_BUTTON1DOWN, c.clicks[i].first, c.clicks[i].second);
            injector_.Pointer(WM_BUTTON1UP, c.clicks[i].first, c.clicks[i].second);
        }
        EXPECT_EQ(PointerLines(*a_, panel_), c.expected);
    }
}

// A program killed while its window holds the pointer capture, with a button down, and the focus:
// both go to living windows, and the next pointer messages and key reach the other program.
TEST_F(Pointer, AKilledHolderOfTheCaptureAndTheFocusLeavesThemToTheLiving)
{
    injector_.Pointer(WM_MOUSEMOVE, 50, 50);
    injector_.Pointer(WM_BUTTON1DOWN, 50, 50);
    EXPECT_EQ(PointerLines(*a_, panel_), (std::vector<std::string>{"WM_MOUSEMOVE Button 20 20", "WM_BUTTON1DOWN Button 20 20"}));
    a_->WriteLine("querycapture");
    ASSERT_EQ(ReadUntil(*a_, "querycapture"), "querycapture Button");
    a_->WriteLine("queryfocus");
    ASSERT_EQ(ReadUntil(*a_, "focus"), "focus Panel") << "the press activated the panel";

    a_->Kill(SIGKILL);
    a_->Wait();
    ASSERT_EQ(desktop_.Pmctl({"wait", "Panel", "--gone", "--timeout", "10"}).status, 0);
    // The release of the button that the dead window held, then a click on the living one.
    injector_.Pointer(WM_BUTTON1UP, 500, 100);
    injector_.Pointer(WM_BUTTON1DOWN, 450, 150);
    injector_.Pointer(WM_BUTTON1UP, 450, 150);
    EXPECT_EQ(PointerLines(*b_, other_), (std::vector<std::string>{"WM_BUTTON1UP Other 150 50", "WM_BUTTON1DOWN Other 100 100",
                                                                   "WM_BUTTON1UP Other 100 100"}));
    // A key for no window in particular goes to the focus, which is the living program's.
    ASSERT_EQ(desktop_.Pmctl({"key", "q"}).status, 0);
    EXPECT_EQ(ReadUntil(*b_, "WM_CHAR").substr(0, 14), "WM_CHAR Other ");
    b_->WriteLine("queryfocus");
    EXPECT_EQ(ReadUntil(*b_, "focus"), "focus Other");
}

} // namespace
} // namespace pm::test
