#include "system_values.h"

#include <atomic>

namespace pm::win {
namespace {

std::atomic<LONG> g_screen_cx{0}, g_screen_cy{0};

} // namespace

void SetScreenSize(LONG cx, LONG cy)
{
    g_screen_cx = cx;
    g_screen_cy = cy;
}

} // namespace pm::win

using namespace pm::win;

extern "C" LONG APIENTRY WinQuerySysValue(HWND, SHORT iSysValue)
{
    switch (iSysValue) {
    case SV_DBLCLKTIME:
        return kDoubleClickMs;
    case SV_CXDBLCLK:
        return kDoubleClickCx;
    case SV_CYDBLCLK:
        return kDoubleClickCy;
    case SV_CURSORRATE:
        return 500; // the cursor's blink: half a period shown, half hidden
    case SV_FIRSTSCROLLRATE:
        return 200; // a held scroll arrow's first repeat
    case SV_SCROLLRATE:
        return 50; // and every one after it
    case SV_CXSCREEN:
        return g_screen_cx;
    case SV_CYSCREEN:
        return g_screen_cy;
    default:
        return 0;
    }
}
