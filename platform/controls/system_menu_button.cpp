// The system-menu button at the left of a frame's title bar: a press opens the system menu, a
// double click closes the frame, as the system menu's Close would.
#include "draw.h"
#include "predefined_classes.h"

namespace pm::controls {
namespace {

void Paint(HWND hwnd)
{
    using namespace pm::draw;
    const HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
    const Canvas c = Canvas::ForPaint(hps, hwnd);
    RECTL r{};
    WinQueryWindowRect(hwnd, &r);
    FillRect(c, r, kFace);
    DrawBevel(c, r, Bevel::kRaised, 1);
    // The platform's mark for the system menu: a bar, as if a menu's edge seen from the side.
    const LONG w = r.xRight - r.xLeft, h = r.yTop - r.yBottom;
    const LONG bar_cx = w / 2, bar_cy = 3;
    const LONG x = (w - bar_cx) / 2, y = (h - bar_cy) / 2;
    FillRect(c, RECTL{x + 1, y - 1, x + bar_cx + 1, y + bar_cy - 1}, kDarkShadow);
    FillRect(c, RECTL{x, y, x + bar_cx, y + bar_cy}, kLight);
    FillRect(c, RECTL{x, y, x + bar_cx, y + 1}, kShadow);
    WinEndPaint(hps);
}

void Command(HWND hwnd, USHORT command)
{
    WinPostMsg(WinQueryWindow(hwnd, QW_PARENT, FALSE), WM_SYSCOMMAND, MPFROMSHORT(command),
               MPFROM2SHORT(CMDSRC_MENU, TRUE));
}

} // namespace

MRESULT EXPENTRY SysMenuButtonWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_PAINT:
        Paint(hwnd);
        return nullptr;
    case WM_BUTTON1DOWN:
        Command(hwnd, SC_SYSMENU);
        return MRFROMSHORT(TRUE);
    case WM_BUTTON1DBLCLK:
        Command(hwnd, SC_CLOSE);
        return MRFROMSHORT(TRUE);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

} // namespace pm::controls
