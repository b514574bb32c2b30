/* kardo: the sample viewer.
 *
 * Start reading at main: it makes the frame with the File menu, whose client CLIENTWNDPROC covers
 * itself, but for a margin of 5 pixels, with an edit field, and starts READERTHREAD. Open opens the
 * file "kardo" of the current directory and posts the open stream to the reader's queue; the reader,
 * at idle-time priority, inserts it byte by byte into the edit field and then asks, through the
 * client, whether to load another file, or tells of a read that failed. The two threads meet only
 * through messages and the globals below. */
#include <pm/kernel.h>
#include <pm/win.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "resource_ids.h"

#define WM_LOADFILE WM_USER           /* to the reader's queue: mp1 the open stream */
#define WM_LOADFINISHED (WM_USER + 1) /* to the client: a load has ended, its stream is closed; mp1
                                       * TRUE when a read failed */

#define ID_MLE 100     /* the edit field's window id */
#define CB_CLEAR 65536 /* Clear deletes this many characters from the start, whatever the text's length */

HWND HWNDMLE;
/* The only global that one thread writes while the other reads it: the reader publishes its queue
 * once, whole, and the main thread posts to it only once it is not 0. */
std::atomic<HMQ> HMQREADER;
HWND HWNDFRAME;
HWND HWNDCLIENT;
/* The reader's stack as the platform takes it: DosCreateThread is given its top. The host runs the
 * thread on a stack of its own, of the host's default size, since 16-bit sizes are too small for
 * host code; these 4,096 bytes are then only the address the call is given, so they keep the
 * platform's size. */
BYTE READERSTACK[4096];

static CHAR SZCLIENTCLASS[] = "kardoclass";
static CHAR SZDATAFILE[] = "kardo";
static CHAR SZCAPTION[] = "Sample App";
static CHAR SZNOFILE[] = "Error: I was expecting KARDO to be in the current directory.";
static CHAR SZQUESTION[] = "Finished.  Load another file?";

MRESULT EXPENTRY CLIENTWNDPROC(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);
VOID READERTHREAD(VOID);
static FILE *OPENDATAFILE(VOID);

/* The command line is not used. A normal run ends with 0, a failed start with 1. */
int main(int argc, char *argv[], char *envp[])
{
    HAB hab;
    HMQ hmq;
    ULONG flCreateFlags;
    TID tidReader;
    QMSG qmsg;

    (void)argc;
    (void)argv;
    (void)envp;

    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);

    if (!WinRegisterClass(hab, SZCLIENTCLASS, CLIENTWNDPROC, CS_SIZEREDRAW, 0))
        return 1;

    flCreateFlags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_MAXBUTTON |
                    FCF_SHELLPOSITION | FCF_TASKLIST;
    HWNDMLE = NULLHANDLE;

    /* Created hidden; the client makes the edit field at its WM_CREATE, before this returns. */
    HWNDFRAME = WinCreateStdWindow(HWND_DESKTOP, 0L, &flCreateFlags, SZCLIENTCLASS, NULL, 0L, 0, ID_RESOURCE,
                                   &HWNDCLIENT);
    if (HWNDFRAME == NULLHANDLE)
        return 1;

    /* After the frame, whose handles the reader reads without a lock. Stacks grow downward. */
    DosCreateThread(READERTHREAD, &tidReader, READERSTACK + sizeof(READERSTACK));

    WinShowWindow(HWNDFRAME, TRUE);

    /* WM_QUIT comes from the default handling of the frame's Close. */
    while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0))
        WinDispatchMsg(hab, &qmsg);

    /* The windows go with the queue; the client's WM_DESTROY tells the reader to end. The process
     * does not wait for it. */
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}

MRESULT EXPENTRY CLIENTWNDPROC(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    FILE *pfile;
    HMQ hmqReader;

    switch (msg) {
    case WM_CREATE:
        /* Every WM_SIZE places it; the user can edit, and long lines scroll sideways. */
        HWNDMLE = WinCreateWindow(hwnd, WC_MLE, NULL, WS_VISIBLE | MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL, 0, 0, 0, 0,
                                  hwnd, HWND_TOP, ID_MLE, NULL, NULL);
        WinSetFocus(HWND_DESKTOP, HWNDMLE);
        return MRFROMSHORT(0);

    case WM_DESTROY:
        hmqReader = HMQREADER;
        if (hmqReader != NULLHANDLE)
            WinPostQueueMsg(hmqReader, WM_QUIT, MPFROMLONG(0), MPFROMLONG(0));
        break;

    case WM_SIZE:
        /* A margin of 5 pixels on every side, not clamped for a client under 10 pixels. */
        WinSetWindowPos(HWNDMLE, NULLHANDLE, 5, 5, (SHORT)((SHORT)SHORT1FROMMP(mp2) - 10),
                        (SHORT)((SHORT)SHORT2FROMMP(mp2) - 10), SWP_SIZE | SWP_MOVE);
        return MRFROMSHORT(0);

    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case IDM_OPEN:
            /* The file is opened first, so that a missing one is reported even while there is no
             * reader. */
            pfile = OPENDATAFILE();
            if (pfile == NULL) {
                WinMessageBox(HWND_DESKTOP, hwnd, SZNOFILE, SZCAPTION, 0, MB_OK | MB_ICONEXCLAMATION);
                break;
            }
            /* From the post on the stream is the reader's, which closes it. A stream that cannot be
             * handed over is closed here and now, so that none is left open. */
            hmqReader = HMQREADER;
            if (hmqReader == NULLHANDLE || !WinPostQueueMsg(hmqReader, WM_LOADFILE, MPFROMP(pfile), MPFROMLONG(0)))
                fclose(pfile);
            break;

        case IDM_CLEAR:
            /* A fixed count, so that Clear also acts during a load. */
            WinSendMsg(HWNDMLE, MLM_DELETE, MPFROMLONG(0), MPFROMLONG(CB_CLEAR));
            break;

        default:
            break;
        }
        /* Commands get no default processing. */
        return MRFROMSHORT(0);

    case WM_ERASEBACKGROUND:
        /* The frame erases the background: it is what shows in the margin around the edit field. */
        return MRFROMSHORT(TRUE);

    case WM_LOADFINISHED:
        /* The reader waits in its send until this returns, so it takes no further request while a
         * box is up. A file that could not be read is one that was not there to be loaded: the
         * error box, and no question. Yes runs Open again once this has returned. */
        if (SHORT1FROMMP(mp1))
            WinMessageBox(HWND_DESKTOP, hwnd, SZNOFILE, SZCAPTION, 0, MB_OK | MB_ICONEXCLAMATION);
        else if (WinMessageBox(HWND_DESKTOP, hwnd, SZQUESTION, SZCAPTION, 0, MB_YESNO | MB_ICONQUESTION) == MBID_YES)
            WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(IDM_OPEN), MPFROMLONG(0));
        return MRFROMSHORT(0);

    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* The data file as a binary stream, so that every byte reaches the reader as it stands in the file,
 * or NULL. Only a regular file can be loaded: a folder opens but cannot be read, and a device or a
 * FIFO might never end, so each counts as a file that cannot be opened. The name is opened once,
 * without waiting (opening a FIFO would wait for a writer), and what was opened is what is checked,
 * so that nothing put in the file's place between a check and the opening can hold the window. */
static FILE *OPENDATAFILE(VOID)
{
    int fd;
    struct stat st;
    FILE *pfile;

    fd = open(SZDATAFILE, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    /* A regular file's reads wait as usual from then on. */
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0 ||
        (pfile = fdopen(fd, "rb")) == NULL) {
        close(fd);
        return NULL;
    }
    return pfile;
}

/* The reader: one load per request, one byte per read and per insertion, at idle-time priority. It
 * touches the main thread's windows only through sends, which run on the main thread. */
VOID READERTHREAD(VOID)
{
    HAB habReader;
    HWND hwndMenu;
    QMSG qmsg;
    FILE *pfile;
    int iByte;
    BOOL fReadFailed;
    CHAR achText[2];

    habReader = WinInitialize(0);
    /* The queue exists before the thread drops to the idle-time class. */
    HMQREADER = WinCreateMsgQueue(habReader, 0);
    DosSetPrty(PRTYS_THREAD, PRTYC_IDLETIME, 0, 0);
    hwndMenu = WinWindowFromID(HWNDFRAME, FID_MENU);

    /* Anything but a load request is dropped, neither dispatched nor answered. */
    while (WinGetMsg(habReader, &qmsg, NULLHANDLE, 0, 0)) {
        if (qmsg.msg != WM_LOADFILE)
            continue;
        pfile = (FILE *)PVOIDFROMMP(qmsg.mp1);

        /* Open is in the File submenu, not on the action bar: the search includes submenus. */
        WinSendMsg(hwndMenu, MM_SETITEMATTR, MPFROM2SHORT(IDM_OPEN, TRUE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));

        /* A one-character text. A byte 0 makes it empty, and the edit field's answer decides. */
        achText[1] = '\0';
        while ((iByte = getc(pfile)) != EOF) {
            if (iByte == '\n')
                continue;
            achText[0] = (CHAR)iByte;
            if (LONGFROMMR(WinSendMsg(HWNDMLE, MLM_INSERT, MPFROMP(achText), MPFROMLONG(0))) == 0)
                break;
        }

        /* The end of the file and a failed read both end the reads; the stream tells them apart. */
        fReadFailed = iByte == EOF && ferror(pfile);
        fclose(pfile);
        WinSendMsg(hwndMenu, MM_SETITEMATTR, MPFROM2SHORT(IDM_OPEN, TRUE), MPFROM2SHORT(MIA_DISABLED, 0));
        /* Returns once the user has answered the box. */
        WinSendMsg(HWNDCLIENT, WM_LOADFINISHED, MPFROMSHORT(fReadFailed), MPFROMLONG(0));
    }

    WinDestroyMsgQueue(HMQREADER);
    WinTerminate(habReader);
    DosExit(EXIT_THREAD, 0);
}
