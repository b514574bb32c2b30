// A PM program with standard frames, for the frame's tests across processes, driven line by line
// on standard input:
//   frame TITLE FLAGS STYLE X Y CX CY   WinCreateStdWindow (flags and style in hex) with resource
//                                       id 1 (the viewer's menu, among this program's resources),
//                                       placed (not when CX is 0), shown, its client focused; with
//                                       FCF_ICON it gets the system's application icon
//                                       (an "_" in TITLE is shown as a blank); its scroll bars
//                                       (FCF_VERTSCROLL, FCF_HORZSCROLL) range 0 to 10, at 3
//   syscmd TITLE COMMAND                WM_SYSCOMMAND (hex) posted to the frame
//   place TITLE                         the frame's place and style, and its client's size
//   stall PATH                          says "stalled", then handles nothing until PATH exists
//   settext TITLE TEXT / destroy TITLE  renames the frame (its title bar) / destroys it
//   msgbox CAPTION system|app           WinMessageBox with that caption (MB_SYSTEMMODAL for system),
//                                       owned by the last frame made; says "msgbox ANSWER" once it is
//                                       answered, and reads no further command until then
//   ping                                answers pong after everything before it
// Each client reports WM_SIZE, WM_CLOSE, WM_COMMAND, WM_BUTTON1DOWN, WM_VSCROLL / WM_HSCROLL (the
// bar's id, the command, the position) and each key-down's WM_CHAR (flags, character, virtual
// key) on standard output, takes the characters typed without Ctrl or Alt as an edit field does,
// and answers WM_ERASEBACKGROUND with TRUE.
#include "line_commands.h"
#include "window_registry.h"

#include <pm/win.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace {

using pm::test::Say;

HAB g_hab;
std::map<std::string, HWND> g_frames;
std::map<HWND, std::string> g_titles; // by client
HWND g_last_frame = HWND_DESKTOP;

std::string Hex(HWND hwnd)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", hwnd);
    return buf;
}

MRESULT EXPENTRY ClientProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_SIZE:
        Say("WM_SIZE " + g_titles[hwnd] + " " + std::to_string(static_cast<SHORT>(SHORT1FROMMP(mp2))) + " " +
            std::to_string(static_cast<SHORT>(SHORT2FROMMP(mp2))));
        return nullptr;
    case WM_CLOSE:
        Say("WM_CLOSE " + g_titles[hwnd]);
        return nullptr;
    case WM_COMMAND:
        Say("WM_COMMAND " + g_titles[hwnd] + " " + std::to_string(SHORT1FROMMP(mp1)));
        return nullptr;
    case WM_VSCROLL:
    case WM_HSCROLL:
        Say(std::string(msg == WM_VSCROLL ? "WM_VSCROLL " : "WM_HSCROLL ") + g_titles[hwnd] + " " +
            std::to_string(SHORT1FROMMP(mp1)) + " " + std::to_string(SHORT2FROMMP(mp2)) + " " +
            std::to_string(static_cast<SHORT>(SHORT1FROMMP(mp2))));
        return nullptr;
    case WM_ERASEBACKGROUND:
        return MRFROMSHORT(TRUE);
    case WM_BUTTON1DOWN:
        Say("WM_BUTTON1DOWN " + g_titles[hwnd]);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_CHAR: {
        // As an edit field does: a character typed without Ctrl or Alt is its own; every other key
        // climbs to the frame (Alt, F10, shortcuts).
        const USHORT fs = SHORT1FROMMP(mp1);
        if (!(fs & KC_KEYUP))
            Say("WM_CHAR " + g_titles[hwnd] + " " + std::to_string(fs) + " " + std::to_string(SHORT1FROMMP(mp2)) + " " +
                std::to_string(SHORT2FROMMP(mp2)));
        if ((fs & KC_CHAR) && !(fs & (KC_CTRL | KC_ALT | KC_VIRTUALKEY)))
            return MRFROMSHORT(TRUE);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

void Command(const std::string& line)
{
    std::istringstream in(line);
    std::string verb, title;
    in >> verb >> title;
    if (verb == "frame") {
        std::string flags_text, style_text;
        int x, y, cx, cy;
        in >> flags_text >> style_text >> x >> y >> cx >> cy;
        ULONG flags = std::stoul(flags_text, nullptr, 16);
        const ULONG style = std::stoul(style_text, nullptr, 16);
        HWND client = 0;
        std::string shown = title;
        std::replace(shown.begin(), shown.end(), '_', ' ');
        const HWND frame = WinCreateStdWindow(HWND_DESKTOP, style & ~WS_VISIBLE, &flags,
                                              const_cast<PSZ>("FrameClient"), const_cast<PSZ>(shown.c_str()), 0, 0, 1,
                                              &client);
        if (!frame) {
            Say("frame refused");
            return;
        }
        g_frames[title] = frame;
        g_last_frame = frame;
        g_titles[client] = title;
        for (const USHORT id : {USHORT{FID_VERTSCROLL}, USHORT{FID_HORZSCROLL}})
            if (const HWND bar = WinWindowFromID(frame, id))
                WinSendMsg(bar, SBM_SETSCROLLBAR, MPFROMSHORT(3), MPFROM2SHORT(0, 10));
        if (flags & FCF_ICON)
            WinSendMsg(frame, WM_SETICON, MPFROMLONG(WinQuerySysPointer(HWND_DESKTOP, SPTR_APPICON, FALSE)), nullptr);
        if (cx)
            WinSetWindowPos(frame, NULLHANDLE, static_cast<SHORT>(x), static_cast<SHORT>(y), static_cast<SHORT>(cx),
                            static_cast<SHORT>(cy), SWP_MOVE | SWP_SIZE);
        if (style & WS_VISIBLE)
            WinShowWindow(frame, TRUE);
        WinSetFocus(HWND_DESKTOP, client);
        Say("frame " + Hex(frame));
    } else if (verb == "syscmd") {
        std::string command;
        in >> command;
        WinPostMsg(g_frames[title], WM_SYSCOMMAND, MPFROMSHORT(std::stoul(command, nullptr, 16)),
                   MPFROM2SHORT(CMDSRC_OTHER, FALSE));
        Say("posted");
    } else if (verb == "place") {
        const HWND frame = g_frames[title];
        const HWND client = WinWindowFromID(frame, FID_CLIENT);
        const std::string out = pm::win::Registry().Read([&](const pm::win::WindowTree& tree) {
            auto w = tree.Find(frame);
            auto c = tree.Find(client);
            if (!w || !c)
                return std::string("place none");
            char buf[128];
            std::snprintf(buf, sizeof buf, "place %d %d %d %d %08x client %d %d", w->x, w->y, w->cx, w->cy,
                          w->style, c->cx, c->cy);
            return std::string(buf);
        });
        Say(out);
    } else if (verb == "stall") {
        Say("stalled");
        while (::access(title.c_str(), F_OK) != 0)
            ::usleep(1000);
    } else if (verb == "settext") {
        std::string text;
        std::getline(in >> std::ws, text);
        Say(WinSetWindowText(g_frames[title], const_cast<PSZ>(text.c_str())) ? "renamed" : "not renamed");
    } else if (verb == "destroy") {
        Say(WinDestroyWindow(g_frames[title]) ? "destroyed" : "not destroyed");
        g_frames.erase(title);
    } else if (verb == "msgbox") {
        std::string kind;
        in >> kind;
        const USHORT answer = WinMessageBox(HWND_DESKTOP, g_last_frame, const_cast<PSZ>("Switch now?"),
                                            const_cast<PSZ>(title.c_str()), 0,
                                            MB_OK | (kind == "system" ? MB_SYSTEMMODAL : 0));
        Say("msgbox " + std::to_string(answer));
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
    WinRegisterClass(g_hab, const_cast<PSZ>("FrameClient"), ClientProc, 0, 0);
    pm::test::RunLineCommands(g_hab, Command);
    WinDestroyMsgQueue(hmq);
    WinTerminate(g_hab);
    return 0;
}
