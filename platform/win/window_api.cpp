// Window classes and windows: creation, destruction, place, text and window words.
#include "desktop_channel.h"
#include "focus.h"
#include "owners.h"
#include "painting.h"
#include "pointer_input.h"
#include "send_and_wait.h"
#include "window_registry.h"

#include <pm/win.h>

#include <algorithm>
#include <cstring>
#include <utility>

using namespace pm::win;
namespace protocol = pm::protocol;

namespace {

// A snapshot of place and visibility for the desktop. Callers fill it in while they hold the tree
// and send it once the edit is over, so it carries values rather than a reference to the window.
protocol::TopUpdate UpdateOf(const Window& w, bool raise)
{
    return protocol::TopUpdate{w.hwnd, w.x, w.y, w.cx, w.cy, static_cast<std::uint8_t>((w.style & WS_VISIBLE) != 0),
                               static_cast<std::uint8_t>(raise)};
}

// Runs work on the thread that owns hwnd and waits for it: windows change on their own thread.
template <class F> auto OnOwnerThread(HWND hwnd, F work) -> decltype(work())
{
    // An unknown handle has no queue, so the work runs right here and its own lookup of the window
    // reports the failure.
    auto queue = Registry().QueueOf(hwnd);
    if (!queue || queue->thread() == std::this_thread::get_id())
        return work();
    // The result starts zeroed, so a BOOL task that never ran reads as FALSE. The task refers to
    // work and result in this stack frame, so this function must stay in SendAndWait for as long
    // as the task can run.
    decltype(work()) result{};
    auto message = std::make_shared<SentMessage>();
    message->SetTask([&] { result = work(); });
    SendAndWait(queue, std::move(message));
    return result;
}

// Invalidates the area of w in its parent (all of w for a top-level window).
void InvalidateAround(WindowTree& tree, Window& w)
{
    // A window's x and y count from its parent's origin, so the area needs no conversion: place
    // 10, 20 with size 100 by 50 gives 10, 20, 110, 70. Desktop and object handles are not in the
    // tree and take the other branch.
    if (auto parent = tree.Find(w.parent)) {
        RECTL area{w.x, w.y, w.x + w.cx, w.y + w.cy};
        Invalidate(tree, *parent, &area);
    } else {
        Invalidate(tree, w, nullptr);
    }
}

BOOL DestroyOnOwner(HWND hwnd)
{
    auto& r = Registry();
    // The flag is tested and set within one edit, so a second destroy of the same window, for
    // example from its own WM_DESTROY handler, gets FALSE and the message goes out once.
    const bool mine = r.Edit([&](WindowTree& tree) {
        auto w = tree.Find(hwnd);
        if (!w || w->destroying)
            return false;
        w->destroying = true;
        return true;
    });
    if (!mine)
        return FALSE;
    // The window hears first, while its controls are still there to be read; then its children go.
    CallWindowProc(hwnd, WM_DESTROY, nullptr, nullptr);
    // This must be a copy: each child takes itself out of the parent's list as it goes, which
    // would upset a loop over the list itself. It is taken after WM_DESTROY, so it reflects
    // whatever the handler did to the children.
    const auto children = r.Read([&](const WindowTree& tree) {
        auto w = tree.Find(hwnd);
        return w ? w->children : std::vector<HWND>{};
    });
    for (HWND child : children)
        WinDestroyWindow(child);
    bool top = false, lost_focus = false;
    HWND remembered_in = 0; // the top-level window whose focus this child may be on the desktop
    const bool found = r.Edit([&](WindowTree& tree) {
        auto w = tree.Find(hwnd);
        if (!w)
            return false;
        top = w->IsTop();
        // The walk to the top starts at hwnd and follows the parents, so it has to happen before
        // the window leaves the tree.
        if (!top && w->had_focus)
            if (auto t = tree.TopOf(hwnd))
                remembered_in = t->hwnd;
        const bool had_parent = tree.Find(w->parent) != nullptr;
        // Out of its parent's children first, so that the parent's repaint skips it.
        tree.Remove(hwnd);
        // The shared pointer keeps the window usable after its removal. Without a parent in the
        // tree, InvalidateAround would mark the removed window itself, hence the test made
        // beforehand.
        if (had_parent && (w->style & WS_VISIBLE))
            InvalidateAround(tree, *w);
        lost_focus = ForgetFocus(tree, hwnd);
        // Handles are reused once the counter has gone round, so no paint request or timer may
        // stay behind under this one.
        if (w->queue) {
            w->queue->RemovePaint(hwnd);
            w->queue->timers().StopAll(hwnd);
        }
        return true;
    });
    if (!found)
        return FALSE;
    ForgetCapture(hwnd);
    if (lost_focus)
        SendToDesktop(protocol::SetFocus{0, 0});
    if (remembered_in)
        SendToDesktop(protocol::ChildDestroy{hwnd, remembered_in});
    if (top)
        SendToDesktop(protocol::TopDestroy{hwnd});
    return TRUE;
}

BOOL ShowOnOwner(HWND hwnd, BOOL show, bool notify)
{
    enum { kGone, kSame, kChanged };
    std::optional<protocol::TopUpdate> update;
    const int outcome = Registry().Edit([&](WindowTree& tree) {
        auto w = tree.Find(hwnd);
        if (!w)
            return kGone;
        const bool was = (w->style & WS_VISIBLE) != 0;
        if (was == static_cast<bool>(show))
            return kSame;
        if (show)
            w->style |= WS_VISIBLE;
        else
            w->style &= ~WS_VISIBLE;
        tree.Moved();
        if (show)
            Invalidate(tree, *w, nullptr);
        else
            InvalidateAround(tree, *w);
        if (w->IsTop())
            update = UpdateOf(*w, show);
        return kChanged;
    });
    if (outcome != kChanged)
        return outcome == kSame;
    if (update)
        SendToDesktop(*update);
    if (update && show)
        ApplyDeferredFocus(hwnd);
    if (notify)
        WinSendMsg(hwnd, WM_SHOW, MPFROMSHORT(show), nullptr);
    return TRUE;
}

} // namespace

extern "C" BOOL APIENTRY WinRegisterClass(HAB hab, PSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle,
                                          USHORT cbWindowData)
{
    // An ordinal class name and a string both become a text key here, by the same rule that
    // WinCreateWindow uses to look the class up. A null name gives an empty key, which is refused.
    // Registering a key again replaces its entry, but existing windows keep the procedure they
    // copied when they were made.
    const std::string key = ClassKey(pszClassName);
    if (!hab || key.empty() || !pfnWndProc)
        return FALSE;
    Registry().RegisterClass(key, WindowClass{pfnWndProc, flStyle, cbWindowData});
    return TRUE;
}

namespace {

HWND CreateWindowOf(HWND hwndParent, PSZ pszClass, PSZ pszName, ULONG flStyle, SHORT x, SHORT y, SHORT cx, SHORT cy,
                    HWND hwndOwner, HWND hwndInsertBehind, USHORT id, PVOID pCtlData,
                    std::optional<std::size_t> ctl_data_size, PVOID pPresParams)
{
    auto queue = CurrentQueue();
    const std::string key = ClassKey(pszClass);
    auto& r = Registry();
    const auto cls = r.FindClass(key);
    if (!queue || !cls)
        return NULLHANDLE;
    const bool popup = cls->hooks.popup;
    // A frame's style tells what its creation flags made of it (FS_TASKLIST, FS_SHELLPOSITION ...),
    // so that the desktop knows from the start.
    if (cls->hooks.style_from_create_data)
        flStyle |= cls->hooks.style_from_create_data(pCtlData);
    std::optional<protocol::TopCreate> create;
    const HWND hwnd = r.Edit([&](WindowTree& tree) -> HWND {
        if (tree.slot == 0 || tree.windows().size() >= protocol::kMaxWindowsPerProgram)
            return NULLHANDLE;
        if (hwndParent != HWND_DESKTOP && hwndParent != HWND_OBJECT && !tree.Find(hwndParent))
            return NULLHANDLE;
        auto w = std::make_shared<Window>();
        w->class_name = key;
        w->proc = cls->proc;
        w->class_style = cls->style;
        w->hooks = cls->hooks;
        w->parent = hwndParent;
        w->owner = hwndOwner;
        w->id = id;
        w->style = flStyle & ~WS_VISIBLE; // shown once WM_CREATE has agreed
        w->x = x;
        w->y = y;
        w->cx = cx;
        w->cy = cy;
        w->text = pszName ? pszName : "";
        w->queue = queue;
        w->words.resize(cls->window_words);
        w->awaits_shell_place = hwndParent == HWND_DESKTOP && cls->hooks.frame && (flStyle & FS_SHELLPOSITION);
        w->control_data_size = ctl_data_size;
        const HWND made = tree.Add(w, hwndInsertBehind);
        if (hwndParent == HWND_DESKTOP)
            create = protocol::TopCreate{made, flStyle, DesktopOwnerLocked(tree, hwndOwner, made),
                                         static_cast<std::uint8_t>(popup), x, y, cx, cy, key,
                                         protocol::TitleForDesktop(w->text)};
        return made;
    });
    if (!hwnd)
        return NULLHANDLE;
    if (create) {
        queue->MarkOwnsTopWindow();
        SendToDesktop(*create);
    }
    CREATESTRUCT cs{pPresParams, pCtlData, id, hwndInsertBehind, hwndOwner, cy, cx, y, x, flStyle, pszName, pszClass,
                    hwndParent};
    if (CallWindowProc(hwnd, WM_CREATE, pCtlData, &cs) != nullptr) {
        WinDestroyWindow(hwnd);
        return NULLHANDLE;
    }
    if (flStyle & WS_VISIBLE)
        ShowOnOwner(hwnd, TRUE, false);
    return hwnd;
}

} // namespace

extern "C" HWND APIENTRY WinCreateWindow(HWND hwndParent, PSZ pszClass, PSZ pszName, ULONG flStyle, SHORT x, SHORT y,
                                         SHORT cx, SHORT cy, HWND hwndOwner, HWND hwndInsertBehind, USHORT id,
                                         PVOID pCtlData, PVOID pPresParams)
{
    return CreateWindowOf(hwndParent, pszClass, pszName, flStyle, x, y, cx, cy, hwndOwner, hwndInsertBehind, id,
                          pCtlData, std::nullopt, pPresParams);
}

namespace pm::win {

HWND CreateWindowWithData(HWND parent, PCSZ cls, PCSZ name, ULONG style, SHORT x, SHORT y, SHORT cx, SHORT cy,
                          HWND owner, HWND behind, USHORT id, std::span<const std::uint8_t> data, PVOID pres_params)
{
    return CreateWindowOf(parent, const_cast<PSZ>(cls), const_cast<PSZ>(name), style, x, y, cx, cy, owner, behind, id,
                          data.empty() ? nullptr : const_cast<std::uint8_t*>(data.data()), data.size(), pres_params);
}

std::optional<std::size_t> ControlDataSize(HWND hwnd)
{
    return Registry().Read([&](const WindowTree& tree) -> std::optional<std::size_t> {
        auto w = tree.Find(hwnd);
        return w ? w->control_data_size : std::nullopt;
    });
}

} // namespace pm::win

extern "C" BOOL APIENTRY WinDestroyWindow(HWND hwnd)
{
    return OnOwnerThread(hwnd, [hwnd] { return DestroyOnOwner(hwnd); });
}

extern "C" BOOL APIENTRY WinShowWindow(HWND hwnd, BOOL fShow)
{
    return OnOwnerThread(hwnd, [=] { return ShowOnOwner(hwnd, fShow, true); });
}

extern "C" BOOL APIENTRY WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, SHORT x, SHORT y, SHORT cx, SHORT cy,
                                         USHORT fs)
{
    return OnOwnerThread(hwnd, [=]() -> BOOL {
        std::optional<protocol::TopUpdate> update;
        bool activate = false, resized = false;
        LONG old_cx = 0, old_cy = 0;
        const bool found = Registry().Edit([&](WindowTree& tree) {
            auto w = tree.Find(hwnd);
            if (!w)
                return false;
            const bool visible_before = (w->style & WS_VISIBLE) != 0;
            if (visible_before)
                InvalidateAround(tree, *w);
            old_cx = w->cx;
            old_cy = w->cy;
            if (fs & (SWP_MOVE | SWP_SIZE))
                w->awaits_shell_place = false; // the program's own place wins over the desktop's
            if (fs & SWP_MOVE) {
                w->x = x;
                w->y = y;
            }
            if (fs & SWP_SIZE) {
                resized = w->cx != cx || w->cy != cy;
                w->cx = cx;
                w->cy = cy;
            }
            if (fs & SWP_SHOW)
                w->style |= WS_VISIBLE;
            if (fs & SWP_HIDE)
                w->style &= ~WS_VISIBLE;
            if (fs & (SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_HIDE))
                tree.Moved();
            bool raise = false;
            if (fs & SWP_ZORDER) {
                tree.Restack(*w, hwndInsertBehind);
                raise = hwndInsertBehind == HWND_TOP;
            }
            activate = w->IsTop() && (fs & SWP_ACTIVATE);
            if (w->style & WS_VISIBLE)
                Invalidate(tree, *w, nullptr);
            if (w->IsTop())
                update = UpdateOf(*w, raise);
            return true;
        });
        if (!found)
            return FALSE;
        if (update)
            SendToDesktop(*update);
        if (update && (fs & SWP_SHOW))
            ApplyDeferredFocus(hwnd);
        if (activate)
            SendToDesktop(protocol::SetActive{hwnd});
        if (resized)
            WinSendMsg(hwnd, WM_SIZE, MPFROM2SHORT(old_cx, old_cy), MPFROM2SHORT(cx, cy));
        if ((fs & (SWP_SHOW | SWP_HIDE)))
            WinSendMsg(hwnd, WM_SHOW, MPFROMSHORT((fs & SWP_SHOW) != 0), nullptr);
        return TRUE;
    });
}

extern "C" HWND APIENTRY WinQueryWindow(HWND hwnd, SHORT cmd, BOOL)
{
    return Registry().Read([&](const WindowTree& tree) -> HWND {
        auto w = tree.Find(hwnd);
        if (!w)
            return NULLHANDLE;
        switch (cmd) {
        case QW_PARENT:
            return w->parent;
        case QW_OWNER:
            return w->owner;
        case QW_TOP:
            // Children are kept from top to bottom, so the front of the list is the topmost. With
            // children A, B, C, the next of B is C, its previous is A, and C has no next.
            return w->children.empty() ? NULLHANDLE : w->children.front();
        case QW_BOTTOM:
            return w->children.empty() ? NULLHANDLE : w->children.back();
        case QW_NEXT:
        case QW_PREV: {
            auto parent = tree.Find(w->parent);
            if (!parent)
                return NULLHANDLE;
            const auto& list = parent->children;
            auto it = std::find(list.begin(), list.end(), hwnd);
            if (cmd == QW_NEXT)
                return it + 1 < list.end() ? *(it + 1) : NULLHANDLE;
            return it > list.begin() ? *(it - 1) : NULLHANDLE;
        }
        default:
            return NULLHANDLE;
        }
    });
}

extern "C" HWND APIENTRY WinWindowFromID(HWND hwndParent, USHORT id)
{
    return Registry().Read([&](const WindowTree& tree) -> HWND {
        // The desktop and object handles have no window record and so no child list; their windows
        // are found by going through the whole tree.
        if (hwndParent == HWND_DESKTOP || hwndParent == HWND_OBJECT) {
            for (auto& [hwnd, w] : tree.windows())
                if (w->parent == hwndParent && w->id == id)
                    return hwnd;
            return NULLHANDLE;
        }
        auto parent = tree.Find(hwndParent);
        if (!parent)
            return NULLHANDLE;
        // Only direct children are searched, topmost first, so that one wins when two share an id.
        for (HWND child : parent->children)
            if (auto c = tree.Find(child); c && c->id == id)
                return child;
        return NULLHANDLE;
    });
}

extern "C" BOOL APIENTRY WinSetWindowText(HWND hwnd, PSZ pszText)
{
    // A length past the 16-bit count is left to the terminating zero rather than wrapped.
    const std::size_t length = pszText ? std::strlen(pszText) : 0;
    WNDPARAMS wp{length <= 0xFFFF ? ULONG{WPM_TEXT | WPM_CCHTEXT} : ULONG{WPM_TEXT},
                 static_cast<USHORT>(length <= 0xFFFF ? length : 0), pszText};
    return WinSendMsg(hwnd, WM_SETWINDOWPARAMS, &wp, nullptr) != nullptr;
}

extern "C" SHORT APIENTRY WinQueryWindowText(HWND hwnd, SHORT cchBufferMax, PCH pchBuffer)
{
    // A negative size must stop here: as an unsigned 16-bit count, -1 would become 65535.
    if (!pchBuffer || cchBufferMax <= 0)
        return 0;
    pchBuffer[0] = '\0';
    // The count goes in as the size of the buffer and comes back as the length of the text. The
    // buffer was emptied first, so a failed query leaves an empty string.
    WNDPARAMS wp{WPM_TEXT | WPM_CCHTEXT, static_cast<USHORT>(cchBufferMax), pchBuffer};
    if (!WinSendMsg(hwnd, WM_QUERYWINDOWPARAMS, &wp, nullptr))
        return 0;
    return static_cast<SHORT>(wp.cchText);
}

extern "C" SHORT APIENTRY WinQueryWindowTextLength(HWND hwnd)
{
    WNDPARAMS wp{WPM_CCHTEXT, 0, nullptr};
    if (!WinSendMsg(hwnd, WM_QUERYWINDOWPARAMS, &wp, nullptr))
        return 0;
    return static_cast<SHORT>(wp.cchText);
}

extern "C" BOOL APIENTRY WinIsWindow(HAB, HWND hwnd) { return Registry().IsWindow(hwnd); }

extern "C" BOOL APIENTRY WinIsWindowVisible(HWND hwnd)
{
    return Registry().Read([&](const WindowTree& tree) { return tree.IsVisible(hwnd); });
}

extern "C" BOOL APIENTRY WinEnableWindow(HWND hwnd, BOOL fEnable)
{
    bool changed = false;
    const bool found = Registry().Edit([&](WindowTree& tree) {
        auto w = tree.Find(hwnd);
        if (!w)
            return false;
        // Enabling an enabled window succeeds without a repaint, a word to the desktop or
        // WM_ENABLE.
        const ULONG before = w->style;
        w->style = fEnable ? (w->style & ~WS_DISABLED) : (w->style | WS_DISABLED);
        changed = before != w->style;
        if (changed)
            Invalidate(tree, *w, nullptr);
        return true;
    });
    if (!found)
        return FALSE;
    if (changed) {
        TellDesktopState(hwnd);
        WinSendMsg(hwnd, WM_ENABLE, MPFROMSHORT(fEnable), nullptr);
    }
    return TRUE;
}

extern "C" BOOL APIENTRY WinIsWindowEnabled(HWND hwnd)
{
    return Registry().Read([&](const WindowTree& tree) {
        auto w = tree.Find(hwnd);
        // Looks at the window's own style only; a disabled parent does not count.
        return w && !(w->style & WS_DISABLED);
    });
}

extern "C" BOOL APIENTRY WinQueryWindowRect(HWND hwnd, PRECTL prclDest)
{
    if (!prclDest)
        return FALSE;
    // The desktop window is the screen, whose size follows the display's.
    if (hwnd == HWND_DESKTOP) {
        *prclDest = RECTL{0, 0, WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN)};
        return TRUE;
    }
    return Registry().Read([&](const WindowTree& tree) {
        auto w = tree.Find(hwnd);
        if (!w)
            return false;
        *prclDest = RECTL{0, 0, w->cx, w->cy};
        return true;
    });
}

namespace {

template <class T> bool WindowWord(HWND hwnd, SHORT index, T* get, const T* set)
{
    const auto access = [&](const WindowTree& tree) {
        auto w = tree.Find(hwnd);
        // The sign is tested before the cast, which would turn a negative index into a huge one.
        // With 8 bytes of window words, a 4-byte value fits at index 4 but not at 5.
        if (!w || index < 0 || static_cast<std::size_t>(index) + sizeof(T) > w->words.size())
            return false;
        // Copied bytewise because an index need not be aligned for the type.
        if (get)
            std::memcpy(get, w->words.data() + index, sizeof(T));
        if (set)
            std::memcpy(w->words.data() + index, set, sizeof(T));
        return true;
    };
    // A query only reads: it leaves the senders' remembered queues valid, as procedures query
    // their words on every message.
    return set ? Registry().Edit(access) : Registry().Read(access);
}

} // namespace

extern "C" ULONG APIENTRY WinQueryWindowULong(HWND hwnd, SHORT index)
{
    // Stays zero for an unknown window or a bad index, so callers cannot tell that from a stored
    // zero.
    ULONG v = 0;
    WindowWord<ULONG>(hwnd, index, &v, nullptr);
    return v;
}

extern "C" BOOL APIENTRY WinSetWindowULong(HWND hwnd, SHORT index, ULONG ul)
{
    return WindowWord<ULONG>(hwnd, index, nullptr, &ul);
}

extern "C" PVOID APIENTRY WinQueryWindowPtr(HWND hwnd, SHORT index)
{
    PVOID v = nullptr;
    WindowWord<PVOID>(hwnd, index, &v, nullptr);
    return v;
}

extern "C" BOOL APIENTRY WinSetWindowPtr(HWND hwnd, SHORT index, PVOID p)
{
    return WindowWord<PVOID>(hwnd, index, nullptr, &p);
}

extern "C" PFNWP APIENTRY WinSubclassWindow(HWND hwnd, PFNWP pfnwp)
{
    if (!pfnwp)
        return nullptr;
    return Registry().Edit([&](WindowTree& tree) -> PFNWP {
        auto w = tree.Find(hwnd);
        if (!w)
            return nullptr;
        // The caller gets the previous procedure to pass messages on to. CallWindowProc looks the
        // procedure up for each call, so the next message already reaches the new one.
        return std::exchange(w->proc, pfnwp);
    });
}
