// WinSetPointer and WinQueryPointer: the pointer's shape, told to the desktop only when it changes,
// since every WM_MOUSEMOVE sets it.
#include "desktop_channel.h"
#include "system_pointers.h"

#include <pm/win.h>

#include <mutex>

namespace {

std::mutex g_mutex;
HPOINTER g_pointer = 0; // 0: the arrow, as the desktop starts
SHORT g_shown = SPTR_ARROW;

} // namespace

extern "C" BOOL APIENTRY WinSetPointer(HWND hwndDesktop, HPOINTER hptr)
{
    const SHORT id = pm::win::PointerId(hptr);
    if (hwndDesktop != HWND_DESKTOP || !id)
        return FALSE;
    {
        std::lock_guard lock(g_mutex);
        g_pointer = hptr;
        if (g_shown == id)
            return TRUE;
        g_shown = id;
    }
    pm::win::SendToDesktop(pm::protocol::SetPointer{static_cast<std::uint16_t>(id)});
    return TRUE;
}

extern "C" HPOINTER APIENTRY WinQueryPointer(HWND hwndDesktop)
{
    if (hwndDesktop != HWND_DESKTOP)
        return NULLHANDLE;
    std::lock_guard lock(g_mutex);
    return g_pointer ? g_pointer : WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
}
