// A PM program for the desktop's tests, driven line by line on standard input:
//   window TITLE X Y CX CY RRGGBB [owner=TITLE] [popup] [disabled] [hidden]
//                                   a top-level window painted in one colour
//   destroy TITLE / show TITLE 0|1  destroys, hides or shows a window
//   enable TITLE 0|1 / owner TITLE OWNER   WinEnableWindow, WinSetOwner
//   sysmodal TITLE 0|1              tells the desktop that the window is system modal, as a
//                                   message box with MB_SYSTEMMODAL does
//   child PARENT NAME ID X Y CX CY [disabled] [capture] [track]
//                                   a visible child window with that text; capture: a press takes
//                                   the pointer until the release (a button), track: for good (a menu)
//   capture TITLE|none / querycapture / active   WinSetCapture, WinQueryCapture, WinQueryActiveWindow
//   dblclktime                      WinQuerySysValue(SV_DBLCLKTIME)
//   screen                          SV_CXSCREEN, SV_CYSCREEN and the desktop window's rectangle
//   focus TITLE                     the keyboard focus to that window
//   queryfocus                      the window that WinQueryFocus names: its title, a handle, or 0
//   overpaint PARENT CHILD          paints a corner of PARENT away from CHILD, then invalidates all
//                                   of PARENT at once, and answers when both have painted again
//   sethook MODULE ENTRY / release  a system input hook from a module, and its release
//   chain                           this process's view of the hook chain
//   maps NAME                       whether NAME.so is mapped in this process
//   post TITLE HWND                 WinPostMsg(HWND, WM_USER + 5) naming TITLE's window in mp1
//   hidden COUNT                    that many hidden top-level windows, H0 .. H<COUNT-1>
//   settext NAME LENGTH             sets the text of window NAME to LENGTH letters a..z, a..z, ...
//   ping                            answers pong, after every message that came before it
//   ignorequit                      the message loop lets the next WM_QUIT pass (and says so)
// Its windows report WM_CHAR, WM_BUTTON1..., WM_ACTIVATE, WM_SETFOCUS, WM_SYSVALUECHANGED and WM_USER + 5
// on standard output, and WM_MOUSEMOVE those with capture or track. Commands reach the main thread,
// which owns every window, as messages sent from the input thread.
#include "line_commands.h"
#include "desktop_channel.h"
#include "input_hooks.h"
#include "window_registry.h"

#include <pm/kernel.h>
#include <pm/win.h>

#include <cairo.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pm::test::Say;

HAB g_hab;
std::map<std::string, HWND> g_windows;
std::map<HWND, std::pair<std::string, unsigned>> g_info; // title, colour
std::map<HWND, std::string> g_pointer_use;               // "capture" or "track"
HMODULE g_hook_module;
PFN g_hook_entry;

std::string Hex(HWND hwnd)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", hwnd);
    return buf;
}

MRESULT EXPENTRY TestWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    const std::string& title = g_info[hwnd].first;
    switch (msg) {
    case WM_CHAR:
        Say("WM_CHAR " + title + " " + std::to_string(SHORT1FROMMP(mp1)) + " " + std::to_string(SHORT2FROMMP(mp2)) +
            " " + std::to_string(SHORT1FROMMP(mp2)));
        return MRFROMSHORT(TRUE);
    case WM_MOUSEMOVE:
    case WM_BUTTON1DOWN:
    case WM_BUTTON1UP:
    case WM_BUTTON1DBLCLK: {
        const std::string& use = g_pointer_use[hwnd];
        if (msg == WM_MOUSEMOVE && use.empty())
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        const char* name = msg == WM_MOUSEMOVE     ? "WM_MOUSEMOVE "
                           : msg == WM_BUTTON1DOWN ? "WM_BUTTON1DOWN "
                           : msg == WM_BUTTON1UP   ? "WM_BUTTON1UP "
                                                   : "WM_BUTTON1DBLCLK ";
        Say(name + title + " " + std::to_string(static_cast<SHORT>(SHORT1FROMMP(mp1))) + " " +
            std::to_string(static_cast<SHORT>(SHORT2FROMMP(mp1))));
        if (msg == WM_BUTTON1DOWN && !use.empty())
            WinSetCapture(HWND_DESKTOP, hwnd);
        else if (msg == WM_BUTTON1UP && use == "capture")
            WinSetCapture(HWND_DESKTOP, NULLHANDLE);
        return MRFROMSHORT(TRUE);
    }
    case WM_ACTIVATE:
        Say("WM_ACTIVATE " + title + " " + std::to_string(SHORT1FROMMP(mp1)));
        return nullptr;
    case WM_SYSVALUECHANGED:
        Say("WM_SYSVALUECHANGED " + title + " " + std::to_string(SHORT1FROMMP(mp1)) + " " +
            std::to_string(SHORT1FROMMP(mp2)));
        return nullptr;
    case WM_USER + 5:
        Say("WM_USER+5 " + title + " from " + Hex(LONGFROMMP(mp1)));
        return nullptr;
    case WM_SETFOCUS:
        Say("WM_SETFOCUS " + title + " " + std::to_string(SHORT1FROMMP(mp2)));
        return nullptr;
    case WM_PAINT: {
        RECTL rect;
        HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &rect);
        cairo_t* cr = PmPaintContext(hps);
        const unsigned colour = g_info[hwnd].second;
        cairo_set_source_rgb(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0);
        cairo_paint(cr);
        WinEndPaint(hps);
        return nullptr;
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// Runs the message loop until WM_PAINT has been dispatched for every one of the windows.
void PaintAll(std::vector<HWND> windows)
{
    QMSG qmsg;
    while (!windows.empty() && WinGetMsg(g_hab, &qmsg, NULLHANDLE, 0, 0)) {
        WinDispatchMsg(g_hab, &qmsg);
        if (qmsg.msg == WM_PAINT)
            std::erase(windows, qmsg.hwnd);
    }
}

void Command(const std::string& line)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "window") {
        std::string title, colour, option;
        int x, y, cx, cy;
        in >> title >> x >> y >> cx >> cy >> colour;
        HWND owner = HWND_DESKTOP;
        ULONG style = WS_VISIBLE;
        const char* cls = "TestClass";
        while (in >> option) {
            if (option.rfind("owner=", 0) == 0)
                owner = g_windows[option.substr(6)];
            else if (option == "popup")
                cls = "TestPopup";
            else if (option == "disabled")
                style |= WS_DISABLED;
            else if (option == "hidden")
                style &= ~WS_VISIBLE;
        }
        HWND hwnd = WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>(cls), const_cast<PSZ>(title.c_str()), style,
                                    static_cast<SHORT>(x), static_cast<SHORT>(y), static_cast<SHORT>(cx),
                                    static_cast<SHORT>(cy), owner, HWND_TOP, 1, nullptr, nullptr);
        g_windows[title] = hwnd;
        g_info[hwnd] = {title, static_cast<unsigned>(std::stoul(colour, nullptr, 16))};
        WinInvalidateRect(hwnd, nullptr, TRUE);
        Say("window " + Hex(hwnd));
    } else if (verb == "child") {
        std::string parent, name, option, use;
        int id, x, y, cx, cy;
        in >> parent >> name >> id >> x >> y >> cx >> cy;
        ULONG style = WS_VISIBLE;
        while (in >> option) {
            if (option == "disabled")
                style |= WS_DISABLED;
            else
                use = option;
        }
        HWND hwnd = WinCreateWindow(g_windows[parent], const_cast<PSZ>("TestClass"), const_cast<PSZ>(name.c_str()),
                                    style, static_cast<SHORT>(x), static_cast<SHORT>(y), static_cast<SHORT>(cx),
                                    static_cast<SHORT>(cy), g_windows[parent], HWND_TOP, static_cast<USHORT>(id),
                                    nullptr, nullptr);
        g_windows[name] = hwnd;
        g_info[hwnd] = {name, g_info[g_windows[parent]].second ^ 0xFFFFFF};
        g_pointer_use[hwnd] = use;
        Say("child " + Hex(hwnd));
    } else if (verb == "destroy") {
        std::string title;
        in >> title;
        Say(WinDestroyWindow(g_windows[title]) ? "destroyed" : "destroy refused");
    } else if (verb == "show") {
        std::string title;
        int show = 1;
        in >> title >> show;
        Say(WinShowWindow(g_windows[title], show) ? "shown" : "show refused");
    } else if (verb == "enable") {
        std::string title;
        int enable = 1;
        in >> title >> enable;
        Say(WinEnableWindow(g_windows[title], enable) ? "enabled" : "enable refused");
    } else if (verb == "owner") {
        std::string title, owner;
        in >> title >> owner;
        Say(WinSetOwner(g_windows[title], g_windows[owner]) ? "owner set" : "owner refused");
    } else if (verb == "sysmodal") {
        std::string title;
        int on = 1;
        in >> title >> on;
        Say(pm::win::SendToDesktop(pm::protocol::SetSysModal{g_windows[title], static_cast<std::uint8_t>(on != 0)})
                ? "sysmodal set"
                : "sysmodal refused");
    } else if (verb == "capture") {
        std::string title;
        in >> title;
        Say(WinSetCapture(HWND_DESKTOP, title == "none" ? NULLHANDLE : g_windows[title]) ? "captured" : "capture refused");
    } else if (verb == "querycapture" || verb == "active") {
        const HWND hwnd = verb == "active" ? WinQueryActiveWindow(HWND_DESKTOP, FALSE) : WinQueryCapture(HWND_DESKTOP, FALSE);
        Say(verb + " " + (hwnd ? g_info[hwnd].first : std::string("none")));
    } else if (verb == "dblclktime") {
        Say("dblclktime " + std::to_string(WinQuerySysValue(HWND_DESKTOP, SV_DBLCLKTIME)));
    } else if (verb == "screen") {
        RECTL desktop{};
        WinQueryWindowRect(HWND_DESKTOP, &desktop);
        Say("screen " + std::to_string(WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN)) + " " +
            std::to_string(WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN)) + " desktop " + std::to_string(desktop.xRight) +
            " " + std::to_string(desktop.yTop));
    } else if (verb == "focus") {
        std::string title;
        in >> title;
        WinSetFocus(HWND_DESKTOP, g_windows[title]);
        Say("focused");
    } else if (verb == "queryfocus") {
        const HWND focus = WinQueryFocus(HWND_DESKTOP);
        auto known = g_info.find(focus);
        Say("focus " + (!focus ? std::string("0") : known != g_info.end() ? known->second.first : Hex(focus)));
    } else if (verb == "overpaint") {
        // The parent's first paint makes it wait a frame for its next one, while the child may paint
        // at once: the child paints first.
        std::string parent, child;
        in >> parent >> child;
        RECTL corner{0, 0, 2, 2};
        WinInvalidateRect(g_windows[parent], &corner, FALSE);
        PaintAll({g_windows[parent]});
        WinInvalidateRect(g_windows[parent], nullptr, FALSE);
        PaintAll({g_windows[parent], g_windows[child]});
        Say("overpainted");
    } else if (verb == "sethook") {
        std::string module, entry;
        in >> module >> entry;
        const bool ok = DosLoadModule(nullptr, 0, const_cast<PSZ>(module.c_str()), &g_hook_module) == 0 &&
                        DosGetProcAddr(g_hook_module, const_cast<PSZ>(entry.c_str()), &g_hook_entry) == 0 &&
                        WinSetHook(g_hab, NULLHANDLE, HK_INPUT, g_hook_entry, g_hook_module);
        Say(ok ? "hooked" : "hook refused");
    } else if (verb == "release") {
        Say(WinReleaseHook(g_hab, NULLHANDLE, HK_INPUT, g_hook_entry, g_hook_module) ? "released" : "release refused");
    } else if (verb == "chain") {
        std::string out = "chain";
        for (const auto& h : pm::win::HookChainState())
            out += " " + h.module + ":" + h.entry + ":" + (h.loaded ? "loaded" : "unloaded");
        Say(out);
    } else if (verb == "maps") {
        std::string name;
        in >> name;
        std::ifstream maps("/proc/self/maps");
        std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
        Say(std::string("maps ") + (text.find("/" + name + ".so") != std::string::npos ? "yes" : "no"));
    } else if (verb == "post") {
        // post TITLE TARGET [MSG MP1]: WM_USER+5 with the window's handle, or the message given
        // (hexadecimal) with mp1 as it stands.
        std::string title, target, msg, mp1;
        in >> title >> target >> msg >> mp1;
        const HWND to = static_cast<HWND>(std::stoul(target, nullptr, 16));
        const BOOL ok = msg.empty() ? WinPostMsg(to, WM_USER + 5, MPFROMLONG(g_windows[title]), nullptr)
                                    : WinPostMsg(to, static_cast<USHORT>(std::stoul(msg, nullptr, 16)),
                                                 reinterpret_cast<MPARAM>(std::stoull(mp1, nullptr, 16)), nullptr);
        Say(ok ? "posted" : "post refused");
    } else if (verb == "hidden") {
        int count = 0;
        in >> count;
        for (int i = 0; i < count; ++i)
            WinCreateWindow(HWND_DESKTOP, const_cast<PSZ>("TestClass"), const_cast<PSZ>(("H" + std::to_string(i)).c_str()),
                            0, 0, 0, 10, 10, HWND_DESKTOP, HWND_TOP, 1, nullptr, nullptr);
        Say("hidden " + std::to_string(count));
    } else if (verb == "settext") {
        std::string name;
        std::size_t length = 0;
        in >> name >> length;
        std::string text;
        text.reserve(length + 26);
        while (text.size() < length)
            text += "abcdefghijklmnopqrstuvwxyz";
        text.resize(length);
        Say(WinSetWindowText(g_windows[name], text.data()) ? "text set" : "text refused");
    } else if (verb == "ignorequit") {
        ++pm::test::g_quits_to_ignore;
        Say("ignoring");
    } else if (verb == "ping") {
        Say("pong");
    } else {
        Say("unknown command");
    }
}

} // namespace

int main()
{
    g_hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(g_hab, 0);
    if (!g_hab || !hmq) {
        Say("no desktop");
        return 1;
    }
    WinRegisterClass(g_hab, const_cast<PSZ>("TestClass"), TestWndProc, 0, 0);
    pm::win::Registry().RegisterClass(pm::win::ClassRecord{"TestPopup", TestWndProc, 0, pm::win::ClassHooks{.popup = true}});
    pm::test::RunLineCommands(g_hab, Command);
    WinDestroyMsgQueue(hmq);
    WinTerminate(g_hab);
    return 0;
}
