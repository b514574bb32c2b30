// WC_SCROLLBAR: the window procedure of scroll bars (see scrollbar.h).
#include "scrollbar.h"

#include "draw.h"
#include "predefined_classes.h"
#include "window_registry.h"

#include <algorithm>
#include <memory>

namespace pm::controls {
namespace {

using pm::draw::Canvas;

constexpr LONG kMinThumb = 8;

// kNone serves both as the hit on a disabled bar's trough and, in Bar::pressed, as "no gesture
// under way".
enum class Part { kNone, kLineBack, kLineForward, kPageBack, kPageForward, kThumb };

// One Bar per window, made at WM_CREATE and freed at WM_DESTROY. first <= last holds throughout,
// because SBM_SETSCROLLBAR orders the pair. pos changes only through SBM_SETSCROLLBAR and
// SBM_SETPOS; a click or drag merely notifies the owner.
struct Bar {
    HWND hwnd = 0;
    bool vertical = false;
    SHORT first = 0, last = 0, pos = 0;
    SHORT visible = 0, total = 0; // thumb size; 0 total: the smallest thumb
    // The gesture under way.
    Part pressed = Part::kNone;
    // False from the press until its first timer tick, which switches the timer to the repeat
    // rate.
    bool repeating = false;
    LONG grab = 0;      // where in the thumb the pointer took it, along the bar
    SHORT track = 0;    // the position the dragged thumb shows
    LONG pointer = 0;   // the pointer along the bar, for page repeats
};

Bar* Get(HWND hwnd) { return static_cast<Bar*>(WinQueryWindowPtr(hwnd, QWL_USER)); }

struct Geometry {
    LONG length = 0;      // along the bar
    LONG arrow = 0;       // each arrow's length
    LONG trough_from = 0; // along the bar, from the start (the top of a vertical bar, left of a horizontal one)
    LONG trough_to = 0;
    LONG thumb_from = 0, thumb_to = 0; // empty when the bar is disabled
};

bool Enabled(const Bar& b) { return b.last > b.first; }

// Lays out the bar for position `at`, which is pos or, during a drag, track. A vertical bar 16
// wide and 200 high has arrows of 16 and a trough from 16 to 184. With visible 10 of total 40 the
// thumb is 168 * 10 / 40 = 42, leaving 126 of room; at 15 in the range 0 to 30 the offset is 63,
// so the thumb spans 79 to 121.
Geometry Measure(const Bar& b, const RECTL& r, SHORT at)
{
    Geometry g;
    const LONG across = b.vertical ? r.xRight : r.yTop;
    g.length = b.vertical ? r.yTop : r.xRight;
    // On a bar shorter than two full arrows, each arrow gets half the length and the trough
    // shrinks to nothing or one unit.
    g.arrow = std::min(across, g.length / 2);
    g.trough_from = g.arrow;
    g.trough_to = g.length - g.arrow;
    const LONG trough = g.trough_to - g.trough_from;
    // Returning here leaves the thumb empty and also keeps the division by last - first below from
    // dividing by zero.
    if (!Enabled(b) || trough <= 0)
        return g;
    LONG thumb = kMinThumb;
    if (b.total > 0 && b.visible > 0)
        thumb = static_cast<LONG>(static_cast<long long>(trough) * std::min(b.visible, b.total) / b.total);
    // The lower bound is itself capped by the trough, since std::clamp needs its low bound not to
    // exceed its high one.
    thumb = std::clamp<LONG>(thumb, std::min<LONG>(kMinThumb, trough), trough);
    const LONG room = trough - thumb;
    const LONG offset = static_cast<LONG>(static_cast<long long>(room) * (at - b.first) / (b.last - b.first));
    g.thumb_from = g.trough_from + offset;
    g.thumb_to = g.thumb_from + thumb;
    return g;
}

// A point of the window (platform coordinates) as a distance along the bar from its start.
LONG Along(const Bar& b, const RECTL& r, LONG x, LONG y) { return b.vertical ? r.yTop - y : x; }

Part HitTest(const Bar& b, const Geometry& g, LONG along)
{
    if (along < g.trough_from)
        return Part::kLineBack;
    if (along >= g.trough_to)
        return Part::kLineForward;
    // A disabled bar has its thumb at 0 to 0, so without this test its whole trough would count as
    // kPageForward.
    if (!Enabled(b))
        return Part::kNone;
    if (along < g.thumb_from)
        return Part::kPageBack;
    if (along >= g.thumb_to)
        return Part::kPageForward;
    return Part::kThumb;
}

// A span along the bar as a rectangle of the window.
RECTL Span(const Bar& b, const RECTL& r, LONG from, LONG to)
{
    return b.vertical ? RECTL{0, r.yTop - to, r.xRight, r.yTop - from} : RECTL{from, 0, to, r.yTop};
}

// Sends WM_VSCROLL or WM_HSCROLL to the owner, with the position in the low word and the command
// in the high word of mp2. Without an owner nothing is sent.
void Notify(const Bar& b, USHORT command, SHORT position)
{
    const HWND owner = WinQueryWindow(b.hwnd, QW_OWNER, FALSE);
    if (!owner)
        return;
    // Only the id is fetched inside Read; the message goes out after Read has returned, so the
    // owner's handler does not run within it.
    const USHORT id = pm::win::Registry().Read([&](const pm::win::WindowTree& tree) -> USHORT {
        auto w = tree.Find(b.hwnd);
        return w ? w->id : 0;
    });
    WinSendMsg(owner, b.vertical ? WM_VSCROLL : WM_HSCROLL, MPFROMSHORT(id),
               MPFROM2SHORT(static_cast<USHORT>(position), command));
}

USHORT CommandOf(Part p)
{
    switch (p) {
    case Part::kLineBack:
        return SB_LINEUP;
    case Part::kLineForward:
        return SB_LINEDOWN;
    case Part::kPageBack:
        return SB_PAGEUP;
    case Part::kPageForward:
        return SB_PAGEDOWN;
    // The thumb has no command here: Move and Release send its slider commands themselves. Act
    // takes 0 as nothing to send.
    default:
        return 0;
    }
}

// A held page click repeats only while the thumb has not yet reached the pointer.
bool StillApplies(const Bar& b, const RECTL& r)
{
    // Arrows repeat for as long as the button is held, wherever the pointer goes.
    if (b.pressed != Part::kPageBack && b.pressed != Part::kPageForward)
        return true;
    // Measured from pos, so the repeat ends once the owner has moved the thumb onto or past the
    // pointer. With the thumb at 79 to 121 and the pointer at 150, kPageForward holds until
    // thumb_to exceeds 150.
    const Geometry g = Measure(b, r, b.pos);
    return HitTest(b, g, b.pointer) == b.pressed;
}

void Paint(Bar& b)
{
    HPS hps = WinBeginPaint(b.hwnd, NULLHANDLE, nullptr);
    const Canvas c = Canvas::ForPaint(hps, b.hwnd);
    RECTL r{};
    WinQueryWindowRect(b.hwnd, &r);
    if (c.cairo()) {
        const SHORT shown = b.pressed == Part::kThumb ? b.track : b.pos;
        const Geometry g = Measure(b, r, shown);
        const bool on = Enabled(b);
        pm::draw::DrawArrowButton(c, Span(b, r, 0, g.arrow), b.vertical, true, on, b.pressed == Part::kLineBack);
        pm::draw::DrawArrowButton(c, Span(b, r, g.length - g.arrow, g.length), b.vertical, false, on,
                                  b.pressed == Part::kLineForward);
        const RECTL trough = Span(b, r, g.trough_from, g.trough_to);
        pm::draw::FillRect(c, trough, pm::draw::Colour{0.91, 0.90, 0.89});
        if (b.pressed == Part::kPageBack && on)
            pm::draw::FillRect(c, Span(b, r, g.trough_from, g.thumb_from), pm::draw::kShadow);
        if (b.pressed == Part::kPageForward && on)
            pm::draw::FillRect(c, Span(b, r, g.thumb_to, g.trough_to), pm::draw::kShadow);
        if (g.thumb_to > g.thumb_from) {
            const RECTL thumb = Span(b, r, g.thumb_from, g.thumb_to);
            pm::draw::FillRect(c, thumb, pm::draw::kFace);
            pm::draw::DrawBevel(c, thumb, pm::draw::Bevel::kRaised);
        }
    }
    WinEndPaint(hps);
}

// Used for the first click and for each timer tick. It leaves pos alone, so the thumb moves only
// if the owner answers with SBM_SETPOS or SBM_SETSCROLLBAR.
void Act(Bar& b, const RECTL& r)
{
    if (!StillApplies(b, r))
        return;
    const USHORT command = CommandOf(b.pressed);
    if (command)
        Notify(b, command, b.pos);
}

MRESULT Press(Bar& b, LONG x, LONG y)
{
    RECTL r{};
    WinQueryWindowRect(b.hwnd, &r);
    const LONG along = Along(b, r, x, y);
    const Geometry g = Measure(b, r, b.pos);
    const Part part = HitTest(b, g, along);
    // HitTest reports the arrows even on a disabled bar, so the range is tested here as well.
    if (part == Part::kNone || !Enabled(b))
        return MRFROMSHORT(TRUE);
    // pressed and pointer must be set before Act, which reads both through StillApplies.
    b.pressed = part;
    b.pointer = along;
    WinSetCapture(HWND_DESKTOP, b.hwnd);
    WinInvalidateRect(b.hwnd, nullptr, FALSE);
    if (part == Part::kThumb) {
        // Keeping the distance into the thumb stops it from jumping to the pointer: taken at 90
        // with the thumb at 79, grab is 11.
        b.grab = along - g.thumb_from;
        b.track = b.pos;
        return MRFROMSHORT(TRUE);
    }
    Act(b, r);
    b.repeating = false;
    // The first repeat waits for SV_FIRSTSCROLLRATE; WM_TIMER then restarts the same timer id with
    // SV_SCROLLRATE.
    WinStartTimer(WinInitialize(0), b.hwnd, TID_SCROLL, static_cast<USHORT>(WinQuerySysValue(HWND_DESKTOP, SV_FIRSTSCROLLRATE)));
    return MRFROMSHORT(TRUE);
}

// The position that puts the thumb's grabbed point at `along`.
SHORT PositionAt(const Bar& b, const RECTL& r, LONG along)
{
    // Only the sizes of trough and thumb are used, and these do not depend on the position, so
    // first serves as well as any.
    const Geometry g = Measure(b, r, b.first);
    const LONG room = (g.trough_to - g.trough_from) - (g.thumb_to - g.thumb_from);
    if (room <= 0)
        return b.first;
    const LONG offset = std::clamp<LONG>(along - b.grab - g.trough_from, 0, room);
    // Adding room / 2 rounds to the nearest position, the inverse of Measure. With grab 11,
    // trough_from 16, room 126 and range 0 to 30, the pointer at 93 gives offset 66 and (66 * 30 +
    // 63) / 126 = 16. The product is taken in long long so that a long bar with a wide range
    // cannot overflow.
    return static_cast<SHORT>(b.first + (static_cast<long long>(offset) * (b.last - b.first) + room / 2) / room);
}

MRESULT Move(Bar& b, LONG x, LONG y)
{
    if (b.pressed == Part::kNone)
        return WinDefWindowProc(b.hwnd, WM_MOUSEMOVE, MPFROM2SHORT(x, y), nullptr);
    RECTL r{};
    WinQueryWindowRect(b.hwnd, &r);
    b.pointer = Along(b, r, x, y);
    if (b.pressed == Part::kThumb) {
        const SHORT at = PositionAt(b, r, b.pointer);
        // Pointer moves that stay within one position cause neither a repaint nor a message.
        if (at != b.track) {
            b.track = at;
            WinInvalidateRect(b.hwnd, nullptr, FALSE);
            Notify(b, SB_SLIDERTRACK, at);
        }
    }
    return MRFROMSHORT(TRUE);
}

MRESULT Release(Bar& b)
{
    if (b.pressed == Part::kNone)
        return MRFROMSHORT(TRUE);
    const Part was = b.pressed;
    // Cleared before anything is sent, so a paint or a leftover timer tick from here on finds no
    // gesture; `was` keeps the part for the test below.
    b.pressed = Part::kNone;
    WinStopTimer(WinInitialize(0), b.hwnd, TID_SCROLL);
    // The capture is given up only if this bar still holds it, so that another window's capture is
    // left alone.
    if (WinQueryCapture(HWND_DESKTOP, FALSE) == b.hwnd)
        WinSetCapture(HWND_DESKTOP, NULLHANDLE);
    WinInvalidateRect(b.hwnd, nullptr, FALSE);
    // SB_SLIDERPOSITION goes first: an owner that answers it with SBM_SETPOS has updated pos by
    // the time SB_ENDSCROLL reports it. If the owner sets nothing, the thumb returns to the old
    // pos.
    if (was == Part::kThumb)
        Notify(b, SB_SLIDERPOSITION, b.track);
    Notify(b, SB_ENDSCROLL, b.pos);
    return MRFROMSHORT(TRUE);
}

// Clamps to the range and repaints on a change only. The owner is not notified, so it can call
// this from its scroll handler without setting off another message.
void SetPos(Bar& b, SHORT pos)
{
    pos = std::clamp(pos, b.first, b.last);
    if (pos != b.pos) {
        b.pos = pos;
        WinInvalidateRect(b.hwnd, nullptr, FALSE);
    }
}

MRESULT EXPENTRY ScrollBarWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CREATE) {
        auto b = std::make_unique<Bar>();
        b->hwnd = hwnd;
        const auto* cs = static_cast<const CREATESTRUCT*>(mp2);
        b->vertical = cs && (cs->flStyle & SBS_VERT);
        WinSetWindowPtr(hwnd, QWL_USER, b.release());
        return nullptr;
    }
    // Null before WM_CREATE has stored the Bar and after WM_DESTROY has cleared it; such messages
    // get default processing.
    Bar* b = Get(hwnd);
    if (!b)
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    switch (msg) {
    case WM_DESTROY: {
        // Takes back the ownership released at WM_CREATE; the Bar is freed on return, after the
        // window's pointer to it has been cleared.
        std::unique_ptr<Bar> owned(b);
        WinSetWindowPtr(hwnd, QWL_USER, nullptr);
        return nullptr;
    }
    case WM_PAINT:
        Paint(*b);
        return nullptr;
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK:
        // The casts to SHORT restore the sign: with the mouse captured, a point left of or below
        // the window is negative, and 0xFFFB must read as -5.
        return Press(*b, static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1)));
    case WM_MOUSEMOVE:
        return Move(*b, static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1)));
    case WM_BUTTON1UP:
        return Release(*b);
    case WM_TIMER:
        // Also drops a tick that arrives after the button was released.
        if (SHORT1FROMMP(mp1) != TID_SCROLL || b->pressed == Part::kNone || b->pressed == Part::kThumb)
            return nullptr;
        if (!b->repeating) {
            b->repeating = true;
            WinStartTimer(WinInitialize(0), hwnd, TID_SCROLL, static_cast<USHORT>(WinQuerySysValue(HWND_DESKTOP, SV_SCROLLRATE)));
        }
        {
            RECTL r{};
            WinQueryWindowRect(hwnd, &r);
            Act(*b, r);
        }
        return nullptr;
    case SBM_SETSCROLLBAR: {
        const SHORT first = static_cast<SHORT>(SHORT1FROMMP(mp2));
        const SHORT last = static_cast<SHORT>(SHORT2FROMMP(mp2));
        // A reversed range is put in order, and the position is then clamped into it: first 30,
        // last 0 and position 45 give 0 to 30 at 30.
        const SHORT lo = std::min(first, last), hi = std::max(first, last);
        const SHORT pos = std::clamp(static_cast<SHORT>(SHORT1FROMMP(mp1)), lo, hi);
        // An owner that sets the same values at every change costs no paint.
        if (lo != b->first || hi != b->last || pos != b->pos) {
            b->first = lo;
            b->last = hi;
            b->pos = pos;
            WinInvalidateRect(hwnd, nullptr, FALSE);
        }
        return MRFROMSHORT(TRUE);
    }
    case SBM_SETPOS:
        SetPos(*b, static_cast<SHORT>(SHORT1FROMMP(mp1)));
        return MRFROMSHORT(TRUE);
    case SBM_QUERYPOS:
        // During a drag this is still the position from before it; the dragged one travels in
        // SB_SLIDERTRACK.
        return MRFROMSHORT(b->pos);
    case SBM_QUERYRANGE:
        return MRFROM2SHORT(b->first, b->last);
    case SBM_SETTHUMBSIZE: {
        const SHORT visible = static_cast<SHORT>(SHORT1FROMMP(mp1));
        const SHORT total = static_cast<SHORT>(SHORT2FROMMP(mp1));
        if (visible != b->visible || total != b->total) {
            // Negative sizes are stored as 0, for which Measure uses the smallest thumb.
            b->visible = std::max<SHORT>(visible, 0);
            b->total = std::max<SHORT>(total, 0);
            WinInvalidateRect(hwnd, nullptr, FALSE);
        }
        return MRFROMSHORT(TRUE);
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

} // namespace

const pm::win::ClassRecord kScrollBarRecord{WC_SCROLLBAR, ScrollBarWndProc, sizeof(void*)};

} // namespace pm::controls
