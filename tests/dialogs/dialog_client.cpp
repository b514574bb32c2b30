// A PM program that loads the control program's dialog 256 from its own resources, as the control
// program does, and reports on standard output what its client hears:
//   loaded FRAME INITDLG-SEEN     after WinLoadDlg returned (INITDLG-SEEN 1: WM_INITDLG came first)
//   WM_INITDLG FOCUS              mp1, the window that gets the focus
//   WM_CONTROL ID CODE CHECK      a notification, and the box's state as BM_QUERYCHECK gives it
//   WM_CLOSE                      the close request; its default processing ends the program
#include <pm/win.h>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

bool g_initdlg_seen = false;

void Say(const std::string& line)
{
    const std::string out = line + "\n";
    (void)!::write(1, out.data(), out.size());
}

std::string Hex(HWND hwnd)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", hwnd);
    return buf;
}

MRESULT EXPENTRY ClientProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG: {
        g_initdlg_seen = true;
        Say("WM_INITDLG " + Hex(HWNDFROMMP(mp1)));
        WinSetWindowText(WinQueryWindow(hwnd, QW_PARENT, FALSE), const_cast<PSZ>("Generic Hook"));
        WinSendMsg(WinWindowFromID(hwnd, 257), BM_SETCHECK, MPFROMSHORT(1), nullptr);
        break;
    }
    case WM_CONTROL: {
        const auto check = SHORT1FROMMR(WinSendMsg(WinWindowFromID(hwnd, 257), BM_QUERYCHECK, nullptr, nullptr));
        Say("WM_CONTROL " + std::to_string(SHORT1FROMMP(mp1)) + " " + std::to_string(SHORT2FROMMP(mp1)) + " " +
            std::to_string(check));
        break;
    }
    case WM_CLOSE:
        Say("WM_CLOSE");
        break;
    case WM_ERASEBACKGROUND:
        return MRFROMSHORT(TRUE);
    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

} // namespace

int main()
{
    const HAB hab = WinInitialize(0);
    const HMQ hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, const_cast<PSZ>("GenericHookClass"), ClientProc, 0, 0);
    const HWND frame = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, 0, 256, nullptr);
    Say("loaded " + Hex(frame) + " " + std::to_string(g_initdlg_seen ? 1 : 0));
    if (!frame)
        return 1;
    QMSG q;
    while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0))
        WinDispatchMsg(hab, &q);
    WinDestroyWindow(frame);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
