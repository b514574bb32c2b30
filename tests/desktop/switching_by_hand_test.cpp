// Switching windows by the user's own keys and wheel on the visible desktop (XTest and xdotool on
// a virtual X display): Alt held with Tab pressed again and again goes from window to window, and
// the window list of more windows than the screen holds scrolls to its last entry by the wheel.
#include "desktop_fixture.h"
#include "tab_fields.h"
#include "x_display.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pm::test {
namespace {

constexpr const char* kList = "Window List";

class SwitchingByHand : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::access("/usr/bin/Xvfb", X_OK) != 0)
            GTEST_SKIP() << "no Xvfb on this machine";
        display_ = std::make_unique<VirtualDisplay>();
        ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
        x_ = XOpenDisplay(nullptr);
        ASSERT_NE(x_, nullptr);
        desktop_ = std::make_unique<Desktop>(std::vector<std::string>{"--window"});
        frames_ = desktop_->StartClient(PM_TEST_FRAME_CLIENT);
    }
    void TearDown() override
    {
        frames_.reset();
        desktop_.reset();
        if (x_)
            XCloseDisplay(x_);
    }

    // A frame of the task list, on top and active.
    void Frame(const std::string& title, int x, int y)
    {
        char line[128];
        std::snprintf(line, sizeof line, "frame %s %lx %lx %d %d 160 80", title.c_str(),
                      FCF_TITLEBAR | FCF_SYSMENU | FCF_TASKLIST, static_cast<unsigned long>(WS_VISIBLE), x, y);
        frames_->WriteLine(line);
        ASSERT_EQ(ReadUntil(*frames_, "frame ").rfind("frame 0x", 0), 0u) << title;
    }
    std::string FocusDesktop()
    {
        const std::string window = FocusedDesktopWindow();
        EXPECT_FALSE(window.empty()) << "no desktop window on the display";
        return window;
    }

    // Key events by keysym, each at a time of its own (a release and a press of one key at the
    // same time are the X server's key repeat).
    void Key(KeySym sym, bool down)
    {
        XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, sym), down, 0);
        XSync(x_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    void Tap(KeySym sym)
    {
        Key(sym, true);
        Key(sym, false);
    }
    // Alt held while Tab is pressed the times given (Shift+Tab for each false), then released.
    void AltTabs(const std::vector<bool>& forward)
    {
        Key(XK_Alt_L, true);
        for (bool on : forward) {
            if (!on)
                Key(XK_Shift_L, true);
            Tap(XK_Tab);
            if (!on)
                Key(XK_Shift_L, false);
        }
        Key(XK_Alt_L, false);
    }

    // The shown top-level windows' titles, top first, and the active one's.
    std::pair<std::vector<std::string>, std::string> Windows()
    {
        std::pair<std::vector<std::string>, std::string> shown;
        std::istringstream lines(desktop_->Pmctl({"windows"}).out);
        for (std::string line; std::getline(lines, line);) {
            const auto f = Fields(line);
            if (f.size() < 10 || f[3] != "1")
                continue;
            shown.first.push_back(f[9]);
            if (f[4] == "1")
                shown.second = f[9];
        }
        return shown;
    }

    std::unique_ptr<VirtualDisplay> display_;
    Display* x_ = nullptr;
    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<TestProcess> frames_;
};

TEST_F(SwitchingByHand, AltHeldWithTabAgainAndAgainGoesOnFromWindowToWindow)
{
    Frame("One", 20, 20);
    Frame("Two", 60, 60);
    Frame("Three", 100, 100);
    ASSERT_TRUE(desktop_->BecomesActive("Three"));
    FocusDesktop();
    // Twice: the third of the three, shown on top while Alt is held, activated as it goes up.
    Key(XK_Alt_L, true);
    Tap(XK_Tab);
    Tap(XK_Tab);
    EXPECT_TRUE(Eventually([&] { return Windows().first.front() == "One"; })) << "the window reached is not shown";
    EXPECT_EQ(Windows().second, "Three");
    Key(XK_Alt_L, false);
    EXPECT_TRUE(desktop_->BecomesActive("One"));
    EXPECT_EQ(Windows().first, (std::vector<std::string>{"One", "Three", "Two"}));
    // Once: the window before, as ever.
    AltTabs({true});
    EXPECT_TRUE(desktop_->BecomesActive("Three"));
    // Shift goes back: on to One, on to Two, back to One.
    AltTabs({true, true, false});
    EXPECT_TRUE(desktop_->BecomesActive("One"));
    // Shift first: the bottom window, Two (the order is One, Three, Two).
    AltTabs({false});
    EXPECT_TRUE(desktop_->BecomesActive("Two"));
}

// The list's entries in its order: their titles, whether each is in sight, their places in it.
struct Entry {
    std::string title;
    bool shown = false;
    int x = 0, y = 0, cx = 0, cy = 0;
};

TEST_F(SwitchingByHand, TheWindowListOfSixtyWindowsReachesItsLastByTheWheel)
{
    constexpr int kWindows = 60;
    for (int i = 1; i <= kWindows; ++i)
        Frame("W" + std::to_string(i), 10 + i * 4, 10 + i * 4);
    ASSERT_TRUE(desktop_->BecomesActive("W" + std::to_string(kWindows)));
    const std::string window = FocusDesktop();
    Key(XK_Control_L, true);
    Tap(XK_Escape);
    Key(XK_Control_L, false);
    ASSERT_EQ(desktop_->Pmctl({"wait", kList, "--timeout", "10"}).status, 0);
    ASSERT_TRUE(desktop_->BecomesActive(kList));

    int list_x = 0, list_y = 0, screen_cy = 0;
    const auto entries = [&] {
        std::vector<Entry> all;
        std::istringstream lines(desktop_->Pmctl({"tree", kList}).out);
        std::string line;
        std::getline(lines, line); // the frame itself
        const auto frame = Fields(line);
        list_x = std::stoi(frame.at(4));
        list_y = std::stoi(frame.at(5));
        while (std::getline(lines, line)) {
            const auto f = Fields(line.substr(line.find_first_not_of(' ')));
            if (f.size() >= 11)
                all.push_back(Entry{f[10], (std::stoul(f[3], nullptr, 16) & WS_VISIBLE) != 0, std::stoi(f[4]),
                                    std::stoi(f[5]), std::stoi(f[6]), std::stoi(f[7])});
        }
        return all;
    };
    // The screen is the desktop window's size (at --scale 1).
    ::Window root;
    int wx, wy;
    unsigned wcx, wcy, border, depth;
    ASSERT_TRUE(XGetGeometry(x_, std::stoul(window), &root, &wx, &wy, &wcx, &wcy, &border, &depth));
    screen_cy = static_cast<int>(wcy);
    std::vector<Entry> list = entries();
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kWindows));
    ASSERT_TRUE(list.front().shown);
    ASSERT_FALSE(list.back().shown) << "the screen holds every entry; the test shows nothing";

    // The pointer over the list's middle (X counts from the top), the wheel turned down.
    const Entry& first = list.front();
    const int x = list_x + first.x + first.cx / 2;
    const auto x_y = [&](const Entry& e) { return screen_cy - 1 - (list_y + e.y + e.cy / 2); };
    Xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(x_y(first))});
    for (int i = 0; i < 30 && !entries().back().shown; ++i)
        Xdotool({"click", "--repeat", "5", "--delay", "5", "5"});
    list = entries();
    ASSERT_TRUE(list.back().shown);
    EXPECT_FALSE(list.front().shown);
    // A click on the last entry goes to its window, the bottom one.
    Xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(x_y(list.back()))});
    Xdotool({"click", "1"});
    EXPECT_TRUE(desktop_->BecomesActive("W1"));
}

} // namespace
} // namespace pm::test
