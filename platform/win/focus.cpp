#include "focus.h"

#include "desktop_link.h"

#include <pm/win.h>

namespace pm::win {

bool ForgetFocus(WindowTree& tree, HWND hwnd)
{
    if (tree.focus != hwnd)
        return false;
    tree.focus = 0;
    return true;
}

void FocusMovedByDesktop(HWND hwnd, bool gained)
{
    Registry().Edit([&](WindowTree& tree) {
        if (gained)
            tree.focus = hwnd;
        else if (tree.focus == hwnd)
            tree.focus = 0;
    });
}

} // namespace pm::win

using namespace pm::win;

extern "C" BOOL APIENTRY WinSetFocus(HWND, HWND hwndSetFocus)
{
    const bool clear = hwndSetFocus == NULLHANDLE || hwndSetFocus == HWND_DESKTOP;
    HWND old = 0, top = 0;
    enum { kRefused, kSame, kMoved };
    const int outcome = Registry().Edit([&](WindowTree& tree) {
        if (!clear && !tree.Find(hwndSetFocus))
            return kRefused;
        old = tree.focus;
        if (old == hwndSetFocus)
            return kSame;
        tree.focus = clear ? NULLHANDLE : hwndSetFocus;
        if (!clear)
            if (auto t = tree.TopOf(hwndSetFocus))
                top = t->hwnd;
        if (old && !tree.Find(old))
            old = 0;
        return kMoved;
    });
    if (outcome != kMoved)
        return outcome == kSame;
    const HWND now = hwndSetFocus == HWND_DESKTOP ? NULLHANDLE : hwndSetFocus;
    if (old)
        WinSendMsg(old, WM_SETFOCUS, MPFROMHWND(now), MPFROMSHORT(FALSE));
    if (now)
        WinSendMsg(now, WM_SETFOCUS, MPFROMHWND(old), MPFROMSHORT(TRUE));
    if (top || !now)
        SendToDesktop(pm::protocol::SetFocus{now, top});
    return TRUE;
}

extern "C" HWND APIENTRY WinQueryFocus(HWND) { return Registry().focus(); }
