/* velkrin: the control program of the function-key launcher.
 *
 *   velkrin KEY PROGRAM [ARGUMENTS]     for example  velkrin F5 /usr/bin/xterm "-e top"
 *
 * Start reading at main: it publishes the launch block, installs the hook library's input hook on the
 * system queue and runs the control window, whose check box turns the hook off and on, until that
 * window is closed. PROGRAMTERMINATION frees the module and the launch block at every end of the
 * process. The program shows no message and writes no output; its exit status tells how it ended. */
#include <pm/kernel.h>
#include <pm/win.h>

#include "launchblock.h"
#include "resource_ids.h"

/* Exit statuses. The first three are the program's ordinary ends; the others are failures of the
 * platform, each of which ends the program after it has released what it holds. */
#define EXIT_CLOSED 0            /* the control window was closed */
#define EXIT_TOO_FEW_ARGUMENTS 1 /* fewer than two arguments */
#define EXIT_ANOTHER_COPY 2      /* another copy runs: its launch block exists */
#define EXIT_NO_LAUNCHBLOCK 3    /* the block would exceed one segment, or its creation was refused */
#define EXIT_NO_DESKTOP 4        /* WinInitialize failed: no desktop could be reached or started */
#define EXIT_NO_QUEUE 5          /* WinCreateMsgQueue failed */
#define EXIT_NO_EXITLIST 6       /* DosExitList refused PROGRAMTERMINATION */
#define EXIT_NO_MODULE 7         /* the module VELKRINP cannot be found or loaded */
#define EXIT_NO_ENTRY 8          /* VELKRINP exports no GENERICHOOKPROC */
#define EXIT_NO_HOOK 9           /* WinSetHook refused the hook */
#define EXIT_NO_CLASS 10         /* WinRegisterClass failed */
#define EXIT_NO_WINDOW 11        /* WinLoadDlg made no control window */

/* The anchor block and the hook library's module handle. They cannot bear the bare names HAB and
 * HMODULE, which are the platform's type names. */
HAB HABVELKRIN;
PFN PFNINPUTHOOK;
HMODULE HMODULEVELKRINP;
SEL SELSHAREDVELKRIN;

static CHAR SZHOOKMODULE[] = "VELKRINP";
static CHAR SZHOOKENTRY[] = "GENERICHOOKPROC";
static CHAR SZCLASSNAME[] = "GenericHookClass";
static CHAR SZTITLE[] = "Generic Hook";

MRESULT EXPENTRY GENERICHOOKWNDPROC(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);
VOID APIENTRY PROGRAMTERMINATION(USHORT usTermCode);

int main(int argc, char *argv[])
{
    HMQ hmq;
    HWND hwndFrame;
    HPOINTER hptrIcon;
    QMSG qmsg;
    USHORT usRc;
    int iStatus;

    /* 1: a key name and a program path at least. */
    if (argc < 3)
        return EXIT_TOO_FEW_ARGUMENTS;

    /* 2-4: the lengths, the block and its contents; a fourth and further argument are not used.
     * A refusal with 183 is the single-copy test: the running copy's block stays as it is. */
    usRc = BUILDLAUNCHBLOCK(argv[1], argv[2], argc > 3 ? argv[3] : NULL, &SELSHAREDVELKRIN);
    if (usRc == ERROR_ALREADY_EXISTS)
        return EXIT_ANOTHER_COPY;
    if (usRc != 0) {
        SELSHAREDVELKRIN = 0;
        return EXIT_NO_LAUNCHBLOCK;
    }

    /* 5-6. Until step 7 the exit routine does not cover the block, so these ends free it here. */
    HABVELKRIN = WinInitialize(0);
    if (HABVELKRIN == NULLHANDLE) {
        DosFreeSeg(SELSHAREDVELKRIN);
        return EXIT_NO_DESKTOP;
    }
    hmq = WinCreateMsgQueue(HABVELKRIN, 0);
    if (hmq == NULLHANDLE) {
        WinTerminate(HABVELKRIN);
        DosFreeSeg(SELSHAREDVELKRIN);
        return EXIT_NO_QUEUE;
    }

    /* 7: before the module exists, so that the module is freed however the process ends. */
    if (DosExitList(0xFF01, PROGRAMTERMINATION) != 0) {
        WinDestroyMsgQueue(hmq);
        WinTerminate(HABVELKRIN);
        DosFreeSeg(SELSHAREDVELKRIN);
        return EXIT_NO_EXITLIST;
    }

    /* 8-10. From here on PROGRAMTERMINATION frees the module and the block. No hook is installed
     * unless its entry was found. */
    iStatus = EXIT_CLOSED;
    hwndFrame = NULLHANDLE;
    if (DosLoadModule(NULL, 0, SZHOOKMODULE, &HMODULEVELKRINP) != 0) {
        HMODULEVELKRINP = 0;
        iStatus = EXIT_NO_MODULE;
        goto DESTROYQUEUE;
    }
    if (DosGetProcAddr(HMODULEVELKRINP, SZHOOKENTRY, &PFNINPUTHOOK) != 0) {
        PFNINPUTHOOK = NULL;
        iStatus = EXIT_NO_ENTRY;
        goto DESTROYQUEUE;
    }
    if (!WinSetHook(HABVELKRIN, NULLHANDLE, HK_INPUT, PFNINPUTHOOK, HMODULEVELKRINP)) {
        iStatus = EXIT_NO_HOOK;
        goto DESTROYQUEUE;
    }

    /* 11-12: the class before the template that makes its window. */
    if (!WinRegisterClass(HABVELKRIN, SZCLASSNAME, GENERICHOOKWNDPROC, 0L, 0)) {
        iStatus = EXIT_NO_CLASS;
        goto RELEASEHOOK;
    }
    hwndFrame = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, NULL, 0, ID_CONTROLWINDOW, NULL);
    if (hwndFrame == NULLHANDLE) {
        iStatus = EXIT_NO_WINDOW;
        goto RELEASEHOOK;
    }

    /* 13-14: the system's own icon; without one the frame simply keeps none. */
    hptrIcon = WinQuerySysPointer(HWND_DESKTOP, SPTR_APPICON, FALSE);
    WinSendMsg(hwndFrame, WM_SETICON, MPFROMLONG(hptrIcon), MPFROMLONG(0));

    /* 15: WM_QUIT comes from the default handling of the window's close request. */
    while (WinGetMsg(HABVELKRIN, &qmsg, NULLHANDLE, 0, 0))
        WinDispatchMsg(HABVELKRIN, &qmsg);

    /* 16-19, in this order: the hook points into the module, which PROGRAMTERMINATION frees
     * after them. The hook is released whether or not the check box left it on. */
RELEASEHOOK:
    WinReleaseHook(HABVELKRIN, NULLHANDLE, HK_INPUT, PFNINPUTHOOK, HMODULEVELKRINP);
    if (hwndFrame != NULLHANDLE)
        WinDestroyWindow(hwndFrame);
DESTROYQUEUE:
    WinDestroyMsgQueue(hmq);
    WinTerminate(HABVELKRIN);

    /* 20: the process ends, and the system calls PROGRAMTERMINATION. */
    return iStatus;
}

/* The exit-list routine: the module before the block, since the hook library reads the block. */
VOID APIENTRY PROGRAMTERMINATION(USHORT usTermCode)
{
    (void)usTermCode;
    if (HMODULEVELKRINP != 0)
        DosFreeModule(HMODULEVELKRINP);
    if (SELSHAREDVELKRIN != 0)
        DosFreeSeg(SELSHAREDVELKRIN);
    DosExitList(EXLST_EXIT, PROGRAMTERMINATION);
}

/* The client of the control window. Check box 257 shows whether the hook is installed. */
MRESULT EXPENTRY GENERICHOOKWNDPROC(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    HWND hwndFrame;
    HWND hwndCheckBox;

    switch (msg) {
    case WM_INITDLG:
        /* main installed the hook before it loaded the window, so the box starts checked. */
        hwndFrame = WinQueryWindow(hwnd, QW_PARENT, FALSE);
        WinSetWindowText(hwndFrame, SZTITLE);
        hwndCheckBox = WinWindowFromID(hwnd, ID_HOOKCHECKBOX);
        WinSendMsg(hwndCheckBox, BM_SETCHECK, MPFROMSHORT(1), MPFROMLONG(0));
        break;

    case WM_CONTROL:
        /* The auto check box has already toggled its mark: its new state is the one to act on. */
        if (SHORT1FROMMP(mp1) == ID_HOOKCHECKBOX && SHORT2FROMMP(mp1) == BN_CLICKED) {
            hwndCheckBox = WinWindowFromID(hwnd, ID_HOOKCHECKBOX);
            if (SHORT1FROMMR(WinSendMsg(hwndCheckBox, BM_QUERYCHECK, MPFROMLONG(0), MPFROMLONG(0))) == 1)
                WinSetHook(HABVELKRIN, NULLHANDLE, HK_INPUT, PFNINPUTHOOK, HMODULEVELKRINP);
            else
                WinReleaseHook(HABVELKRIN, NULLHANDLE, HK_INPUT, PFNINPUTHOOK, HMODULEVELKRINP);
        }
        break;

    case WM_ERASEBACKGROUND:
        /* The frame erases the client's background. */
        return MRFROMSHORT(TRUE);

    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
