// The visible desktop: pmdesk --window on a virtual X display shows the screen in a window, and
// real key presses and clicks on that window reach the focused program by the same road as
// injected ones.
#include "desktop_fixture.h"
#include "screenshot_png.h"
#include "x_display.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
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
    // Pressed and released with no other key between: alone.
    const std::string up_flags = std::to_string(KC_VIRTUALKEY | KC_SCANCODE | KC_KEYUP | KC_LONEKEY);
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

// Where a frame of the frame client stands: x, y, cx, cy.
std::vector<int> FramePlace(TestProcess& frames, const std::string& title)
{
    frames.WriteLine("place " + title);
    std::istringstream in(ReadUntil(frames, "place "));
    std::string word;
    std::vector<int> place(4);
    in >> word >> place[0] >> place[1] >> place[2] >> place[3];
    return place;
}

// A window manager that sizes the desktop's window (a tiling one ignores its size hints) changes
// the screen as a new resolution does: the screen is the window's size (divided by the scale),
// programs hear it and read it in the system values, a maximised frame fills the new screen, a
// frame that would be off it comes back, and a click lands where the screen shows it.
TEST(Presenter, SizingTheDesktopWindowSizesTheScreen)
{
    const struct {
        int scale;
        std::string before;
        int cx, cy; // the screen in an 800x600 window
    } cases[] = {{1, "1024x768", 800, 600}, {2, "640x480", 400, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE("--scale " + std::to_string(c.scale));
        // A display each, where no window of the desktop before can be taken for this one's.
        VirtualDisplay display("1600x1200x24"); // room for the larger screens before
        ASSERT_TRUE(display.ok()) << "Xvfb did not start";
        Desktop desktop({"--window", "--size", c.before, "--scale", std::to_string(c.scale)});
        auto frames = desktop.StartClient(PM_TEST_FRAME_CLIENT);
        frames->WriteLine("frame Max 3B 80000000 10 10 200 100");
        ASSERT_EQ(ReadUntil(*frames, "frame ").rfind("frame 0x", 0), 0u);
        frames->WriteLine("syscmd Max 8003"); // SC_MAXIMIZE
        frames->WriteLine("frame Far 3B 80000000 " + std::to_string(c.cx + 50) + " " + std::to_string(c.cy + 50) +
                          " 150 100");
        ASSERT_EQ(ReadUntil(*frames, "frame ").rfind("frame 0x", 0), 0u);
        // Above the frames, where the new screen's top-right part will be.
        const int x = c.cx - 100, y = c.cy - 250;
        auto plain = desktop.StartClient();
        plain->WriteLine("window Corner " + std::to_string(x) + " " + std::to_string(y) + " 80 80 ff0000");
        ASSERT_FALSE(ReadUntil(*plain, "window").empty());
        const std::string sdl = DesktopWindow();
        ASSERT_FALSE(sdl.empty()) << "no desktop window on the display";

        Xdotool({"windowsize", "--sync", sdl, "800", "600"});
        EXPECT_EQ(ReadUntil(*plain, "WM_SYSVALUECHANGED"),
                  "WM_SYSVALUECHANGED Corner " + std::to_string(SV_CXSCREEN) + " " + std::to_string(SV_CYSCREEN));
        plain->WriteLine("screen");
        const std::string size = std::to_string(c.cx) + " " + std::to_string(c.cy);
        EXPECT_EQ(ReadUntil(*plain, "screen"), "screen " + size + " desktop " + size);
        // The frames' program hears it in its own time.
        std::vector<int> maximised, far;
        Eventually([&] {
            maximised = FramePlace(*frames, "Max");
            far = FramePlace(*frames, "Far");
            return maximised[2] + 2 * maximised[0] == c.cx && maximised[3] + 2 * maximised[1] == c.cy &&
                   far == std::vector<int>{c.cx - 150, c.cy - 100, 150, 100};
        });
        EXPECT_EQ(maximised[2] + 2 * maximised[0], c.cx) << "the border just off the screen, each side";
        EXPECT_EQ(maximised[3] + 2 * maximised[1], c.cy);
        EXPECT_EQ(far, (std::vector<int>{c.cx - 150, c.cy - 100, 150, 100}));

        const std::string shot = "resized_" + std::to_string(c.scale) + ".png";
        ASSERT_EQ(desktop.Pmctl({"screenshot", shot}).status, 0);
        const Png png(shot);
        ASSERT_TRUE(png.ok());
        EXPECT_EQ(png.width(), c.cx);
        EXPECT_EQ(png.height(), c.cy);
        EXPECT_EQ(png.At(x + 40, y + 40), 0xFF0000u);
        // The window's rows count from its top, scale pixels to one of the screen's.
        Xdotool({"mousemove", "--window", sdl, std::to_string((x + 40) * c.scale),
                 std::to_string((c.cy - 1 - (y + 40)) * c.scale), "click", "1"});
        EXPECT_EQ(ReadUntil(*plain, "WM_BUTTON1DOWN"), "WM_BUTTON1DOWN Corner 40 40");
    }
}

// A colour 0xRRGGBB as a pixel of the image's format, each channel cut to the bits it has there.
unsigned AsDisplayPixel(const XImage& image, unsigned rgb)
{
    unsigned pixel = 0;
    const unsigned long masks[] = {image.red_mask, image.green_mask, image.blue_mask};
    for (int i = 0; i < 3; ++i) {
        const unsigned long mask = masks[i];
        const int shift = __builtin_ctzl(mask), bits = __builtin_popcountl(mask);
        const unsigned channel = (rgb >> (16 - 8 * i)) & 0xFF;
        pixel |= static_cast<unsigned>(((channel >> (8 - bits)) << shift) & mask);
    }
    return pixel;
}

// Whether the desktop's window shows, scale times as large, what a screenshot composes of the whole
// screen now; on a difference, the first pixel that differs.
::testing::AssertionResult WindowShowsTheScreenshot(Display* display, ::Window window, Desktop& desktop, int scale,
                                                    const std::string& png_path)
{
    if (desktop.Pmctl({"screenshot", png_path}).status != 0)
        return ::testing::AssertionFailure() << "no screenshot";
    const Png png(png_path);
    if (!png.ok())
        return ::testing::AssertionFailure() << "the screenshot is no PNG";
    struct Free {
        void operator()(XImage* image) const { XDestroyImage(image); }
    };
    const std::unique_ptr<XImage, Free> shown(XGetImage(display, window, 0, 0,
                                                        static_cast<unsigned>(png.width() * scale),
                                                        static_cast<unsigned>(png.height() * scale), AllPlanes, ZPixmap));
    if (!shown)
        return ::testing::AssertionFailure() << "the window's pixels cannot be read";
    for (int wy = 0; wy < png.height() * scale; ++wy)
        for (int wx = 0; wx < png.width() * scale; ++wx) {
            const unsigned want = AsDisplayPixel(*shown, png.At(wx / scale, png.height() - 1 - wy / scale));
            const unsigned got = static_cast<unsigned>(XGetPixel(shown.get(), wx, wy)) & 0xFFFFFF;
            if (got != want) {
                char colours[64];
                std::snprintf(colours, sizeof colours, "%06x, the screenshot's %06x", got, want);
                return ::testing::AssertionFailure() << "window pixel (" << wx << ", " << wy << ") is " << colours;
            }
        }
    return ::testing::AssertionSuccess();
}

// The window shows only what changed, at any scale: after each change of a sequence (a window
// made, moved, sized, raised, a child painted into it, a part painted again, a window hidden and
// shown, the window list shown and closed, a window destroyed, the screen sized with the desktop's
// window) it shows what the desktop composes of the whole screen, by the X image the desktop keeps
// and by SDL's surface where the display's pixels are of another format.
TEST(Presenter, AfterEachChangeTheWindowShowsWhatTheWholeScreenComposes)
{
    // At 16 bits a pixel the window's pixels are not the screen's: SDL's surface shows them.
    const struct {
        int scale, depth;
    } cases[] = {{1, 24}, {2, 24}, {2, 16}};
    for (const auto [scale, depth] : cases) {
        SCOPED_TRACE("scale " + std::to_string(scale) + ", depth " + std::to_string(depth));
        VirtualDisplay display("1400x1100x" + std::to_string(depth));
        ASSERT_TRUE(display.ok()) << "Xvfb did not start";
        Desktop desktop({"--window", "--scale", std::to_string(scale)});
        auto client = desktop.StartClient();
        const std::string sdl_window = DesktopWindow();
        ASSERT_FALSE(sdl_window.empty()) << "no desktop window on the display";
        const std::unique_ptr<Display, int (*)(Display*)> x(XOpenDisplay(nullptr), XCloseDisplay);
        ASSERT_TRUE(x);
        const ::Window window = std::stoul(sdl_window);
        ScopedTempDir dir;
        const std::string png = dir.path() + "/screen.png";
        // What shows catches up with the screen within a frame or so of the last change.
        const auto shows_the_screen = [&] {
            if (Eventually([&] { return bool(WindowShowsTheScreenshot(x.get(), window, desktop, scale, png)); }))
                return ::testing::AssertionSuccess();
            return WindowShowsTheScreenshot(x.get(), window, desktop, scale, png);
        };

        const auto program = [&](const std::string& command, const std::string& answer) {
            client->WriteLine(command);
            ASSERT_FALSE(ReadUntil(*client, answer).empty()) << command;
        };
        const auto pmctl = [&](const std::vector<std::string>& args) {
            ASSERT_EQ(desktop.Pmctl(args).status, 0) << ::testing::PrintToString(args);
        };
        struct Step {
            const char* what;
            std::function<void()> run;
        };
        const Step steps[] = {
            {"two windows made", [&] {
                 program("window Left 20 40 200 150 ff0000", "window");
                 program("window Right 150 100 250 120 0000ff", "window");
                 pmctl({"wait", "Right"});
             }},
            {"a window moved", [&] { pmctl({"move", "Left", "60", "80"}); }},
            {"a window sized", [&] { pmctl({"size", "Right", "300", "200"}); }},
            {"a window raised", [&] { pmctl({"activate", "Left"}); }},
            {"a child painted into a window", [&] { program("child Left Kid 7 10 10 50 40", "child"); }},
            {"a part of a window painted again", [&] { program("overpaint Left Kid", "overpainted"); }},
            {"a window hidden", [&] { program("show Right 0", "shown"); }},
            {"a window shown", [&] { program("show Right 1", "shown"); }},
            {"the window list shown", [&] { pmctl({"key", "ctrl+Esc"}); }},
            {"the window list closed", [&] { pmctl({"key", "Esc"}); }},
            {"a window destroyed", [&] { program("destroy Left", "destroyed"); }},
            {"the desktop's window sized, and with it the screen", [&] {
                 Xdotool({"windowsize", "--sync", sdl_window, std::to_string(560 * scale + 1),
                          std::to_string(400 * scale)});
                 ASSERT_FALSE(ReadUntil(*client, "WM_SYSVALUECHANGED").empty());
             }},
            {"a window made on the new screen", [&] { program("window Late 400 300 200 150 00ff00", "window"); }},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            step.run();
            EXPECT_TRUE(shows_the_screen());
        }
    }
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
        {{"--help"}, 0, "--seamless", ""},
        {{"--seamless", "--size", "800x600"}, 2, "", "--size does not go with --seamless"},
        {{"--seamless", "--window"}, 2, "", "excludes"},
        {{"--seamless", "--auto"}, 2, "", "excludes"},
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

// A seamless desktop needs an X display: without one it says so and ends; the automatic desktop
// says what is wrong with the user's setting, and without a display that takes it serves headless.
TEST(Presenter, ASeamlessDesktopWithoutADisplaySaysSo)
{
    // The variables as the test found them, given back at its end.
    struct Saved {
        std::string name, value;
        bool set;
    };
    std::vector<Saved> saved;
    for (const char* name : {"DISPLAY", "PM_SEAMLESS", "XDG_CONFIG_HOME"}) {
        const char* value = std::getenv(name);
        saved.push_back({name, value ? value : "", value != nullptr});
    }
    ::setenv("DISPLAY", ":4095", 1); // no X server there
    const ProgramOutput run = RunProgram({PM_TEST_PMDESK, "--seamless"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("pmdesk: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("display"), std::string::npos) << run.err;

    // The variable says nothing it can take, so the file decides: seamless, which cannot start;
    // the desktop then serves as the automatic one does, and ends once no program came.
    ScopedRuntimeDir runtime;
    ScopedTempDir config;
    std::filesystem::create_directories(config.path() + "/pm");
    std::ofstream(config.path() + "/pm/pmdesk.conf") << "seamless = yes\n";
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    ::setenv("PM_SEAMLESS", "maybe", 1);
    const ProgramOutput automatic = RunProgram({PM_TEST_PMDESK, "--auto"});
    EXPECT_EQ(automatic.status, 0);
    EXPECT_NE(automatic.err.find("PM_SEAMLESS must be 1, yes, on or 0, no, off, not 'maybe'"), std::string::npos)
        << automatic.err;
    EXPECT_NE(automatic.err.find("the desktop shows its screen in one window instead"), std::string::npos)
        << automatic.err;
    for (const Saved& v : saved) {
        if (v.set)
            ::setenv(v.name.c_str(), v.value.c_str(), 1);
        else
            ::unsetenv(v.name.c_str());
    }
}
} // namespace
} // namespace pm::test
