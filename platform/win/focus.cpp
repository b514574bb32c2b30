#include "focus.h"

#include "desktop_channel.h"

#include <pm/win.h>

#include <mutex>

namespace pm::win {
namespace {

// The last focus asked for a window of a hidden top-level window; a later focus replaces it.
struct DeferredFocus {
    std::mutex mutex;
    HWND top = 0, hwnd = 0;
};

DeferredFocus& Deferred()
{
    static DeferredFocus deferred;
    return deferred;
}

void Defer(HWND top, HWND hwnd)
{
    auto& d = Deferred();
    std::lock_guard lock(d.mutex);
    d.top = top;
    d.hwnd = hwnd;
}

} // namespace

bool ForgetFocus(WindowTree& tree, HWND hwnd)
{
    if (tree.focus != hwnd)
        return false;
    tree.focus = 0;
    return true;
}

HWND KeyTarget(HWND target, const MessageQueue& queue)
{
    return Registry().Read([&](const WindowTree& tree) {
        if (!tree.focus || tree.focus == target)
            return target;
        auto focus = tree.Find(tree.focus);
        auto top = tree.TopOf(target);
        // With target in one frame and the focus in another, or in a window of another thread's
        // queue, the key stays with target.
        if (!focus || focus->queue.get() != &queue || !top || tree.TopOf(tree.focus) != top)
            return target;
        return tree.focus;
    });
}

namespace {

// Inside an edit: the focus is now w, which its top-level window remembers.
void Focused(WindowTree& tree, Window& w)
{
    w.had_focus = true;
    tree.focus = w.hwnd;
    if (auto top = tree.TopOf(w.hwnd))
        top->focus_within = w.hwnd;
}

} // namespace

HWND FocusToReturnTo(HWND hwnd)
{
    return Registry().Read([&](const WindowTree& tree) -> HWND {
        auto top = tree.TopOf(hwnd);
        if (!top)
            return 0;
        if (tree.focus && tree.TopOf(tree.focus) == top)
            return tree.focus;
        auto last = tree.Find(top->focus_within);
        return last && tree.TopOf(last->hwnd) == top ? last->hwnd : tree.focus;
    });
}

void ApplyDeferredFocus(HWND top)
{
    HWND hwnd = 0;
    {
        auto& d = Deferred();
        std::lock_guard lock(d.mutex);
        if (d.top != top)
            return;
        hwnd = d.hwnd;
        d.top = d.hwnd = 0;
    }
    // Called with the slot's lock released: WinSetFocus takes the same mutex again in Defer, and
    // one thread cannot lock a std::mutex twice.
    WinSetFocus(HWND_DESKTOP, hwnd);
}

bool FocusMovedByDesktop(HWND hwnd, bool gained)
{
    return Registry().Edit([&](WindowTree& tree) {
        if (!gained) {
            if (tree.focus == hwnd)
                tree.focus = 0;
            return true;
        }
        // A window destroyed since the desktop chose it never takes the focus; the desktop, told of
        // its end, moves the focus on.
        auto w = tree.Find(hwnd);
        if (!w)
            return false;
        Focused(tree, *w);
        return true;
    });
}

} // namespace pm::win

using namespace pm::win;

extern "C" BOOL APIENTRY WinSetFocus(HWND, HWND hwndSetFocus)
{
    const bool clear = hwndSetFocus == NULLHANDLE || hwndSetFocus == HWND_DESKTOP;
    HWND old = 0, top = 0;
    enum { kRefused, kSame, kMoved, kDeferred };
    const int outcome = Registry().Edit([&](WindowTree& tree) {
        if (!clear && !tree.Find(hwndSetFocus))
            return kRefused;
        // A hidden frame is not activated by the focus: it takes the focus when it is shown.
        if (auto t = clear ? nullptr : tree.TopOf(hwndSetFocus); t && !(t->style & WS_VISIBLE)) {
            top = t->hwnd;
            return kDeferred;
        }
        old = tree.focus;
        if (old == hwndSetFocus)
            return kSame;
        tree.focus = clear ? NULLHANDLE : hwndSetFocus;
        if (!clear) {
            Focused(tree, *tree.Find(hwndSetFocus));
            if (auto t = tree.TopOf(hwndSetFocus))
                top = t->hwnd;
        }
        if (old && !tree.Find(old))
            old = 0;
        return kMoved;
    });
    if (outcome == kDeferred) {
        Defer(top, hwndSetFocus);
        return TRUE;
    }
    if (outcome == kRefused)
        return FALSE;
    Defer(0, 0);
    if (outcome == kSame)
        return TRUE;
    const HWND now = hwndSetFocus == HWND_DESKTOP ? NULLHANDLE : hwndSetFocus;
    if (old)
        WinSendMsg(old, WM_SETFOCUS, MPFROMHWND(now), MPFROMSHORT(FALSE));
    if (now)
        WinSendMsg(now, WM_SETFOCUS, MPFROMHWND(old), MPFROMSHORT(TRUE));
    if (top || !now)
        SendToDesktop(pm::protocol::SetFocus{now, top});
    return TRUE;
}

extern "C" HWND APIENTRY WinQueryFocus(HWND) { return Registry().focus(); }
