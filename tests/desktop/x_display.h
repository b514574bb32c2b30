// A private X server for the tests of pmdesk --window, and xdotool to act on it as a person would.
#pragma once

#include "test_process.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace pm::test {

// Xvfb on a display number of its own choosing, ended with the test; DISPLAY names it meanwhile.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const std::string& screen = "800x600x24")
        : server_({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"})
    {
        number_ = server_.ReadLine(10000);
        if (!number_.empty())
            ::setenv("DISPLAY", (":" + number_).c_str(), 1);
    }
    ~VirtualDisplay() { ::unsetenv("DISPLAY"); }
    bool ok() const { return !number_.empty(); }
    pid_t pid() const { return server_.pid(); }

private:
    TestProcess server_;
    std::string number_;
};

// Runs xdotool; its first output line.
inline std::string Xdotool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    TestProcess tool(argv);
    tool.CloseInput();
    const std::string line = tool.ReadLine(5000);
    tool.Wait();
    return line;
}

// The desktop window's X id, once it is shown on the display.
inline std::string DesktopWindow()
{
    std::string sdl_window;
    for (int i = 0; i < 100 && sdl_window.empty(); ++i) {
        sdl_window = Xdotool({"search", "--onlyvisible", "--name", "^PM desktop$"});
        if (sdl_window.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return sdl_window;
}

// The desktop window's X id once it is on the display, given the X focus so that real keys reach
// it; empty when it never came.
inline std::string FocusedDesktopWindow()
{
    const std::string window = DesktopWindow();
    if (!window.empty())
        Xdotool({"windowfocus", "--sync", window});
    return window;
}

} // namespace pm::test
