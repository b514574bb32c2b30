// The visible desktop: pmdesk --window on a virtual X display shows the screen in a window, and
// real key presses and clicks on that window reach the focused program by the same road as
// injected ones.
#include "desktop_fixture.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <thread>

namespace pm::test {
namespace {

// A private X server, ended with the test.
class VirtualDisplay {
public:
    VirtualDisplay()
        : server_({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"})
    {
        number_ = server_.ReadLine(10000);
        if (!number_.empty())
            ::setenv("DISPLAY", (":" + number_).c_str(), 1);
    }
    ~VirtualDisplay() { ::unsetenv("DISPLAY"); }
    bool ok() const { return !number_.empty(); }

private:
    TestProcess server_;
    std::string number_;
};

// Runs xdotool; its first output line.
std::string Xdotool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    TestProcess tool(argv);
    tool.CloseInput();
    const std::string line = tool.ReadLine(5000);
    tool.Wait();
    return line;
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

    std::string sdl_window;
    for (int i = 0; i < 100 && sdl_window.empty(); ++i) {
        sdl_window = Xdotool({"search", "--name", "^Desktop$"});
        if (sdl_window.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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
