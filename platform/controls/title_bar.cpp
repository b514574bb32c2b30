// WC_TITLEBAR: the frame's title, in the active or inactive colours as its frame is, and the place
// to grab a frame to move it (a press) or to maximise and restore it (a double click).
#include "draw.h"
#include "frame.h"
#include "predefined_classes.h"

namespace pm::controls {
namespace {

inline constexpr SHORT kHiliteWord = 0; // TRUE while the frame is active
inline constexpr LONG kTextPadding = 4;

void Paint(HWND hwnd)
{
    using namespace pm::draw;
    const HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
    const Canvas c = Canvas::ForPaint(hps, hwnd);
    RECTL r{};
    WinQueryWindowRect(hwnd, &r);
    const bool active = WinQueryWindowULong(hwnd, kHiliteWord) != 0;
    FillRect(c, r, active ? kActiveTitle : kInactiveTitle);
    char text[512];
    const SHORT n = WinQueryWindowText(hwnd, sizeof text, text);
    const RECTL box{r.xLeft + kTextPadding, r.yBottom, r.xRight - kTextPadding, r.yTop};
    DrawText(c, box, std::string_view(text, n > 0 ? n : 0), kCentre | kVCentre | kEllipsis, kTitleText);
    WinEndPaint(hps);
}

MRESULT EXPENTRY TitleBarWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_PAINT:
        Paint(hwnd);
        return nullptr;
    case TBM_SETHILITE: {
        const ULONG hilite = SHORT1FROMMP(mp1) ? 1 : 0;
        if (WinQueryWindowULong(hwnd, kHiliteWord) != hilite) {
            WinSetWindowULong(hwnd, kHiliteWord, hilite);
            WinInvalidateRect(hwnd, nullptr, FALSE);
        }
        return MRFROMSHORT(TRUE);
    }
    case TBM_QUERYHILITE:
        return MRFROMSHORT(WinQueryWindowULong(hwnd, kHiliteWord) != 0);
    case WM_BUTTON1DOWN:
        TrackFrameByPointer(WinQueryWindow(hwnd, QW_PARENT, FALSE), 0, hwnd,
                            POINTL{static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1))});
        return MRFROMSHORT(TRUE);
    case WM_BUTTON1DBLCLK: {
        // Maximise a normal frame that can be, restore one that is not normal.
        const HWND frame = WinQueryWindow(hwnd, QW_PARENT, FALSE);
        WinPostMsg(frame, WM_SYSCOMMAND, MPFROMSHORT(FrameIsNormal(frame) ? SC_MAXIMIZE : SC_RESTORE),
                   MPFROM2SHORT(CMDSRC_OTHER, TRUE));
        return MRFROMSHORT(TRUE);
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

} // namespace

const pm::win::ClassRecord kTitleBarRecord{WC_TITLEBAR, TitleBarWndProc, 4};

} // namespace pm::controls
