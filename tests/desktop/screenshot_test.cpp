// What the desktop shows: two painted windows in a screenshot, and pmctl's view of them.
#include "desktop_fixture.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <thread>

namespace pm::test {
namespace {

struct Png {
    cairo_surface_t* surface;
    explicit Png(const std::string& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Png() { cairo_surface_destroy(surface); }
    bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface); }
    int height() const { return cairo_image_surface_get_height(surface); }
    // The colour at a point of the platform's coordinates (lower-left origin), as 0xRRGGBB.
    unsigned At(int x, int y) const
    {
        const unsigned char* row = cairo_image_surface_get_data(surface) +
                                   static_cast<std::size_t>(height() - 1 - y) * cairo_image_surface_get_stride(surface);
        std::uint32_t pixel;
        std::memcpy(&pixel, row + x * 4, 4);
        return pixel & 0xFFFFFF;
    }
};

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

TEST(Pmctl, ListsDrivesAndWaitsForWindows)
{
    Desktop desktop;
    auto client = desktop.StartClient();
    client->WriteLine("window Alpha 10 20 100 50 ffffff");
    const std::string handle = ReadUntil(*client, "window").substr(7);

    auto windows = desktop.Pmctl({"windows"});
    EXPECT_EQ(windows.status, 0);
    EXPECT_EQ(windows.out, handle + "\t" + std::to_string(client->pid()) + "\tTestClass\t1\t0\t10\t20\t100\t50\tAlpha\n");
    auto json = desktop.Pmctl({"--json", "windows"});
    EXPECT_NE(json.out.find("\"handle\":\"" + handle + "\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"text\":\"Alpha\""), std::string::npos) << json.out;

    EXPECT_EQ(desktop.Pmctl({"move", "Alpha", "30", "40"}).status, 0);
    EXPECT_EQ(desktop.Pmctl({"size", handle, "120", "60"}).status, 0);
    auto tree = desktop.Pmctl({"tree", "Alpha"});
    EXPECT_EQ(tree.status, 0);
    EXPECT_EQ(tree.out, handle + "\tTestClass\t1\t0x80000000\t30\t40\t120\t60\t-\t1\tAlpha\n");
    auto text = desktop.Pmctl({"text", "Alpha"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "Alpha");

    EXPECT_EQ(desktop.Pmctl({"click", "Alpha"}).status, 0);
    EXPECT_EQ(ReadUntil(*client, "WM_BUTTON1DOWN"), "WM_BUTTON1DOWN Alpha 60 30");
    EXPECT_EQ(desktop.Pmctl({"wait", "Alpha", "--timeout", "1"}).status, 0);
    EXPECT_EQ(desktop.Pmctl({"wait", "Beta", "--timeout", "0.2"}).status, 1);

    // Not found, refused and usage errors.
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"tree", "Nobody"}, 1},        {{"activate", "0x7fffffff"}, 1}, {{"text", "Alpha", "--id", "9"}, 1},
        {{"key", "NoSuchKey"}, 2},      {{"frobnicate"}, 2},             {{"move", "Alpha", "x", "1"}, 2},
        {{"key", "--down", "--up", "a"}, 2}, {{}, 2},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        EXPECT_EQ(desktop.Pmctl(c.args).status, c.status) << joined;
    }
    client->CloseInput();
    EXPECT_EQ(desktop.Pmctl({"wait", "Alpha", "--gone", "--timeout", "5"}).status, 0);
}

} // namespace
} // namespace pm::test
