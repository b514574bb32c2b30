/* A plain C program of another project, built by make with pkg-config: one frame titled
 * "pkg-config sample" until it is closed. */
#include <pm/kernel.h>
#include <pm/win.h>

static CHAR SZCLASS[] = "TinyClient";
static CHAR SZTITLE[] = "pkg-config sample";

static MRESULT EXPENTRY CLIENTWNDPROC(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

int main(void)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    ULONG flCreate = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_SHELLPOSITION | FCF_TASKLIST;
    HWND hwndFrame;
    HWND hwndClient;
    QMSG qmsg;

    if (!hmq || !WinRegisterClass(hab, SZCLASS, CLIENTWNDPROC, 0, 0))
        return 1;
    /* Shown once it is whole. */
    hwndFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &flCreate, SZCLASS, SZTITLE, 0, 0, 0, &hwndClient);
    if (!hwndFrame)
        return 1;
    WinShowWindow(hwndFrame, TRUE);
    while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0))
        WinDispatchMsg(hab, &qmsg);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
