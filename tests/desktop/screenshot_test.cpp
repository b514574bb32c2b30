// What the desktop shows: two painted windows in a screenshot.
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

} // namespace
} // namespace pm::test
