// What the desktop shows: two painted windows in a screenshot.
#include "desktop_fixture.h"
#include "screenshot_png.h"

#include "connection_to_desktop.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <thread>

namespace pm::test {
namespace {

TEST(Screenshot, ShowsBothPaintedWindowsInTheirPlaces)
{
    Desktop desktop;
    ScopedTempDir out;
    auto left = desktop.StartClient();
    auto right = desktop.StartClient();
    left->WriteLine("window Left 20 40 200 150 ff0000");
    right->WriteLine("window Right 300 200 250 120 0000ff");
    ASSERT_FALSE(ReadUntil(*left, "window").empty());
    ASSERT_FALSE(ReadUntil(*right, "window").empty());

    const std::string file = out.path() + "/screen.png";
    // Painting runs in the clients after their windows exist; poll until both show.
    bool both = false;
    for (int i = 0; i < 200 && !both; ++i) {
        ASSERT_EQ(desktop.Pmctl({"screenshot", file}).status, 0);
        Png png(file);
        ASSERT_TRUE(png.ok());
        ASSERT_EQ(png.width(), 640);
        ASSERT_EQ(png.height(), 480);
        both = png.At(120, 115) == 0xFF0000 && png.At(425, 260) == 0x0000FF;
        if (both) {
            // Corners inside, and the desktop just outside.
            EXPECT_EQ(png.At(20, 40), 0xFF0000u);
            EXPECT_EQ(png.At(219, 189), 0xFF0000u);
            EXPECT_NE(png.At(19, 40), 0xFF0000u);
            EXPECT_NE(png.At(220, 189), 0xFF0000u);
            EXPECT_EQ(png.At(549, 319), 0x0000FFu);
            EXPECT_NE(png.At(550, 319), 0x0000FFu);
            EXPECT_EQ(png.At(600, 20), png.At(5, 470)) << "the background is one colour";
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(both);
    EXPECT_EQ(desktop.Pmctl({"screenshot", out.path() + "/no/such/dir/x.png"}).status, 1);
}

// A child that paints before its parent still shows: the parent's paint leaves the child alone.
TEST(Screenshot, AChildStaysOnTopOfItsParentWhicheverPaintsFirst)
{
    Desktop desktop;
    ScopedTempDir out;
    auto client = desktop.StartClient();
    client->WriteLine("window Parent 20 40 200 150 ff0000");
    ASSERT_FALSE(ReadUntil(*client, "window").empty());
    client->WriteLine("child Parent Child 5 50 40 60 50"); // drawn in 00ffff
    ASSERT_FALSE(ReadUntil(*client, "child").empty());
    client->WriteLine("overpaint Parent Child");
    ASSERT_EQ(ReadUntil(*client, "overpainted"), "overpainted");

    const std::string file = out.path() + "/screen.png";
    ASSERT_EQ(desktop.Pmctl({"screenshot", file}).status, 0);
    Png png(file);
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(png.At(20 + 50 + 30, 40 + 40 + 25), 0x00FFFFu) << "the child's middle";
    EXPECT_EQ(png.At(20 + 50, 40 + 40), 0x00FFFFu) << "the child's corner";
    EXPECT_EQ(png.At(20 + 49, 40 + 40), 0xFF0000u) << "the parent beside it";
    EXPECT_EQ(png.At(20 + 150, 40 + 120), 0xFF0000u) << "the parent";
}

// A press on a window that another covers in part raises it and makes it the active one.
TEST(Screenshot, AClickRaisesTheWindowUnderThePointer)
{
    Desktop desktop;
    ScopedTempDir out;
    auto lower = desktop.StartClient();
    auto upper = desktop.StartClient();
    lower->WriteLine("window Lower 100 100 200 200 ff0000");
    ASSERT_FALSE(ReadUntil(*lower, "window").empty());
    upper->WriteLine("window Upper 150 150 200 200 00ff00");
    ASSERT_FALSE(ReadUntil(*upper, "window").empty());
    const std::string file = out.path() + "/z.png";
    auto colour_at = [&](int x, int y) {
        EXPECT_EQ(desktop.Pmctl({"screenshot", file}).status, 0);
        return Png(file).At(x, y);
    };
    // (200, 200) lies in both; the upper window covers it until the lower one is clicked.
    for (int i = 0; i < 200 && colour_at(200, 200) != 0x00FF00; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(colour_at(200, 200), 0x00FF00u);
    // A press where only the lower window shows, in screen coordinates, as the presenter sends it.
    std::string error;
    protocol::ToolConnection tool(desktop.socket_path(), error);
    for (std::uint16_t msg : {std::uint16_t{WM_BUTTON1DOWN}, std::uint16_t{WM_BUTTON1UP}}) {
        ASSERT_TRUE(tool.Send(protocol::InjectPointer{msg, 0, msg, 120, 120}));
        auto done = tool.Receive(5000);
        ASSERT_TRUE(done && std::holds_alternative<protocol::Done>(done->message));
        EXPECT_EQ(std::get<protocol::Done>(done->message).status, protocol::kOk);
    }
    EXPECT_EQ(ReadUntil(*lower, "WM_BUTTON1DOWN"), "WM_BUTTON1DOWN Lower 20 20");
    EXPECT_EQ(colour_at(200, 200), 0xFF0000u);
    EXPECT_EQ(colour_at(320, 320), 0x00FF00u) << "the rest of the upper window still shows";
    const auto windows = desktop.Pmctl({"windows"}).out;
    EXPECT_EQ(windows.substr(windows.find('\t') + 1, std::to_string(lower->pid()).size()), std::to_string(lower->pid()))
        << "the clicked window is first in the z-order: " << windows;
    EXPECT_NE(windows.find("\t1\t1\t100\t100\t200\t200\tLower\n"), std::string::npos) << "and active: " << windows;

    // pmctl click reaches the window it names, covered or not.
    ASSERT_EQ(desktop.Pmctl({"click", "Upper"}).status, 0);
    EXPECT_EQ(ReadUntil(*upper, "WM_BUTTON1DOWN"), "WM_BUTTON1DOWN Upper 100 100");
    EXPECT_EQ(colour_at(200, 200), 0x00FF00u);
}

} // namespace
} // namespace pm::test
