// The sample's input hook: tells the window that TKSETTARGET named of every F7 pressed, in
// whichever program of the desktop reads it.
#include <pm/kernel.h>
#include <pm/win.h>

#include "tksample_ids.h"

PM_SHARED_DATA HWND TARGET = NULLHANDLE;

extern "C" {

VOID EXPENTRY TKSETTARGET(HWND hwnd)
{
    TARGET = hwnd;
}

BOOL EXPENTRY TKHOOKPROC(HAB, PQMSG pqmsg, USHORT)
{
    if (pqmsg->msg == WM_CHAR && (SHORT1FROMMP(pqmsg->mp1) & KC_VIRTUALKEY) &&
        !(SHORT1FROMMP(pqmsg->mp1) & KC_KEYUP) && SHORT2FROMMP(pqmsg->mp2) == VK_F7 && TARGET != NULLHANDLE)
        WinPostMsg(TARGET, WM_HOOKSAWKEY, MPFROMSHORT(VK_F7), MPFROMLONG(0));
    return FALSE;
}

} // extern "C"
