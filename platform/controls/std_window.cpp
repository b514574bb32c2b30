// WinCreateStdWindow: a frame with the frame controls its flags ask for, and its client.
#include "frame.h"

#include <pm/win.h>

#include <errno.h>

extern "C" HWND APIENTRY WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags,
                                            PSZ pszClientClass, PSZ pszTitle, ULONG flStyleClient, HMODULE hmod,
                                            USHORT idResources, PHWND phwndClient)
{
    if (phwndClient)
        *phwndClient = NULLHANDLE;
    const ULONG flags = pflCreateFlags ? *pflCreateFlags : 0;
    // Without a title the frame is named after the program.
    PSZ title = pszTitle ? pszTitle : program_invocation_short_name;
    FRAMECDATA data{sizeof(FRAMECDATA), flags, hmod, idResources};
    // Hidden until its client exists and everything is in place.
    const HWND frame = WinCreateWindow(hwndParent, WC_FRAME, title, flStyle & ~WS_VISIBLE, 0, 0,
                                       0, 0, NULLHANDLE, HWND_TOP, 0, &data, nullptr);
    if (!frame)
        return NULLHANDLE;
    // The action bar from the menu of the resource id; a frame that asked for one and cannot have
    // it is not made.
    if ((flags & FCF_MENU) && !WinLoadMenu(frame, hmod, idResources)) {
        WinDestroyWindow(frame);
        return NULLHANDLE;
    }
    HWND client = NULLHANDLE;
    if (pszClientClass) {
        client = WinCreateWindow(frame, pszClientClass, nullptr, flStyleClient | WS_VISIBLE, 0, 0, 0, 0, frame, HWND_TOP,
                                 FID_CLIENT, nullptr, nullptr);
        if (!client) {
            WinDestroyWindow(frame);
            return NULLHANDLE;
        }
    }
    pm::controls::FormatFrame(frame);
    if (flStyle & WS_VISIBLE)
        WinShowWindow(frame, TRUE);
    if (phwndClient)
        *phwndClient = client;
    return frame;
}
