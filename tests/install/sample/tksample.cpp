// The toolkit sample: a frame whose action bar and About dialog come from its resources, and which
// sets its module's input hook. The client's text counts the F7 presses the hook has seen.
#include <pm/kernel.h>
#include <pm/win.h>

#include <stdio.h>

#include "tksample_ids.h"

typedef VOID (EXPENTRY *PFNSETTARGET)(HWND);

static CHAR SZCLIENTCLASS[] = "TkSampleClient";
static CHAR SZTITLE[] = "Toolkit Sample";
static CHAR SZMODULE[] = "TKHOOK";
static CHAR SZHOOKPROC[] = "TKHOOKPROC";
static CHAR SZSETTARGET[] = "TKSETTARGET";
static int CKEYS;

static MRESULT EXPENTRY ABOUTDLGPROC(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_COMMAND && SHORT1FROMMP(mp1) == DID_CLOSE) {
        WinDestroyWindow(hwnd);
        return MRFROMSHORT(0);
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

static MRESULT EXPENTRY CLIENTWNDPROC(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    CHAR szText[32];

    switch (msg) {
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == IDM_ABOUT)
            WinLoadDlg(HWND_DESKTOP, hwnd, ABOUTDLGPROC, 0, ID_ABOUT, NULL);
        return MRFROMSHORT(0);
    case WM_HOOKSAWKEY:
        snprintf(szText, sizeof szText, "F7 %d", ++CKEYS);
        WinSetWindowText(hwnd, szText);
        return MRFROMSHORT(0);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

/* 0 after a normal close; 1 when the window cannot be made, 2 when the hook cannot be set. */
int main()
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    HWND hwndClient;
    HMODULE hmod;
    PFN pfnHook;
    PFN pfnSetTarget;
    CHAR szFail[64];
    QMSG qmsg;
    ULONG flCreate = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_SHELLPOSITION | FCF_TASKLIST;

    if (!hmq || !WinRegisterClass(hab, SZCLIENTCLASS, CLIENTWNDPROC, 0, 0))
        return 1;
    HWND hwndFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &flCreate, SZCLIENTCLASS, SZTITLE, 0, 0, ID_RESOURCE,
                                        &hwndClient);
    if (!hwndFrame)
        return 1;
    if (DosLoadModule(szFail, sizeof szFail, SZMODULE, &hmod) ||
        DosGetProcAddr(hmod, SZHOOKPROC, &pfnHook) || DosGetProcAddr(hmod, SZSETTARGET, &pfnSetTarget)) {
        fprintf(stderr, "tksample: the module %s cannot be loaded\n", SZMODULE);
        return 2;
    }
    /* Through the generic function pointer type: DosGetProcAddr gives every entry as a PFN. */
    ((PFNSETTARGET)(void (*)(void))pfnSetTarget)(hwndClient);
    if (!WinSetHook(hab, NULLHANDLE, HK_INPUT, pfnHook, hmod))
        return 2;
    WinShowWindow(hwndFrame, TRUE);

    while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0))
        WinDispatchMsg(hab, &qmsg);

    WinReleaseHook(hab, NULLHANDLE, HK_INPUT, pfnHook, hmod);
    DosFreeModule(hmod);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
