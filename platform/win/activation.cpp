#include "activation.h"

#include <atomic>

namespace pm::win {
namespace {

std::atomic<HWND> g_active{0};

} // namespace

void ActiveChangedByDesktop(HWND top, bool active)
{
    if (active) {
        g_active = top;
    } else {
        HWND expected = top;
        g_active.compare_exchange_strong(expected, NULLHANDLE);
    }
}

} // namespace pm::win

// 0 when the active window belongs to another program: this process knows its own windows only.
extern "C" HWND APIENTRY WinQueryActiveWindow(HWND, BOOL) { return pm::win::g_active.load(); }
