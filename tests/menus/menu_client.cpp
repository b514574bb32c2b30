// A PM program with the viewer's menu, for the menus' end-to-end tests. Its window, titled
// "MenuHost", carries the action bar that WinLoadMenu makes from the program's menu resource 1
// (the viewer's own script, compiled by pmrc). With --frame it is instead a standard frame made as
// the viewer makes its own (FCF_MENU among the viewer's creation flags, resource id 1), and its
// client takes the commands. It reports on standard output:
//   ready                       the window and its menu exist
//   WM_COMMAND ID SOURCE POINTER  a command reached the window
// Commands on standard input, sent from a second thread as the viewer's reader sends them:
//   disable ID / enable ID      MM_SETITEMATTR on the item, submenus included; answers "done"
//   check ID                    the same, for MIA_CHECKED
//   ping                        answers "pong" after every message that came before it
#include <pm/win.h>

#include <cairo.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

HWND g_host;
HWND g_menu;

void Say(const std::string& line)
{
    const std::string out = line + "\n";
    (void)!::write(1, out.data(), out.size());
}

MRESULT EXPENTRY HostProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_COMMAND:
        Say("WM_COMMAND " + std::to_string(SHORT1FROMMP(mp1)) + " " + std::to_string(SHORT1FROMMP(mp2)) + " " +
            std::to_string(SHORT2FROMMP(mp2)));
        return nullptr;
    case WM_USER: // ping, behind everything before it
        Say("pong");
        return nullptr;
    case WM_PAINT: {
        HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
        cairo_t* cr = PmPaintContext(hps);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        WinEndPaint(hps);
        return nullptr;
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

void ReadCommands()
{
    HAB hab = WinInitialize(0);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string verb;
        int id = 0;
        in >> verb >> id;
        if (verb == "disable" || verb == "enable") {
            WinSendMsg(g_menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE),
                       MPFROM2SHORT(MIA_DISABLED, verb == "disable" ? MIA_DISABLED : 0));
            Say("done");
        } else if (verb == "check") {
            WinSendMsg(g_menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_CHECKED, MIA_CHECKED));
            Say("done");
        } else if (verb == "ping") {
            WinPostMsg(g_host, WM_USER, nullptr, nullptr);
        }
    }
    WinTerminate(hab);
    WinPostMsg(g_host, WM_QUIT, nullptr, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    if (!WinRegisterClass(hab, const_cast<PSZ>("MenuClient"), HostProc, 0, 0))
        return 1;
    if (argc > 1 && std::string(argv[1]) == "--frame") {
        ULONG flags = 0x00000C3F; // the viewer's: title bar, system menu, menu, sizing border, min/max, shell position, task list
        const HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, const_cast<PSZ>("MenuClient"),
                                              const_cast<PSZ>("MenuHost"), 0, 0, 1, &g_host);
        g_menu = WinWindowFromID(frame, FID_MENU);
        if (!frame || !g_menu)
            return 1;
        WinShowWindow(frame, TRUE);
    } else {
        g_host = WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("MenuClient"), const_cast<PSZ>("MenuHost"), WS_VISIBLE,
                                 40, 200, 360, 240, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
        g_menu = WinLoadMenu(g_host, 0, 1);
        if (!g_host || !g_menu)
            return 1;
    }
    WinSetFocus(HWND_DESKTOP, g_host);
    std::thread commands(ReadCommands);
    Say("ready");
    QMSG q;
    while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0))
        WinDispatchMsg(hab, &q);
    commands.join();
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
