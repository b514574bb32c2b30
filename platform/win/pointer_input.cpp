#include "pointer_input.h"

#include "desktop_channel.h"
#include "immortal.h"
#include "system_values.h"
#include "window_registry.h"

#include <cstdlib>
#include <mutex>

namespace pm::win {
namespace {

struct PointerState {
    std::mutex mutex;
    HWND capture = 0;
    // The last press, for the next one to be a double click: in the coordinates of the window the
    // desktop sent it for (space).
    struct Press {
        USHORT button = 0;
        HWND hwnd = 0, space = 0;
        ULONG time = 0;
        LONG x = 0, y = 0;
    } last;
};

PointerState& State()
{
    // Never destroyed: the desktop reader may route a last event while static destructors run.
    static Immortal<PointerState> state;
    return state.get();
}

// 1 to 3 for a button's press, else 0.
USHORT PressedButton(USHORT msg)
{
    switch (msg) {
    case WM_BUTTON1DOWN:
        return 1;
    case WM_BUTTON2DOWN:
        return 2;
    case WM_BUTTON3DOWN:
        return 3;
    default:
        return 0;
    }
}

USHORT DoubleClickOf(USHORT button)
{
    return button == 1 ? WM_BUTTON1DBLCLK : button == 2 ? WM_BUTTON2DBLCLK : WM_BUTTON3DBLCLK;
}

// The deepest visible window under a point of hwnd; the point becomes relative to it.
HWND ChildAt(const WindowTree& tree, HWND hwnd, LONG& x, LONG& y)
{
    auto w = tree.Find(hwnd);
    if (!w)
        return 0;
    for (bool descended = true; descended;) {
        descended = false;
        for (HWND child : w->children) {
            auto c = tree.Find(child);
            if (c && (c->style & WS_VISIBLE) && x >= c->x && x < c->x + c->cx && y >= c->y && y < c->y + c->cy) {
                x -= c->x;
                y -= c->y;
                w = c;
                descended = true;
                break;
            }
        }
    }
    return w->hwnd;
}

// Where window hwnd lies inside its ancestor `within`; false when it is not inside it.
bool OffsetIn(const WindowTree& tree, HWND hwnd, HWND within, LONG& ox, LONG& oy)
{
    ox = oy = 0;
    for (auto w = tree.Find(hwnd); w; w = tree.Find(w->parent)) {
        if (w->hwnd == within)
            return true;
        ox += w->x;
        oy += w->y;
    }
    return false;
}

// A window takes pointer input only when it and every ancestor are enabled.
bool TakesInput(const WindowTree& tree, HWND hwnd)
{
    for (auto w = tree.Find(hwnd); w; w = tree.Find(w->parent))
        if (w->style & WS_DISABLED)
            return false;
    return true;
}

} // namespace

bool RoutePointer(HWND hwnd, USHORT msg, LONG x, LONG y, ULONG time, QMSG& q)
{
    auto& s = State();
    HWND capture;
    {
        std::lock_guard lock(s.mutex);
        capture = s.capture;
    }
    LONG tx = x, ty = y;
    const HWND target = Registry().Read([&](const WindowTree& tree) -> HWND {
        LONG ox, oy;
        HWND to = 0;
        if (capture && OffsetIn(tree, capture, hwnd, ox, oy)) {
            to = capture;
            tx = x - ox;
            ty = y - oy;
        } else {
            to = ChildAt(tree, hwnd, tx, ty);
        }
        return to && TakesInput(tree, to) ? to : NULLHANDLE;
    });
    if (!target)
        return false;
    if (const USHORT button = PressedButton(msg)) {
        std::lock_guard lock(s.mutex);
        const auto& l = s.last;
        const bool twice = l.button == button && l.hwnd == target && l.space == hwnd &&
                           time - l.time <= static_cast<ULONG>(kDoubleClickMs) && std::labs(x - l.x) <= kDoubleClickCx &&
                           std::labs(y - l.y) <= kDoubleClickCy;
        if (twice) {
            msg = DoubleClickOf(button);
            s.last = {}; // a third press starts over
        } else {
            s.last = {button, target, hwnd, time, x, y};
        }
    }
    q.hwnd = target;
    q.msg = msg;
    q.mp1 = MPFROM2SHORT(tx, ty);
    q.mp2 = nullptr;
    q.time = time;
    q.ptl = POINTL{x, y};
    return true;
}

void ForgetCapture(HWND hwnd)
{
    auto& s = State();
    bool released = false;
    {
        std::lock_guard lock(s.mutex);
        if (s.last.hwnd == hwnd)
            s.last = {};
        if (s.capture == hwnd) {
            s.capture = 0;
            released = true;
        }
    }
    if (released)
        SendToDesktop(protocol::SetCapture{0, 0});
}

void CaptureLostByDesktop(HWND hwnd)
{
    auto& s = State();
    std::lock_guard lock(s.mutex);
    if (s.capture == hwnd)
        s.capture = 0;
}

void TrackFrameByDesktop(HWND frame, unsigned edges, LONG min_cx, LONG min_cy, POINTL press)
{
    SendToDesktop(protocol::TrackFrame{frame, static_cast<std::uint8_t>(edges), min_cx, min_cy, press.x, press.y});
}

} // namespace pm::win

using namespace pm::win;

extern "C" BOOL APIENTRY WinSetCapture(HWND, HWND hwnd)
{
    auto& s = State();
    if (hwnd == NULLHANDLE || hwnd == HWND_DESKTOP) {
        {
            std::lock_guard lock(s.mutex);
            if (!s.capture)
                return TRUE;
            s.capture = 0;
        }
        SendToDesktop(pm::protocol::SetCapture{0, 0});
        return TRUE;
    }
    const HWND top = Registry().Read([&](const WindowTree& tree) -> HWND {
        auto t = tree.TopOf(hwnd);
        return t ? t->hwnd : NULLHANDLE;
    });
    if (!top)
        return FALSE; // no window of this process, or one the pointer can never reach
    {
        std::lock_guard lock(s.mutex);
        s.capture = hwnd;
    }
    SendToDesktop(pm::protocol::SetCapture{hwnd, top});
    return TRUE;
}

extern "C" HWND APIENTRY WinQueryCapture(HWND, BOOL)
{
    auto& s = State();
    std::lock_guard lock(s.mutex);
    return s.capture;
}
