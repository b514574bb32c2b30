// The visible desktop: pmdesk --window on a virtual X display shows the screen in a window, and
// real key presses and clicks on that window reach the focused program by the same road as
// injected ones.
#include "desktop_fixture.h"
#include "x_display.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace pm::test {
namespace {

// How often a thread has gone to sleep or been preempted so far.
long ContextSwitches(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    long total = 0;
    for (std::string line; std::getline(status, line);)
        if (line.find("ctxt_switches:") != std::string::npos)
            total += std::stol(line.substr(line.find(':') + 1));
    return total;
}

TEST(Presenter, AnIdleVisibleDesktopSleepsUntilInputComes)
{
    VirtualDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    Desktop desktop({"--window"});
    auto client = desktop.StartClient();
    client->WriteLine("window Idle 20 40 200 150 00ff00");
    ASSERT_FALSE(ReadUntil(*client, "window").empty());
    client->WriteLine("focus Idle");
    ASSERT_EQ(ReadUntil(*client, "focused"), "focused");
    ASSERT_TRUE(desktop.BecomesActive("Idle"));
    const std::string sdl_window = FocusedDesktopWindow();
    ASSERT_FALSE(sdl_window.empty()) << "no desktop window on the display";
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the first frames are shown

    // A desktop that polled its display would wake hundreds of times a second.
    const long before = ContextSwitches(desktop.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(ContextSwitches(desktop.pid()) - before, 25);

    // Woken by the display alone, it still takes a burst of keys whole and in order.
    Xdotool({"type", "--delay", "0", "qwertyuiop"});
    for (char c : std::string("qwertyuiop"))
        EXPECT_EQ(ReadUntil(*client, "WM_CHAR Idle " + std::to_string(KC_CHAR | KC_SCANCODE) + " "),
                  "WM_CHAR Idle " + std::to_string(KC_CHAR | KC_SCANCODE) + " 0 " + std::to_string(int(c)));
}

TEST(Presenter, RealKeysAndClicksOnTheDesktopWindowReachTheFocusedProgram)
{
    VirtualDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    Desktop desktop({"--window"});
    auto client = desktop.StartClient();
    client->WriteLine("window Left 20 40 200 150 ff0000");
    ASSERT_FALSE(ReadUntil(*client, "window").empty());
    client->WriteLine("focus Left");
    ASSERT_EQ(ReadUntil(*client, "focused"), "focused");
    ASSERT_TRUE(desktop.BecomesActive("Left"));

    const std::string sdl_window = FocusedDesktopWindow();
    ASSERT_FALSE(sdl_window.empty()) << "no desktop window on the display";

    Xdotool({"key", "F5"});
    const std::string flags = std::to_string(KC_VIRTUALKEY | KC_SCANCODE);
    const std::string up_flags = std::to_string(KC_VIRTUALKEY | KC_SCANCODE | KC_KEYUP);
    EXPECT_EQ(ReadUntil(*client, "WM_CHAR"), "WM_CHAR Left " + flags + " " + std::to_string(VK_F5) + " 0");
    EXPECT_EQ(ReadUntil(*client, "WM_CHAR"), "WM_CHAR Left " + up_flags + " " + std::to_string(VK_F5) + " 0");
    // Held down, the key repeats with KC_PREVDOWN until its release.
    Xdotool({"keydown", "F5"});
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    Xdotool({"keyup", "F5"});
    const std::string vk = " " + std::to_string(VK_F5) + " 0";
    EXPECT_EQ(ReadUntil(*client, "WM_CHAR"), "WM_CHAR Left " + flags + vk);
    EXPECT_EQ(ReadUntil(*client, "WM_CHAR"), "WM_CHAR Left " + std::to_string(KC_VIRTUALKEY | KC_SCANCODE | KC_PREVDOWN) + vk);
    EXPECT_EQ(ReadUntil(*client, "WM_CHAR Left " + up_flags), "WM_CHAR Left " + up_flags + vk);

    Xdotool({"key", "shift+a"});
    EXPECT_EQ(ReadUntil(*client, "WM_CHAR Left " + std::to_string(KC_CHAR | KC_SCANCODE | KC_SHIFT)),
              "WM_CHAR Left " + std::to_string(KC_CHAR | KC_SCANCODE | KC_SHIFT) + " 0 65");

    // The desktop's y grows upward: window pixel row 364 is desktop row 479 - 364 = 115, which is
    // 75 above the window's bottom edge at 40.
    Xdotool({"mousemove", "--window", sdl_window, "120", "364", "click", "1"});
    EXPECT_EQ(ReadUntil(*client, "WM_BUTTON1DOWN"), "WM_BUTTON1DOWN Left 100 75");
}

// Every line xdotool prints.
std::vector<std::string> XdotoolLines(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    TestProcess tool(argv);
    tool.CloseInput();
    std::vector<std::string> lines;
    for (std::string line = tool.ReadLine(5000); !line.empty(); line = tool.ReadLine(5000))
        lines.push_back(line);
    tool.Wait();
    return lines;
}

TEST(Presenter, AScaledDesktopShowsEachPixelLargerAndMapsThePointerBack)
{
    VirtualDisplay display("1600x1200x24"); // room for the whole window
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    Desktop desktop({"--window", "--scale", "2"});
    auto client = desktop.StartClient();
    client->WriteLine("window High 20 300 200 150 0000ff");
    ASSERT_FALSE(ReadUntil(*client, "window").empty());
    ASSERT_EQ(desktop.Pmctl({"wait", "High", "--timeout", std::to_string(kPatienceMs / 1000)}).status, 0);
    const std::string sdl_window = DesktopWindow();
    ASSERT_FALSE(sdl_window.empty()) << "no desktop window on the display";

    const auto geometry = XdotoolLines({"getwindowgeometry", "--shell", sdl_window});
    EXPECT_TRUE(AnyStartsWith(geometry, "WIDTH=1280")) << "the 640x480 screen twice as large";
    EXPECT_TRUE(AnyStartsWith(geometry, "HEIGHT=960"));
    EXPECT_EQ(Xdotool({"search", "--classname", "^pmdesk$"}), sdl_window);

    // Window pixel (241, 101) is screen pixel (120, 50), desktop row 479 - 50 = 429: 129 above the
    // bottom edge of the window at 300.
    Xdotool({"mousemove", "--window", sdl_window, "241", "101", "click", "1"});
    EXPECT_EQ(ReadUntil(*client, "WM_BUTTON1DOWN"), "WM_BUTTON1DOWN High 100 129");
}

TEST(Presenter, TheCommandLineIsExplainedAndBadOptionsAreUsageErrors)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err; // a part of each
    };
    const Case cases[] = {
        {{"--help"}, 0, "--scale", ""},
        {{"--help"}, 0, "--grace", ""},
        {{"--version"}, 0, "pmdesk 1.", ""},
        {{"--bogus"}, 2, "", "--bogus"},
        {{"--headless", "--window"}, 2, "", "excludes"},
        {{"--window", "--scale", "0"}, 2, "", "--scale"},
        {{"--headless", "--size", "10x10"}, 2, "", "WIDTHxHEIGHT"},
        {{"--headless", "--grace", "-1"}, 2, "", "--grace"},
        {{"--headless", "--grace", "soon"}, 2, "", "--grace"},
        {{"--headless", "--grace", "nan"}, 2, "", "not 'nan'"},
        {{"--headless", "--grace", "inf"}, 2, "", "not 'inf'"},
        {{"--headless", "--grace=-inf"}, 2, "", "not '-inf'"},
        {{"--headless", "--grace", "1e400"}, 2, "", "from 0 to 3600"},
        {{"--headless", "--grace", "3600.5"}, 2, "", "from 0 to 3600"},
        {{}, 2, "", "--headless, --window or --auto"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{PM_TEST_PMDESK};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProgramOutput run = RunProgram(argv);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}
} // namespace
} // namespace pm::test
