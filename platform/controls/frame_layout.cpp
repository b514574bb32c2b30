/*
 * Works out frame geometry without touching a window: flags become a FrameParts, and that with a
 * size becomes rectangles, a smallest size or the sizing edges under a point. PartsOf supplies the
 * parts that LayOut, MinimumSize and EdgesAt read, and the bits from EdgesAt are what
 * PointerForEdges takes. No state is kept between calls, so once the parts are known the others
 * may run in whatever order.
 */
#include "frame_layout.h"

#include <algorithm>

namespace pm::controls {

FrameParts PartsOf(ULONG create_flags, ULONG frame_style)
{
    FrameParts p;
    p.sysmenu = create_flags & FCF_SYSMENU;
    p.titlebar = create_flags & FCF_TITLEBAR;
    p.minbutton = create_flags & FCF_MINBUTTON;
    p.maxbutton = create_flags & FCF_MAXBUTTON;
    p.menu = create_flags & FCF_MENU;
    p.vscroll = create_flags & FCF_VERTSCROLL;
    p.hscroll = create_flags & FCF_HORZSCROLL;
    // sizable is set in this branch alone: the dialog border is equally thick, so EdgesAt could
    // not tell the two apart by border.
    if ((create_flags & FCF_SIZEBORDER) || (frame_style & FS_SIZEBORDER)) {
        p.border = kSizeBorder;
        p.sizable = true;
    } else if ((create_flags & FCF_DLGBORDER) || (frame_style & FS_DLGBORDER)) {
        p.border = kDlgBorder;
    } else if ((create_flags & FCF_BORDER) || (frame_style & FS_BORDER)) {
        p.border = kThinBorder;
    }
    return p;
}

namespace {

RECTL Box(LONG x, LONG y, LONG cx, LONG cy)
{
    cx = std::max<LONG>(cx, 0);
    cy = std::max<LONG>(cy, 0);
    return RECTL{x, y, x + cx, y + cy};
}

} // namespace

FrameRects LayOut(const FrameParts& p, LONG cx, LONG cy)
{
    FrameRects r;
    const LONG b = p.border;
    // A frame narrower than its borders gets an empty inside, not a negative one: with cx 6 and b
    // 4, right is max(2, 4) = 4, the same as left.
    const LONG left = b, right = std::max(cx - b, left), bottom = b;
    LONG top = std::max(cy - b, bottom);
    const bool row = p.sysmenu || p.titlebar || p.minbutton || p.maxbutton;
    if (row) {
        const LONG h = std::min(kTitleBarHeight, top - bottom);
        const LONG y = top - h;
        LONG x0 = left, x1 = right;
        if (p.sysmenu) {
            // The ends of the row are served first and the title takes what is left. At cx 200
            // with a border of 4 and all of them present: system menu 4 to 24, buttons 156 to 196,
            // title 24 to 156.
            r.sysmenu = Box(x0, y, std::min(h, x1 - x0), h);
            x0 = r.sysmenu.xRight;
        }
        const LONG buttons = (p.minbutton ? 1 : 0) + (p.maxbutton ? 1 : 0);
        if (buttons) {
            const LONG w = std::min(buttons * h, x1 - x0);
            r.minmax = Box(x1 - w, y, w, h);
            x1 = r.minmax.xLeft;
        }
        if (p.titlebar)
            r.titlebar = Box(x0, y, x1 - x0, h);
        top = y;
    }
    if (p.menu) {
        const LONG h = std::min(p.menu_height, top - bottom);
        r.menu = Box(left, top - h, right - left, h);
        top -= h;
    }
    LONG client_right = right, client_bottom = bottom;
    if (p.vscroll)
        client_right = std::max(right - kScrollBarThickness, left);
    if (p.hscroll)
        client_bottom = std::min(bottom + kScrollBarThickness, top);
    if (p.vscroll)
        r.vscroll = Box(client_right, client_bottom, right - client_right, top - client_bottom);
    if (p.hscroll)
        r.hscroll = Box(left, bottom, client_right - left, client_bottom - bottom);
    r.client = Box(left, client_bottom, client_right - left, top - client_bottom);
    return r;
}

void MinimumSize(const FrameParts& p, LONG& cx, LONG& cy)
{
    const LONG buttons = (p.sysmenu ? 1 : 0) + (p.minbutton ? 1 : 0) + (p.maxbutton ? 1 : 0);
    const bool row = buttons || p.titlebar;
    // The title counts as two squares: with a border of 4, three buttons and a title, cx is 8 + 5
    // * 20 = 108.
    cx = 2 * p.border + (buttons + (p.titlebar ? 2 : 0)) * kTitleBarHeight;
    cy = 2 * p.border + (row ? kTitleBarHeight : 0) + (p.menu ? p.menu_height : 0) + 1;
    cx = std::max<LONG>(cx, 2 * p.border + 1);
    cx += p.vscroll ? kScrollBarThickness : 0;
    cy += p.hscroll ? kScrollBarThickness : 0;
}

unsigned EdgesAt(const FrameParts& p, LONG cx, LONG cy, LONG x, LONG y)
{
    if (!p.sizable || x < 0 || y < 0 || x >= cx || y >= cy)
        return 0;
    const LONG b = p.border;
    const bool on_border = x < b || x >= cx - b || y < b || y >= cy - b;
    if (!on_border)
        return 0;
    // On the border, each side within a corner's reach moves: the middle of an edge moves that
    // edge alone, its ends move the corner.
    unsigned edges = 0;
    // Left and bottom are tested first, so a side shorter than two corners yields one edge and not
    // both. In a 200 by 100 frame, (10, 1) gives left and bottom, (100, 1) bottom alone.
    if (x < kCornerReach)
        edges |= kEdgeLeft;
    else if (x >= cx - kCornerReach)
        edges |= kEdgeRight;
    if (y < kCornerReach)
        edges |= kEdgeBottom;
    else if (y >= cy - kCornerReach)
        edges |= kEdgeTop;
    return edges;
}

SHORT PointerForEdges(unsigned edges)
{
    const bool horizontal = edges & (kEdgeLeft | kEdgeRight), vertical = edges & (kEdgeBottom | kEdgeTop);
    if (horizontal && vertical) {
        // Top-left and bottom-right share one diagonal, as the screen shows it.
        const bool nwse = ((edges & kEdgeLeft) && (edges & kEdgeTop)) || ((edges & kEdgeRight) && (edges & kEdgeBottom));
        return nwse ? SPTR_SIZENWSE : SPTR_SIZENESW;
    }
    if (horizontal)
        return SPTR_SIZEWE;
    if (vertical)
        return SPTR_SIZENS;
    return SPTR_ARROW;
}

} // namespace pm::controls
