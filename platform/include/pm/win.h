/* Window manager: anchor blocks, queues, windows, messages, hooks and the predefined classes. */
#ifndef PM_WIN_H
#define PM_WIN_H

#include <pm/base.h>

typedef MRESULT (*PFNWP)(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);
typedef LHANDLE HPS;
typedef BOOL (*PFNHOOKINPUT)(HAB hab, PQMSG pqmsg, USHORT fs);

/* Special windows. */
#define HWND_DESKTOP ((HWND)1)
#define HWND_OBJECT ((HWND)2)
#define HWND_TOP ((HWND)3)
#define HWND_BOTTOM ((HWND)4)

/* Messages. */
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_ENABLE 0x0004
#define WM_SHOW 0x0005
#define WM_MOVE 0x0006
#define WM_SIZE 0x0007
#define WM_SETWINDOWPARAMS 0x000A
#define WM_QUERYWINDOWPARAMS 0x000B
#define WM_ACTIVATE 0x000D
#define WM_SETFOCUS 0x000F
#define WM_COMMAND 0x0020
#define WM_SYSCOMMAND 0x0021
#define WM_HELP 0x0022
#define WM_PAINT 0x0023
#define WM_TIMER 0x0024
#define WM_CLOSE 0x0029
#define WM_QUIT 0x002A
#define WM_CONTROL 0x0030
#define WM_VSCROLL 0x0031
#define WM_HSCROLL 0x0032
#define WM_INITMENU 0x0033
#define WM_MENUSELECT 0x0034
#define WM_MENUEND 0x0035
#define WM_QUERYDLGCODE 0x003A
#define WM_INITDLG 0x003B
#define WM_SYSVALUECHANGED 0x003F /* mp1, mp2: the first and the last SV_* that changed */
#define WM_MINMAXFRAME 0x0046
#define WM_SETICON 0x0047
#define WM_QUERYICON 0x0048
#define WM_TRANSLATEACCEL 0x004B
#define WM_ERASEBACKGROUND 0x004F
#define WM_MOUSEFIRST 0x0070
#define WM_MOUSEMOVE 0x0070
#define WM_BUTTON1DOWN 0x0071
#define WM_BUTTON1UP 0x0072
#define WM_BUTTON1DBLCLK 0x0073
#define WM_BUTTON2DOWN 0x0074
#define WM_BUTTON2UP 0x0075
#define WM_BUTTON2DBLCLK 0x0076
#define WM_BUTTON3DOWN 0x0077
#define WM_BUTTON3UP 0x0078
#define WM_BUTTON3DBLCLK 0x0079
#define WM_MOUSELAST 0x0079
#define WM_CHAR 0x007A
#define BM_CLICK 0x0120
#define BM_QUERYCHECKINDEX 0x0121
#define BM_QUERYHILITE 0x0122
#define BM_SETHILITE 0x0123
#define BM_QUERYCHECK 0x0124
#define BM_SETCHECK 0x0125
#define BM_SETDEFAULT 0x0126
#define MM_INSERTITEM 0x0180
#define MM_DELETEITEM 0x0181
#define MM_QUERYITEM 0x0182
#define MM_QUERYITEMCOUNT 0x0184
#define MM_STARTMENUMODE 0x0185
#define MM_ENDMENUMODE 0x0186
#define MM_SELECTITEM 0x0189
#define MM_QUERYSELITEMID 0x018A
#define MM_QUERYITEMTEXT 0x018B
#define MM_QUERYITEMTEXTLENGTH 0x018C
#define MM_ITEMPOSITIONFROMID 0x018F
#define MM_ITEMIDFROMPOSITION 0x0190
#define MM_QUERYITEMATTR 0x0191
#define MM_SETITEMATTR 0x0192
#define MM_ISITEMVALID 0x0193
#define MM_QUERYITEMRECT 0x0194
#define SBM_SETSCROLLBAR 0x01A0
#define SBM_SETPOS 0x01A1
#define SBM_QUERYPOS 0x01A2
#define SBM_QUERYRANGE 0x01A3
#define SBM_SETTHUMBSIZE 0x01A6
#define MLM_SETTEXTLIMIT 0x01B0
#define MLM_QUERYTEXTLIMIT 0x01B1
#define MLM_SETREADONLY 0x01B8
#define MLM_QUERYREADONLY 0x01B9
#define MLM_QUERYCHANGED 0x01BA
#define MLM_SETCHANGED 0x01BB
#define MLM_QUERYLINECOUNT 0x01BC
#define MLM_CHARFROMLINE 0x01BD
#define MLM_LINEFROMCHAR 0x01BE
#define MLM_QUERYTEXTLENGTH 0x01C0
#define MLM_FORMAT 0x01C1
#define MLM_SETIMPORTEXPORT 0x01C2
#define MLM_EXPORT 0x01C4
#define MLM_DELETE 0x01C6
#define MLM_INSERT 0x01C9
#define MLM_SETSEL 0x01CA
#define MLM_QUERYSEL 0x01CB
#define MLM_QUERYSELTEXT 0x01CC
#define MLM_QUERYUNDO 0x01CD
#define MLM_UNDO 0x01CE
#define MLM_RESETUNDO 0x01CF
#define MLM_QUERYFIRSTCHAR 0x01D6
#define MLM_SETFIRSTCHAR 0x01D7
#define MLM_CUT 0x01D8
#define MLM_COPY 0x01D9
#define MLM_PASTE 0x01DA
#define MLM_CLEAR 0x01DB
#define TBM_SETHILITE 0x01E3
#define TBM_QUERYHILITE 0x01E4
#define WM_USER 0x1000

/* WM_SETWINDOWPARAMS / WM_QUERYWINDOWPARAMS: mp1 points to a WNDPARAMS. */
#define WPM_TEXT 0x0008
#define WPM_CCHTEXT 0x0004
typedef struct _WNDPARAMS {
    ULONG fsStatus; /* WPM_* */
    USHORT cchText;
    PSZ pszText;
} WNDPARAMS, *PWNDPARAMS;

/* WM_CREATE: mp1 is the control data, mp2 points to the creation values. */
typedef struct _CREATESTRUCT {
    PVOID pPresParams;
    PVOID pCtlData;
    USHORT id;
    HWND hwndInsertBehind;
    HWND hwndOwner;
    SHORT cy;
    SHORT cx;
    SHORT y;
    SHORT x;
    ULONG flStyle;
    PSZ pszText;
    PSZ pszClass;
    HWND hwndParent;
} CREATESTRUCT, *PCREATESTRUCT;

/* A frame's control data (WinCreateWindow of WC_FRAME): which frame controls it makes, and where
 * FCF_MENU and FCF_ICON find their resources. */
typedef struct _FRAMECDATA {
    USHORT cb;
    ULONG flCreateFlags;
    HMODULE hmodResources;
    USHORT idResources;
} FRAMECDATA, *PFRAMECDATA;

/* Window words. */
#define QWL_USER 0

/* Button notifications. */
#define BN_CLICKED 1
#define BN_DBLCLICKED 2
#define BN_PAINT 3

/* WM_QUERYDLGCODE: what a control is to the dialog manager. */
#define DLGC_ENTRYFIELD 0x0001
#define DLGC_BUTTON 0x0002
#define DLGC_RADIOBUTTON 0x0004
#define DLGC_STATIC 0x0008
#define DLGC_DEFAULT 0x0010
#define DLGC_PUSHBUTTON 0x0020
#define DLGC_CHECKBOX 0x0040
#define DLGC_SCROLLBAR 0x0080
#define DLGC_MENU 0x0100
#define DLGC_TABONCLICK 0x0200
#define DLGC_MLE 0x0400

/* WM_CHAR key flags, the low 16 bits of mp1. */
#define KC_CHAR 0x0001
#define KC_VIRTUALKEY 0x0002
#define KC_SCANCODE 0x0004
#define KC_SHIFT 0x0008
#define KC_CTRL 0x0010
#define KC_ALT 0x0020
#define KC_KEYUP 0x0040
#define KC_PREVDOWN 0x0080
#define KC_LONEKEY 0x0100
#define KC_DEADKEY 0x0200
#define KC_COMPOSITE 0x0400
#define KC_INVALIDCOMP 0x0800
#define KC_TOGGLE 0x1000
#define KC_INVALIDCHAR 0x2000

/* Virtual keys, the high 16 bits of a WM_CHAR's mp2. */
#define VK_BUTTON1 0x01
#define VK_BUTTON2 0x02
#define VK_BUTTON3 0x03
#define VK_BREAK 0x04
#define VK_BACKSPACE 0x05
#define VK_TAB 0x06
#define VK_BACKTAB 0x07
#define VK_NEWLINE 0x08
#define VK_SHIFT 0x09
#define VK_CTRL 0x0A
#define VK_ALT 0x0B
#define VK_ALTGRAF 0x0C
#define VK_PAUSE 0x0D
#define VK_CAPSLOCK 0x0E
#define VK_ESC 0x0F
#define VK_SPACE 0x10
#define VK_PAGEUP 0x11
#define VK_PAGEDOWN 0x12
#define VK_END 0x13
#define VK_HOME 0x14
#define VK_LEFT 0x15
#define VK_UP 0x16
#define VK_RIGHT 0x17
#define VK_DOWN 0x18
#define VK_PRINTSCRN 0x19
#define VK_INSERT 0x1A
#define VK_DELETE 0x1B
#define VK_SCRLLOCK 0x1C
#define VK_NUMLOCK 0x1D
#define VK_ENTER 0x1E
#define VK_SYSRQ 0x1F
#define VK_F1 0x20
#define VK_F2 0x21
#define VK_F3 0x22
#define VK_F4 0x23
#define VK_F5 0x24
#define VK_F6 0x25
#define VK_F7 0x26
#define VK_F8 0x27
#define VK_F9 0x28
#define VK_F10 0x29
#define VK_F11 0x2A
#define VK_F12 0x2B

/* Predefined window classes: the platform's values cast to PSZ. */
#define WC_FRAME ((PSZ)(uintptr_t)0xFFFF0001u)
#define WC_BUTTON ((PSZ)(uintptr_t)0xFFFF0003u)
#define WC_MENU ((PSZ)(uintptr_t)0xFFFF0004u)
#define WC_STATIC ((PSZ)(uintptr_t)0xFFFF0005u)
#define WC_SCROLLBAR ((PSZ)(uintptr_t)0xFFFF0008u)
#define WC_TITLEBAR ((PSZ)(uintptr_t)0xFFFF0009u)
#define WC_MLE ((PSZ)(uintptr_t)0xFFFF000Au)

/* Window styles. */
#define WS_VISIBLE 0x80000000UL
#define WS_DISABLED 0x40000000UL
#define WS_CLIPCHILDREN 0x20000000UL
#define WS_CLIPSIBLINGS 0x10000000UL
#define WS_PARENTCLIP 0x08000000UL
#define WS_SAVEBITS 0x04000000UL
#define WS_SYNCPAINT 0x02000000UL
#define WS_MINIMIZED 0x01000000UL
#define WS_MAXIMIZED 0x00800000UL
#define WS_TABSTOP 0x00020000UL
#define WS_GROUP 0x00010000UL

/* Class styles. */
#define CS_MOVENOTIFY 0x00000001UL
#define CS_SIZEREDRAW 0x00000004UL
#define CS_HITTEST 0x00000008UL

/* Frame creation flags. */
#define FCF_TITLEBAR 0x00000001UL
#define FCF_SYSMENU 0x00000002UL
#define FCF_MENU 0x00000004UL
#define FCF_SIZEBORDER 0x00000008UL
#define FCF_MINBUTTON 0x00000010UL
#define FCF_MAXBUTTON 0x00000020UL
#define FCF_MINMAX 0x00000030UL
#define FCF_VERTSCROLL 0x00000040UL
#define FCF_HORZSCROLL 0x00000080UL
#define FCF_DLGBORDER 0x00000100UL
#define FCF_BORDER 0x00000200UL
#define FCF_SHELLPOSITION 0x00000400UL
#define FCF_TASKLIST 0x00000800UL
#define FCF_NOBYTEALIGN 0x00001000UL
#define FCF_NOMOVEWITHOWNER 0x00002000UL
#define FCF_ICON 0x00004000UL
#define FCF_ACCELTABLE 0x00008000UL
#define FCF_STANDARD 0x0000CC3FUL

/* Frame styles. */
#define FS_ICON 0x00000001UL
#define FS_ACCELTABLE 0x00000002UL
#define FS_SHELLPOSITION 0x00000004UL
#define FS_TASKLIST 0x00000008UL
#define FS_NOBYTEALIGN 0x00000010UL
#define FS_NOMOVEWITHOWNER 0x00000020UL
#define FS_SYSMODAL 0x00000040UL
#define FS_DLGBORDER 0x00000080UL
#define FS_BORDER 0x00000100UL
#define FS_SCREENALIGN 0x00000200UL
#define FS_MOUSEALIGN 0x00000400UL
#define FS_SIZEBORDER 0x00000800UL

/* Button styles. */
#define BS_PUSHBUTTON 0L
#define BS_CHECKBOX 1L
#define BS_AUTOCHECKBOX 2L
#define BS_RADIOBUTTON 3L
#define BS_AUTORADIOBUTTON 4L
#define BS_3STATE 5L
#define BS_AUTO3STATE 6L
#define BS_USERBUTTON 7L
#define BS_PRIMARYSTYLES 0x000FL
#define BS_HELP 0x0100L
#define BS_SYSCOMMAND 0x0200L
#define BS_DEFAULT 0x0400L
#define BS_NOPOINTERFOCUS 0x0800L
#define BS_NOBORDER 0x1000L

/* Multi-line edit styles. */
#define MLS_WORDWRAP 0x00000001UL
#define MLS_BORDER 0x00000002UL
#define MLS_VSCROLL 0x00000004UL
#define MLS_HSCROLL 0x00000008UL
#define MLS_READONLY 0x00000010UL
#define MLS_IGNORETAB 0x00000020UL

/* Multi-line edit control: MLM_QUERYSEL's mp1, MLM_FORMAT's import/export formats, and the
 * notifications it sends its owner in WM_CONTROL (mp1: id and code, mp2: the control). Offsets are
 * counts of characters from the start of the text (IPT). */
typedef LONG IPT;
typedef IPT* PIPT;
#define MLFQS_MINMAXSEL 0
#define MLFQS_MINSEL 1
#define MLFQS_MAXSEL 2
#define MLFQS_ANCHORSEL 3
#define MLFQS_CURSORSEL 4
#define MLFIE_CFTEXT 0
#define MLFIE_NOTRANS 1
#define MLFIE_WINFMT 2
#define MLN_OVERFLOW 0x0001
#define MLN_TEXTOVERFLOW 0x0004
#define MLN_VSCROLL 0x0005
#define MLN_HSCROLL 0x0006
#define MLN_CHANGE 0x0007
#define MLN_SETFOCUS 0x0008
#define MLN_KILLFOCUS 0x0009

/* Scroll-bar styles, and the commands of WM_VSCROLL / WM_HSCROLL (mp1: the bar's id; mp2: the
 * position in the low 16 bits, the command in the high 16 bits). */
#define SBS_HORZ 0L
#define SBS_VERT 1L
#define SBS_THUMBSIZE 2L
#define SBS_AUTOTRACK 4L
#define SB_LINEUP 1
#define SB_LINELEFT 1
#define SB_LINEDOWN 2
#define SB_LINERIGHT 2
#define SB_PAGEUP 3
#define SB_PAGELEFT 3
#define SB_PAGEDOWN 4
#define SB_PAGERIGHT 4
#define SB_SLIDERTRACK 5
#define SB_SLIDERPOSITION 6
#define SB_ENDSCROLL 7

/* Menu styles, item styles and attributes. */
#define MS_ACTIONBAR 0x00000001UL
#define MS_TITLEBUTTON 0x00000002UL
#define MS_VERTICALFLIP 0x00000004UL
#define MIS_TEXT 0x0001
#define MIS_BITMAP 0x0002
#define MIS_SEPARATOR 0x0004
#define MIS_OWNERDRAW 0x0008
#define MIS_SUBMENU 0x0010
#define MIS_MULTMENU 0x0020
#define MIS_SYSCOMMAND 0x0040
#define MIS_HELP 0x0080
#define MIS_STATIC 0x0100
#define MIS_BUTTONSEPARATOR 0x0200
#define MIS_BREAK 0x0400
#define MIS_BREAKSEPARATOR 0x0800
#define MIA_NODISMISS 0x0020
#define MIA_FRAMED 0x1000
#define MIA_CHECKED 0x2000
#define MIA_DISABLED 0x4000
#define MIA_HILITED 0x8000
#define MIT_END ((SHORT)-1)
#define MIT_NONE ((SHORT)-1)
#define MIT_MEMERROR ((SHORT)-1)
#define MIT_ERROR ((SHORT)-1)
#define MIT_FIRST ((SHORT)-2)
#define MIT_LAST ((SHORT)-3)

/* WM_COMMAND and WM_SYSCOMMAND: the low 16 bits of mp2 say where the command came from, the high
 * 16 bits whether the pointer chose it. */
#define CMDSRC_OTHER 0
#define CMDSRC_PUSHBUTTON 1
#define CMDSRC_MENU 2
#define CMDSRC_ACCELERATOR 3

/* WM_SYSCOMMAND: the command in mp1; mp2 is MPFROM2SHORT(source, fPointer). */
#define SC_SIZE 0x8000
#define SC_MOVE 0x8001
#define SC_MINIMIZE 0x8002
#define SC_MAXIMIZE 0x8003
#define SC_CLOSE 0x8004
#define SC_NEXT 0x8005
#define SC_APPMENU 0x8006
#define SC_SYSMENU 0x8007
#define SC_RESTORE 0x8008

/* Presentation parameters: colours are 0x00RRGGBB. */
#define PP_FOREGROUNDCOLOR 1L
#define PP_BACKGROUNDCOLOR 3L

/* Presentation parameters as WinCreateWindow takes them: cb counts the bytes of the PARAM entries
 * that follow it, each an id, the count of its value bytes and the bytes. */
typedef struct _PARAM {
    ULONG id;
    ULONG cb;
    BYTE ab[1];
} PARAM, *PPARAM;
typedef struct _PRESPARAMS {
    ULONG cb;
    PARAM aparam[1];
} PRESPARAMS, *PPRESPARAMS;

/* Frame control ids. */
#define FID_SYSMENU 0x8002
#define FID_TITLEBAR 0x8003
#define FID_MINMAX 0x8004
#define FID_MENU 0x8005
#define FID_VERTSCROLL 0x8006
#define FID_HORZSCROLL 0x8007
#define FID_CLIENT 0x8008

/* Message boxes: a button set, an icon and a default button, or'ed. */
#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_RETRYCANCEL 0x0002
#define MB_ABORTRETRYIGNORE 0x0003
#define MB_YESNO 0x0004
#define MB_YESNOCANCEL 0x0005
#define MB_CANCEL 0x0006
#define MB_ENTER 0x0007
#define MB_ENTERCANCEL 0x0008
#define MB_NOICON 0x0000
#define MB_ICONQUESTION 0x0010
#define MB_ICONEXCLAMATION 0x0020
#define MB_ICONASTERISK 0x0030
#define MB_ICONHAND 0x0040
#define MB_QUERY MB_ICONQUESTION
#define MB_WARNING MB_ICONEXCLAMATION
#define MB_INFORMATION MB_ICONASTERISK
#define MB_CRITICAL MB_ICONHAND
#define MB_ERROR MB_CRITICAL
#define MB_DEFBUTTON1 0x0000
#define MB_DEFBUTTON2 0x0100
#define MB_DEFBUTTON3 0x0200
#define MB_APPLMODAL 0x0000
#define MB_SYSTEMMODAL 0x1000
#define MB_HELP 0x2000
#define MB_MOVEABLE 0x4000
#define MBID_OK 1
#define MBID_CANCEL 2
#define MBID_ABORT 3
#define MBID_RETRY 4
#define MBID_IGNORE 5
#define MBID_YES 6
#define MBID_NO 7
#define MBID_HELP 8
#define MBID_ENTER 9
#define MBID_ERROR 0xFFFF

/* WinQueryWindow. */
#define QW_NEXT 0
#define QW_PREV 1
#define QW_TOP 2
#define QW_BOTTOM 3
#define QW_OWNER 4
#define QW_PARENT 5

/* WinSetWindowPos flags. */
#define SWP_SIZE 0x0001
#define SWP_MOVE 0x0002
#define SWP_ZORDER 0x0004
#define SWP_SHOW 0x0008
#define SWP_HIDE 0x0010
#define SWP_ACTIVATE 0x0080

/* Timers: the ids above TID_USERMAX are the system's (the cursor blink, scroll-bar repeat). */
#define TID_CURSOR 0xFFFF
#define TID_SCROLL 0xFFFE
#define TID_FLASHWINDOW 0xFFFD
#define TID_USERMAX 0x7FFF

/* WinQuerySysValue. */
#define SV_SWAPBUTTON 0
#define SV_DBLCLKTIME 1
#define SV_CXDBLCLK 2
#define SV_CYDBLCLK 3
#define SV_CURSORRATE 9
#define SV_FIRSTSCROLLRATE 10
#define SV_SCROLLRATE 11
#define SV_CXSCREEN 20
#define SV_CYSCREEN 21

/* Hooks. */
#define HK_SENDMSG 0
#define HK_INPUT 1

/* System pointers. */
#define SPTR_ARROW 1
#define SPTR_TEXT 2
#define SPTR_WAIT 3
#define SPTR_SIZE 4
#define SPTR_MOVE 5
#define SPTR_SIZENWSE 6
#define SPTR_SIZENESW 7
#define SPTR_SIZEWE 8
#define SPTR_SIZENS 9
#define SPTR_APPICON 10
#define SPTR_ICONINFORMATION 11
#define SPTR_ICONQUESTION 12
#define SPTR_ICONERROR 13
#define SPTR_ICONWARNING 14

/* Resource types. */
#define RT_POINTER 1
#define RT_BITMAP 2
#define RT_MENU 3
#define RT_DIALOG 4

PM_EXTERN_C_BEGIN

HAB APIENTRY WinInitialize(USHORT fsOptions);
BOOL APIENTRY WinTerminate(HAB hab);
HMQ APIENTRY WinCreateMsgQueue(HAB hab, SHORT cmsg);
BOOL APIENTRY WinDestroyMsgQueue(HMQ hmq);
BOOL APIENTRY WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, USHORT msgFilterFirst, USHORT msgFilterLast);
MRESULT APIENTRY WinDispatchMsg(HAB hab, PQMSG pqmsg);
MRESULT APIENTRY WinSendMsg(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);
BOOL APIENTRY WinPostMsg(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);
BOOL APIENTRY WinPostQueueMsg(HMQ hmq, USHORT msg, MPARAM mp1, MPARAM mp2);
MRESULT APIENTRY WinDefWindowProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);
BOOL APIENTRY WinRegisterClass(HAB hab, PSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, USHORT cbWindowData);
HWND APIENTRY WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PSZ pszClientClass,
                                 PSZ pszTitle, ULONG flStyleClient, HMODULE hmod, USHORT idResources,
                                 PHWND phwndClient);
HWND APIENTRY WinCreateWindow(HWND hwndParent, PSZ pszClass, PSZ pszName, ULONG flStyle, SHORT x, SHORT y,
                              SHORT cx, SHORT cy, HWND hwndOwner, HWND hwndInsertBehind, USHORT id,
                              PVOID pCtlData, PVOID pPresParams);
/* The menu template RT_MENU idMenu of module hmod (0: the program) as hwndFrame's action bar, its
 * child FID_MENU; 0 when the template is missing or malformed, and then nothing is created. */
HWND APIENTRY WinLoadMenu(HWND hwndFrame, HMODULE hmod, USHORT idMenu);
/* A modeless dialog from the dialog template RT_DIALOG idDlg of module hmod (0: the program). Its
 * windows are made in template order, each owned by its parent (the top one by hwndOwner); the
 * top frame's procedure becomes pfnDlgProc when one is given, which leaves what it does not handle
 * to WinDefDlgProc. Before it returns, the dialog procedure and the frame's client (FID_CLIENT) get
 * WM_INITDLG (mp1 the window that will get the focus, mp2 pCreateParams); unless one of them
 * answers TRUE, the focus goes to the template's focus item, else to the first tab stop. A
 * WS_VISIBLE dialog is shown then. 0 when the template is missing or malformed or a window cannot
 * be made: then no window of it is left. */
HWND APIENTRY WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, USHORT idDlg,
                         PVOID pCreateParams);
/* A dialog frame's default processing: Tab and Shift+Tab (VK_BACKTAB) move the focus to the next
 * or previous visible, enabled WS_TABSTOP window in template order, round the end; everything
 * else is the frame's. */
MRESULT APIENTRY WinDefDlgProc(HWND hwndDlg, USHORT msg, MPARAM mp1, MPARAM mp2);
/* Puts pfnwp in place of the window's procedure; the previous one, 0 when hwnd is not a window. */
PFNWP APIENTRY WinSubclassWindow(HWND hwnd, PFNWP pfnwp);
BOOL APIENTRY WinDestroyWindow(HWND hwnd);
BOOL APIENTRY WinShowWindow(HWND hwnd, BOOL fShow);
BOOL APIENTRY WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, SHORT x, SHORT y, SHORT cx, SHORT cy, USHORT fs);
HWND APIENTRY WinQueryWindow(HWND hwnd, SHORT cmd, BOOL fLock);
HWND APIENTRY WinWindowFromID(HWND hwndParent, USHORT id);
BOOL APIENTRY WinSetWindowText(HWND hwnd, PSZ pszText);
SHORT APIENTRY WinQueryWindowText(HWND hwnd, SHORT cchBufferMax, PCH pchBuffer);
/* Both windows get WM_SETFOCUS (mp1 the other window, mp2 TRUE for the one that gains it); a window
 * of another top-level window activates that one. A window of a hidden top-level window takes the
 * focus, and activates it, only when it is shown. */
BOOL APIENTRY WinSetFocus(HWND hwndDesktop, HWND hwndSetFocus);
BOOL APIENTRY WinSetHook(HAB hab, HMQ hmq, SHORT iHook, PFN pfnHook, HMODULE hmod);
BOOL APIENTRY WinReleaseHook(HAB hab, HMQ hmq, SHORT iHook, PFN pfnHook, HMODULE hmod);
/* A modal box with the text, the caption, an icon and buttons (MB_*); its owner's top-level window
 * is disabled while it is up (MB_SYSTEMMODAL: every other window of the desktop refuses input),
 * and the calling thread keeps serving what other threads send to it. MB_HELP's button sends
 * WM_HELP to the owner and is never the answer. The button chosen (MBID_*), MBID_ERROR when the
 * box cannot be shown or the owner is not a window of this program. */
USHORT APIENTRY WinMessageBox(HWND hwndParent, HWND hwndOwner, PSZ pszText, PSZ pszCaption, USHORT idWindow,
                              USHORT flStyle);
/* fLoad FALSE: the system's own pointer, the same handle every time, never destroyed; TRUE: a copy
 * that the caller destroys with WinDestroyPointer. */
HPOINTER APIENTRY WinQuerySysPointer(HWND hwndDesktop, SHORT iptr, BOOL fLoad);
BOOL APIENTRY WinDestroyPointer(HPOINTER hptr);
/* The pointer's shape on the screen while it is over this program's windows: one of the system's
 * pointers (or a copy of one). WinQueryPointer answers with the handle last set, SPTR_ARROW's at
 * first. Default processing of WM_MOUSEMOVE shows the arrow; a frame shows its sizing pointers
 * over its sizing border. */
BOOL APIENTRY WinSetPointer(HWND hwndDesktop, HPOINTER hptr);
HPOINTER APIENTRY WinQueryPointer(HWND hwndDesktop);

/* Timers: WM_TIMER with the id in mp1 to the window, every dtTimeout milliseconds, made like
 * WM_PAINT when nothing else waits. Restarting a running timer changes its period. Without a
 * window, the timer's messages go to the calling thread's queue with hwnd 0 and the id is chosen
 * by the system (idTimer is ignored). Returns the timer's id, 0 on failure. */
USHORT APIENTRY WinStartTimer(HAB hab, HWND hwnd, USHORT idTimer, USHORT dtTimeout);
BOOL APIENTRY WinStopTimer(HAB hab, HWND hwnd, USHORT idTimer);

HWND APIENTRY WinQueryFocus(HWND hwndDesktop);
/* The active top-level window when it is one of this program's, else 0. Each window that gains or
 * loses the activation gets WM_ACTIVATE (mp1 TRUE or FALSE, mp2 the window); a frame draws its
 * title as active from it. */
HWND APIENTRY WinQueryActiveWindow(HWND hwndDesktop, BOOL fLock);
/* The owner: owned top-level windows stay above their owner; a click on a disabled owner brings its
 * enabled owned window forward instead. */
BOOL APIENTRY WinSetOwner(HWND hwnd, HWND hwndNewOwner);
/* Pointer capture: every pointer message goes to hwnd, wherever the pointer is, until it is
 * released with NULLHANDLE or the window is destroyed. A disabled window receives no pointer
 * messages, captured or not. */
BOOL APIENTRY WinSetCapture(HWND hwndDesktop, HWND hwnd);
HWND APIENTRY WinQueryCapture(HWND hwndDesktop, BOOL fLock);
/* WM_BUTTONnDBLCLK replaces the second of two presses of a button on one window within
 * SV_DBLCLKTIME milliseconds and SV_CXDBLCLK by SV_CYDBLCLK pixels. */
LONG APIENTRY WinQuerySysValue(HWND hwndDesktop, SHORT iSysValue);
BOOL APIENTRY WinIsWindow(HAB hab, HWND hwnd);
BOOL APIENTRY WinIsWindowVisible(HWND hwnd);
BOOL APIENTRY WinEnableWindow(HWND hwnd, BOOL fEnable);
BOOL APIENTRY WinIsWindowEnabled(HWND hwnd);
BOOL APIENTRY WinQueryWindowRect(HWND hwnd, PRECTL prclDest);
SHORT APIENTRY WinQueryWindowTextLength(HWND hwnd);
ULONG APIENTRY WinQueryWindowULong(HWND hwnd, SHORT index);
BOOL APIENTRY WinSetWindowULong(HWND hwnd, SHORT index, ULONG ul);
PVOID APIENTRY WinQueryWindowPtr(HWND hwnd, SHORT index);
BOOL APIENTRY WinSetWindowPtr(HWND hwnd, SHORT index, PVOID p);

/* Painting. A window's rectangle is invalid until its WM_PAINT runs WinBeginPaint/WinEndPaint;
 * WM_PAINT is made only when no other message waits, at most once per display frame per window. */
HPS APIENTRY WinBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint);
BOOL APIENTRY WinEndPaint(HPS hps);
BOOL APIENTRY WinInvalidateRect(HWND hwnd, PRECTL prcl, BOOL fIncludeChildren);

/* The host's drawing context of a presentation space from WinBeginPaint: a cairo context on the
 * top-level window's pixel buffer, clipped to the window and to the area being painted. Unlike the
 * platform's own coordinates, its origin is the window's top-left corner and y grows downward. */
struct _cairo;
struct _cairo* APIENTRY PmPaintContext(HPS hps);

PM_EXTERN_C_END

#endif
