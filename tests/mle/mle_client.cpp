// A PM program with an edit control, for the edit control's end-to-end tests. Its standard window,
// titled "MleHost" (or its first argument), stands at 40, 40 and is 500 x 330 pixels; the control (id 100, MLS_BORDER,
// MLS_VSCROLL, MLS_HSCROLL) covers the client but for a margin of 5 pixels, as in the sample viewer,
// and has the focus. It says "ready" once the window is shown. Commands on standard input, sent from a second thread as the
// sample viewer's reader sends its text:
//   fill LINES WIDTH [lines]   inserts LINES lines of WIDTH characters each, one character per
//                      MLM_INSERT, or with "lines" one line per MLM_INSERT
//   middle             scrolls both bars to the middle of their ranges, as a user dragging them
//   state              answers "state CURSOR ANCHOR FIRSTCHAR VPOS VMAX HPOS HMAX"
//   ping               answers "pong" after every message that came before it
//   block LINES WIDTH  inserts LINES lines of WIDTH "x" in one MLM_INSERT: answers "block COUNT"
//   limit N            MLM_SETTEXTLIMIT: answers "limit RESULT"
//   length             answers "length N", MLM_QUERYTEXTLENGTH
//   copy, cut, paste   MLM_COPY, MLM_CUT, MLM_PASTE: answer "copy N", "cut N", "paste N"
//   stall PATH         the window's thread says "stalled", then handles nothing until PATH exists
#include <pm/win.h>

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

HWND g_frame;
HWND g_host; // the client
HWND g_mle;
constexpr USHORT WM_PING = WM_USER, WM_MIDDLE = WM_USER + 1, WM_STATE = WM_USER + 2, WM_STALL = WM_USER + 3;
std::string g_stall_path; // set before WM_STALL is posted

void Say(const std::string& line)
{
    const std::string out = line + "\n";
    (void)!::write(1, out.data(), out.size());
}

long Query(HWND hwnd, USHORT msg, MPARAM mp1 = nullptr)
{
    return static_cast<long>(LONGFROMMR(WinSendMsg(hwnd, msg, mp1, nullptr)));
}

MRESULT EXPENTRY HostProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_PING:
        Say("pong");
        return nullptr;
    case WM_STALL:
        Say("stalled");
        while (::access(g_stall_path.c_str(), F_OK) != 0)
            ::usleep(1000);
        return nullptr;
    case WM_MIDDLE:
        // The control brings its bars up to date when it paints or is asked; a drag starts from
        // what the user sees, so the view is asked for first.
        Query(g_mle, MLM_QUERYFIRSTCHAR);
        for (USHORT id : {USHORT{FID_VERTSCROLL}, USHORT{FID_HORZSCROLL}}) {
            const HWND bar = WinWindowFromID(g_mle, id);
            const SHORT last = static_cast<SHORT>(SHORT2FROMMR(WinSendMsg(bar, SBM_QUERYRANGE, nullptr, nullptr)));
            WinSendMsg(g_mle, id == FID_VERTSCROLL ? WM_VSCROLL : WM_HSCROLL, MPFROMSHORT(id),
                       MPFROM2SHORT(last / 2, SB_SLIDERPOSITION));
            WinSendMsg(g_mle, id == FID_VERTSCROLL ? WM_VSCROLL : WM_HSCROLL, MPFROMSHORT(id),
                       MPFROM2SHORT(last / 2, SB_ENDSCROLL));
        }
        Say("middle");
        return nullptr;
    case WM_STATE: {
        const HWND v = WinWindowFromID(g_mle, FID_VERTSCROLL), h = WinWindowFromID(g_mle, FID_HORZSCROLL);
        std::ostringstream out;
        out << "state " << Query(g_mle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_CURSORSEL)) << ' '
            << Query(g_mle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_ANCHORSEL)) << ' ' << Query(g_mle, MLM_QUERYFIRSTCHAR)
            << ' ' << static_cast<SHORT>(Query(v, SBM_QUERYPOS)) << ' '
            << static_cast<SHORT>(SHORT2FROMMR(WinSendMsg(v, SBM_QUERYRANGE, nullptr, nullptr))) << ' '
            << static_cast<SHORT>(Query(h, SBM_QUERYPOS)) << ' '
            << static_cast<SHORT>(SHORT2FROMMR(WinSendMsg(h, SBM_QUERYRANGE, nullptr, nullptr)));
        Say(out.str());
        return nullptr;
    }
    case WM_CREATE:
        g_mle = WinCreateWindow(hwnd, WC_MLE, nullptr, WS_VISIBLE | MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL, 0, 0, 0, 0,
                                hwnd, HWND_TOP, 100, nullptr, nullptr);
        WinSetFocus(HWND_DESKTOP, g_mle);
        return nullptr;
    case WM_SIZE:
        WinSetWindowPos(g_mle, NULLHANDLE, 5, 5, static_cast<SHORT>(SHORT1FROMMP(mp2) - 10),
                        static_cast<SHORT>(SHORT2FROMMP(mp2) - 10), SWP_SIZE | SWP_MOVE);
        return nullptr;
    case WM_PAINT: {
        HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
        cairo_t* cr = PmPaintContext(hps);
        cairo_set_source_rgb(cr, 0.83, 0.82, 0.80);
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
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "fill") {
            int lines = 0, width = 0;
            std::string whole;
            in >> lines >> width >> whole;
            for (int l = 0; l < lines; ++l) {
                // "Line N: " and then words of letters.
                const std::string head = "Line " + std::to_string(l + 1) + ": ";
                std::string text;
                for (int i = 0; i < width; ++i) {
                    const auto at = static_cast<std::size_t>(i);
                    text += at < head.size() ? head[at] : static_cast<char>(i % 11 == 10 ? ' ' : 'a' + (l + i) % 26);
                }
                if (l + 1 < lines)
                    text += '\r';
                if (whole == "lines") {
                    WinSendMsg(g_mle, MLM_INSERT, text.data(), nullptr);
                    continue;
                }
                char buffer[2] = {0, 0};
                for (char c : text) {
                    buffer[0] = c;
                    WinSendMsg(g_mle, MLM_INSERT, buffer, nullptr);
                }
            }
            Say("filled");
        } else if (verb == "middle") {
            WinPostMsg(g_host, WM_MIDDLE, nullptr, nullptr);
        } else if (verb == "state") {
            WinPostMsg(g_host, WM_STATE, nullptr, nullptr);
        } else if (verb == "ping") {
            WinPostMsg(g_host, WM_PING, nullptr, nullptr);
        } else if (verb == "stall") {
            in >> g_stall_path;
            WinPostMsg(g_host, WM_STALL, nullptr, nullptr);
        } else if (verb == "block") {
            long lines = 0, width = 0;
            in >> lines >> width;
            std::string text(static_cast<std::size_t>(std::max(lines * (width + 1) - 1, 0L)), 'x');
            for (long l = 1; l < lines; ++l)
                text[static_cast<std::size_t>(l * (width + 1) - 1)] = '\r';
            Say("block " + std::to_string(Query(g_mle, MLM_INSERT, text.data())));
        } else if (verb == "limit") {
            long limit = 0;
            in >> limit;
            Say("limit " + std::to_string(Query(g_mle, MLM_SETTEXTLIMIT, MPFROMLONG(limit))));
        } else if (verb == "length") {
            Say("length " + std::to_string(Query(g_mle, MLM_QUERYTEXTLENGTH)));
        } else if (verb == "copy" || verb == "cut" || verb == "paste") {
            const USHORT msg = verb == "copy" ? MLM_COPY : verb == "cut" ? MLM_CUT : MLM_PASTE;
            Say(verb + " " + std::to_string(Query(g_mle, msg)));
        }
    }
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    WinPostMsg(g_host, WM_QUIT, nullptr, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    const char* title = argc > 1 ? argv[1] : "MleHost";
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    if (!WinRegisterClass(hab, const_cast<PSZ>("MleClient"), HostProc, 0, 0))
        return 1;
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX;
    g_frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, const_cast<PSZ>("MleClient"), const_cast<PSZ>(title), 0,
                                 0, 0, &g_host);
    if (!g_frame || !g_host || !g_mle)
        return 1;
    WinSetWindowPos(g_frame, NULLHANDLE, 40, 40, 500, 330, SWP_SIZE | SWP_MOVE);
    WinShowWindow(g_frame, TRUE);
    Say("ready");
    std::thread reader(ReadCommands);
    QMSG q;
    while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0))
        WinDispatchMsg(hab, &q);
    reader.join();
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
