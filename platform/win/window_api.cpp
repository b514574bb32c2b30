// Window classes and windows: creation, destruction, place, text, focus and default processing.
#include "desktop_link.h"
#include "painting.h"
#include "send_and_wait.h"
#include "window_registry.h"

#include <pm/win.h>

#include <algorithm>
#include <cstring>

using namespace pm::win;
namespace protocol = pm::protocol;

namespace {

bool IsTop(const Window& w) { return w.parent == HWND_DESKTOP; }

protocol::TopUpdate UpdateOf(const Window& w, bool raise)
{
    return protocol::TopUpdate{w.hwnd, w.x, w.y, w.cx, w.cy, static_cast<std::uint8_t>((w.style & WS_VISIBLE) != 0),
                               static_cast<std::uint8_t>(raise)};
}

// Runs work on the thread that owns hwnd and waits for it: windows change on their own thread.
template <class F> auto OnOwnerThread(HWND hwnd, F work) -> decltype(work())
{
    std::shared_ptr<MessageQueue> queue;
    {
        auto& r = Registry();
        std::lock_guard lock(r.mutex);
        if (auto w = r.Find(hwnd))
            queue = w->queue;
    }
    if (!queue || queue->thread() == std::this_thread::get_id())
        return work();
    decltype(work()) result{};
    auto message = std::make_shared<SentMessage>();
    message->task = [&] { result = work(); };
    SendAndWait(queue, std::move(message));
    return result;
}

// Invalidates the area of w in its parent (all of w for a top-level window).
void InvalidateAroundLocked(WindowRegistry& r, Window& w)
{
    if (auto parent = r.Find(w.parent)) {
        RECTL area{w.x, w.y, w.x + w.cx, w.y + w.cy};
        InvalidateLocked(r, *parent, &area);
    } else {
        InvalidateLocked(r, w, nullptr);
    }
}

BOOL DestroyOnOwner(HWND hwnd)
{
    std::vector<HWND> children;
    {
        auto& r = Registry();
        std::lock_guard lock(r.mutex);
        auto w = r.Find(hwnd);
        if (!w || w->destroying)
            return FALSE;
        w->destroying = true;
        children = w->children;
    }
    for (HWND child : children)
        WinDestroyWindow(child);
    CallWindowProc(hwnd, WM_DESTROY, nullptr, nullptr);
    bool top = false, lost_focus = false;
    {
        auto& r = Registry();
        std::lock_guard lock(r.mutex);
        auto w = r.Find(hwnd);
        if (!w)
            return FALSE;
        top = IsTop(*w);
        if (auto parent = r.Find(w->parent)) {
            std::erase(parent->children, hwnd);
            if (w->style & WS_VISIBLE)
                InvalidateAroundLocked(r, *w);
        }
        if (r.focus == hwnd) {
            r.focus = 0;
            lost_focus = true;
        }
        if (w->queue)
            w->queue->RemovePaint(hwnd);
        r.windows.erase(hwnd);
    }
    if (lost_focus)
        SendToDesktop(protocol::SetFocus{0, 0});
    if (top)
        SendToDesktop(protocol::TopDestroy{hwnd});
    return TRUE;
}

BOOL ShowOnOwner(HWND hwnd, BOOL show, bool notify)
{
    std::optional<protocol::TopUpdate> update;
    {
        auto& r = Registry();
        std::lock_guard lock(r.mutex);
        auto w = r.Find(hwnd);
        if (!w)
            return FALSE;
        const bool was = (w->style & WS_VISIBLE) != 0;
        if (was == static_cast<bool>(show))
            return TRUE;
        if (show)
            w->style |= WS_VISIBLE;
        else
            w->style &= ~WS_VISIBLE;
        if (show)
            InvalidateLocked(r, *w, nullptr);
        else
            InvalidateAroundLocked(r, *w);
        if (IsTop(*w))
            update = UpdateOf(*w, show);
    }
    if (update)
        SendToDesktop(*update);
    if (notify)
        WinSendMsg(hwnd, WM_SHOW, MPFROMSHORT(show), nullptr);
    return TRUE;
}

} // namespace

extern "C" BOOL APIENTRY WinRegisterClass(HAB hab, PSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle,
                                          USHORT cbWindowData)
{
    const std::string key = ClassKey(pszClassName);
    if (!hab || key.empty() || !pfnWndProc)
        return FALSE;
    auto& r = Registry();
    std::lock_guard lock(r.mutex);
    r.classes[key] = WindowClass{pfnWndProc, flStyle, cbWindowData};
    return TRUE;
}

extern "C" HWND APIENTRY WinCreateWindow(HWND hwndParent, PSZ pszClass, PSZ pszName, ULONG flStyle, SHORT x, SHORT y,
                                         SHORT cx, SHORT cy, HWND hwndOwner, HWND hwndInsertBehind, USHORT id,
                                         PVOID pCtlData, PVOID pPresParams)
{
    auto queue = CurrentQueue();
    const std::string key = ClassKey(pszClass);
    HWND hwnd;
    std::optional<protocol::TopCreate> create;
    {
        auto& r = Registry();
        std::lock_guard lock(r.mutex);
        auto cls = r.classes.find(key);
        if (!queue || cls == r.classes.end() || r.slot == 0)
            return NULLHANDLE;
        auto parent = r.Find(hwndParent);
        if (hwndParent != HWND_DESKTOP && hwndParent != HWND_OBJECT && !parent)
            return NULLHANDLE;
        auto w = std::make_shared<Window>();
        hwnd = r.NewWindowHandle();
        w->hwnd = hwnd;
        w->class_name = key;
        w->proc = cls->second.proc;
        w->class_style = cls->second.style;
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
        w->words.resize(cls->second.window_words);
        if (parent) {
            auto& siblings = parent->children;
            auto behind = std::find(siblings.begin(), siblings.end(), hwndInsertBehind);
            if (hwndInsertBehind == HWND_BOTTOM)
                siblings.push_back(hwnd);
            else if (behind != siblings.end())
                siblings.insert(behind + 1, hwnd);
            else
                siblings.insert(siblings.begin(), hwnd);
        }
        r.windows[hwnd] = w;
        if (hwndParent == HWND_DESKTOP)
            create = protocol::TopCreate{hwnd, flStyle, x, y, cx, cy, key, w->text};
    }
    if (create)
        SendToDesktop(*create);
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
        {
            auto& r = Registry();
            std::lock_guard lock(r.mutex);
            auto w = r.Find(hwnd);
            if (!w)
                return FALSE;
            const bool visible_before = (w->style & WS_VISIBLE) != 0;
            if (visible_before)
                InvalidateAroundLocked(r, *w);
            old_cx = w->cx;
            old_cy = w->cy;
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
            bool raise = false;
            if (fs & SWP_ZORDER) {
                if (auto parent = r.Find(w->parent)) {
                    auto& siblings = parent->children;
                    std::erase(siblings, hwnd);
                    auto behind = std::find(siblings.begin(), siblings.end(), hwndInsertBehind);
                    if (hwndInsertBehind == HWND_BOTTOM)
                        siblings.push_back(hwnd);
                    else if (behind != siblings.end())
                        siblings.insert(behind + 1, hwnd);
                    else
                        siblings.insert(siblings.begin(), hwnd);
                }
                raise = hwndInsertBehind == HWND_TOP;
            }
            activate = IsTop(*w) && (fs & SWP_ACTIVATE);
            if (w->style & WS_VISIBLE)
                InvalidateLocked(r, *w, nullptr);
            if (IsTop(*w))
                update = UpdateOf(*w, raise);
        }
        if (update)
            SendToDesktop(*update);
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
    auto& r = Registry();
    std::lock_guard lock(r.mutex);
    auto w = r.Find(hwnd);
    if (!w)
        return NULLHANDLE;
    auto siblings = [&]() -> const std::vector<HWND>* {
        auto parent = r.Find(w->parent);
        return parent ? &parent->children : nullptr;
    };
    switch (cmd) {
    case QW_PARENT:
        return w->parent;
    case QW_OWNER:
        return w->owner;
    case QW_TOP:
        return w->children.empty() ? NULLHANDLE : w->children.front();
    case QW_BOTTOM:
        return w->children.empty() ? NULLHANDLE : w->children.back();
    case QW_NEXT:
    case QW_PREV: {
        const auto* list = siblings();
        if (!list)
            return NULLHANDLE;
        auto it = std::find(list->begin(), list->end(), hwnd);
        if (cmd == QW_NEXT)
            return it + 1 < list->end() ? *(it + 1) : NULLHANDLE;
        return it > list->begin() ? *(it - 1) : NULLHANDLE;
    }
    default:
        return NULLHANDLE;
    }
}

extern "C" HWND APIENTRY WinWindowFromID(HWND hwndParent, USHORT id)
{
    auto& r = Registry();
    std::lock_guard lock(r.mutex);
    if (hwndParent == HWND_DESKTOP || hwndParent == HWND_OBJECT) {
        for (auto& [hwnd, w] : r.windows)
            if (w->parent == hwndParent && w->id == id)
                return hwnd;
        return NULLHANDLE;
    }
    auto parent = r.Find(hwndParent);
    if (!parent)
        return NULLHANDLE;
    for (HWND child : parent->children)
        if (auto c = r.Find(child); c && c->id == id)
            return child;
    return NULLHANDLE;
}

extern "C" BOOL APIENTRY WinSetWindowText(HWND hwnd, PSZ pszText)
{
    WNDPARAMS wp{WPM_TEXT | WPM_CCHTEXT, static_cast<USHORT>(pszText ? std::strlen(pszText) : 0), pszText};
    return WinSendMsg(hwnd, WM_SETWINDOWPARAMS, &wp, nullptr) != nullptr;
}

extern "C" SHORT APIENTRY WinQueryWindowText(HWND hwnd, SHORT cchBufferMax, PCH pchBuffer)
{
    if (!pchBuffer || cchBufferMax <= 0)
        return 0;
    pchBuffer[0] = '\0';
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

extern "C" BOOL APIENTRY WinSetFocus(HWND, HWND hwndSetFocus)
{
    HWND old, top = 0;
    {
        auto& r = Registry();
        std::lock_guard lock(r.mutex);
        const bool clear = hwndSetFocus == NULLHANDLE || hwndSetFocus == HWND_DESKTOP;
        if (!clear && !r.Find(hwndSetFocus))
            return FALSE;
        old = r.focus;
        if (old == hwndSetFocus)
            return TRUE;
        r.focus = clear ? NULLHANDLE : hwndSetFocus;
        if (!clear)
            if (auto t = r.TopOf(hwndSetFocus))
                top = t->hwnd;
        if (old && !r.Find(old))
            old = 0;
    }
    const HWND now = hwndSetFocus == HWND_DESKTOP ? NULLHANDLE : hwndSetFocus;
    if (old)
        WinSendMsg(old, WM_SETFOCUS, MPFROMHWND(now), MPFROMSHORT(FALSE));
    if (now)
        WinSendMsg(now, WM_SETFOCUS, MPFROMHWND(old), MPFROMSHORT(TRUE));
    if (top || !now)
        SendToDesktop(protocol::SetFocus{now, top});
    return TRUE;
}

extern "C" HWND APIENTRY WinQueryFocus(HWND)
{
    auto& r = Registry();
    std::lock_guard lock(r.mutex);
    return r.focus;
}

extern "C" BOOL APIENTRY WinIsWindow(HAB, HWND hwnd)
{
    auto& r = Registry();
    std::lock_guard lock(r.mutex);
    return r.Find(hwnd) != nullptr;
}

extern "C" BOOL APIENTRY WinIsWindowVisible(HWND hwnd)
{
    auto& r = Registry();
    std::lock_guard lock(r.mutex);
    for (auto w = r.Find(hwnd); w; w = r.Find(w->parent)) {
        if (!(w->style & WS_VISIBLE))
            return FALSE;
        if (w->parent == HWND_DESKTOP)
            return TRUE;
    }
    return FALSE;
}

extern "C" BOOL APIENTRY WinEnableWindow(HWND hwnd, BOOL fEnable)
{
    bool changed = false;
    {
        auto& r = Registry();
        std::lock_guard lock(r.mutex);
        auto w = r.Find(hwnd);
        if (!w)
            return FALSE;
        const ULONG before = w->style;
        w->style = fEnable ? (w->style & ~WS_DISABLED) : (w->style | WS_DISABLED);
        changed = before != w->style;
        if (changed)
            InvalidateLocked(r, *w, nullptr);
    }
    if (changed)
        WinSendMsg(hwnd, WM_ENABLE, MPFROMSHORT(fEnable), nullptr);
    return TRUE;
}

extern "C" BOOL APIENTRY WinIsWindowEnabled(HWND hwnd)
{
    auto& r = Registry();
    std::lock_guard lock(r.mutex);
    auto w = r.Find(hwnd);
    return w && !(w->style & WS_DISABLED);
}

extern "C" BOOL APIENTRY WinQueryWindowRect(HWND hwnd, PRECTL prclDest)
{
    auto& r = Registry();
    std::lock_guard lock(r.mutex);
    auto w = r.Find(hwnd);
    if (!w || !prclDest)
        return FALSE;
    *prclDest = RECTL{0, 0, w->cx, w->cy};
    return TRUE;
}

namespace {

template <class T> bool WindowWord(HWND hwnd, SHORT index, T* get, const T* set)
{
    auto& r = Registry();
    std::lock_guard lock(r.mutex);
    auto w = r.Find(hwnd);
    if (!w || index < 0 || static_cast<std::size_t>(index) + sizeof(T) > w->words.size())
        return false;
    if (get)
        std::memcpy(get, w->words.data() + index, sizeof(T));
    if (set)
        std::memcpy(w->words.data() + index, set, sizeof(T));
    return true;
}

} // namespace

extern "C" ULONG APIENTRY WinQueryWindowULong(HWND hwnd, SHORT index)
{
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

extern "C" MRESULT APIENTRY WinDefWindowProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM)
{
    switch (msg) {
    case WM_CLOSE:
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        return nullptr;
    case WM_PAINT:
        WinEndPaint(WinBeginPaint(hwnd, NULLHANDLE, nullptr));
        return nullptr;
    case WM_SETWINDOWPARAMS: {
        auto* wp = static_cast<PWNDPARAMS>(mp1);
        if (!wp || !(wp->fsStatus & WPM_TEXT))
            return nullptr;
        std::optional<protocol::TopTitle> title;
        {
            auto& r = Registry();
            std::lock_guard lock(r.mutex);
            auto w = r.Find(hwnd);
            if (!w)
                return nullptr;
            const std::size_t n = wp->pszText ? ((wp->fsStatus & WPM_CCHTEXT) ? wp->cchText : std::strlen(wp->pszText)) : 0;
            w->text.assign(wp->pszText ? wp->pszText : "", n);
            if (w->style & WS_VISIBLE)
                InvalidateLocked(r, *w, nullptr);
            if (IsTop(*w))
                title = protocol::TopTitle{hwnd, w->text.substr(0, protocol::kMaxString)};
        }
        if (title)
            SendToDesktop(*title);
        return MRFROMSHORT(TRUE);
    }
    case WM_QUERYWINDOWPARAMS: {
        auto* wp = static_cast<PWNDPARAMS>(mp1);
        if (!wp)
            return nullptr;
        auto& r = Registry();
        std::lock_guard lock(r.mutex);
        auto w = r.Find(hwnd);
        if (!w)
            return nullptr;
        if ((wp->fsStatus & WPM_TEXT) && wp->pszText && wp->cchText > 0) {
            const std::size_t n = std::min<std::size_t>(w->text.size(), wp->cchText - 1u);
            std::memcpy(wp->pszText, w->text.data(), n);
            wp->pszText[n] = '\0';
            wp->cchText = static_cast<USHORT>(n);
        } else if (wp->fsStatus & WPM_CCHTEXT) {
            wp->cchText = static_cast<USHORT>(std::min<std::size_t>(w->text.size(), 0xFFFF));
        }
        return MRFROMSHORT(TRUE);
    }
    case WM_ERASEBACKGROUND:
        return MRFROMSHORT(FALSE);
    default:
        return nullptr;
    }
}
