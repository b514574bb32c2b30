// Drawing in a real paint session on a headless desktop: platform coordinates of a top-level
// window and of a child land where the platform puts them on the screen.
#include "draw.h"
#include "in_process.h"
#include "screenshot_png.h"

#include <pm/win.h>

#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace pm::draw;

using pm::test::Heard;

MRESULT EXPENTRY DrawProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg != WM_PAINT)
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    RECTL update;
    HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &update);
    const Canvas canvas = Canvas::ForPaint(hps, hwnd);
    RECTL all;
    WinQueryWindowRect(hwnd, &all);
    const bool child = WinQueryWindow(hwnd, QW_PARENT, FALSE) != HWND_DESKTOP;
    FillRect(canvas, all, child ? kFace : kWindow);
    FillRect(canvas, RECTL{0, 0, 10, 6}, child ? Colour{1, 0, 0} : kText); // the lower-left corner
    FillRect(canvas, RECTL{all.xRight - 4, all.yTop - 3, all.xRight, all.yTop}, Colour{0, 0, 1}); // upper right
    WinEndPaint(hps);
    Heard().Add(child ? "paint child" : "paint top");
    return nullptr;
}

using pm::test::Png;

class DrawOnDesktop : public pm::test::InProcess {};

TEST_F(DrawOnDesktop, PlatformCoordinatesLandOnTheScreen)
{
    pm::test::ScopedTempDir out;
    char cls[] = "DrawTest", title[] = "Draw", name[] = "child";
    ASSERT_TRUE(WinRegisterClass(hab_, cls, DrawProc, 0, 0));
    HWND top = WinCreateWindow(HWND_DESKTOP, cls, title, WS_VISIBLE, 100, 50, 200, 120, HWND_DESKTOP, HWND_TOP, 1,
                               nullptr, nullptr);
    HWND child = WinCreateWindow(top, cls, name, WS_VISIBLE, 60, 40, 50, 30, top, HWND_TOP, 2, nullptr, nullptr);
    ASSERT_TRUE(top && child);
    RunUntilIdle();
    EXPECT_TRUE(pm::test::SameSequence(Heard().Take(), {"paint top", "paint child"}));

    struct Case {
        int x, y; // on the screen
        unsigned colour;
    };
    const Case cases[] = {
        {100, 50, 0x000000}, {109, 55, 0x000000}, {110, 50, 0xFFFFFF}, {100, 56, 0xFFFFFF}, // top's corner
        {296, 167, 0x0000FF}, {299, 169, 0x0000FF}, {295, 169, 0xFFFFFF}, {299, 166, 0xFFFFFF},
        {160, 90, 0xFF0000}, {169, 95, 0xFF0000}, {170, 90, 0xD4D1CC}, {160, 96, 0xD4D1CC}, // child's corner
        {206, 117, 0x0000FF}, {209, 119, 0x0000FF}, {209, 120, 0xFFFFFF}, {210, 119, 0xFFFFFF},
    };
    const std::string file = out.path() + "/screen.png";
    bool shown = false;
    // The desktop composites after the commit; poll until the child's corner shows.
    for (int i = 0; i < 200 && !shown; ++i) {
        ASSERT_EQ(desktop_.Pmctl({"screenshot", file}).status, 0);
        Png png(file);
        ASSERT_TRUE(png.ok());
        shown = png.At(160, 90) == 0xFF0000 && png.At(100, 50) == 0;
        if (!shown) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        for (const Case& c : cases)
            EXPECT_EQ(png.At(c.x, c.y), c.colour) << c.x << "," << c.y;
    }
    EXPECT_TRUE(shown);
    WinDestroyWindow(top);
}

} // namespace
