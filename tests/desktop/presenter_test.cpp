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
    const std::string sdl_window = DesktopWindow();
    ASSERT_FALSE(sdl_window.empty()) << "no desktop window on the display";
    Xdotool({"windowfocus", "--sync", sdl_window});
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

    const std::string sdl_window = DesktopWindow();
    ASSERT_FALSE(sdl_window.empty()) << "no desktop window on the display";
    Xdotool({"windowfocus", "--sync", sdl_window});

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

} // namespace
} // namespace pm::test
