// WinDefWindowProc: what a window does with the messages that its procedure leaves alone.
#include "desktop_channel.h"
#include "painting.h"
#include "window_registry.h"

#include <pm/win.h>

#include <algorithm>
#include <cstring>

using namespace pm::win;
namespace protocol = pm::protocol;

namespace {

MRESULT SetWindowParams(HWND hwnd, const WNDPARAMS* wp)
{
    if (!wp || !(wp->fsStatus & WPM_TEXT))
        return nullptr;
    std::optional<protocol::TopTitle> title;
    const bool found = Registry().Edit([&](WindowTree& tree) {
        auto w = tree.Find(hwnd);
        if (!w)
            return false;
        const std::size_t n = wp->pszText ? ((wp->fsStatus & WPM_CCHTEXT) ? wp->cchText : std::strlen(wp->pszText)) : 0;
        w->text.assign(wp->pszText ? wp->pszText : "", n);
        if (w->style & WS_VISIBLE)
            Invalidate(tree, *w, nullptr);
        if (w->IsTop())
            title = protocol::TopTitle{hwnd, protocol::TitleForDesktop(w->text)};
        return true;
    });
    if (!found)
        return nullptr;
    if (title)
        SendToDesktop(*title);
    return MRFROMSHORT(TRUE);
}

MRESULT QueryWindowParams(HWND hwnd, WNDPARAMS* wp)
{
    if (!wp)
        return nullptr;
    return Registry().Read([&](const WindowTree& tree) -> MRESULT {
        auto w = tree.Find(hwnd);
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
    });
}

// A key that the window left alone: its frame's menus may take it (F10, Alt, Alt+mnemonic), else a
// child hands it to its owner, so that it climbs from a control through the client to the frame.
MRESULT DefaultChar(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    for (const USHORT id : {FID_MENU, FID_SYSMENU})
        if (const auto translate = HooksOf(WinWindowFromID(hwnd, id)).translate_frame_key) {
            if (translate(hwnd, mp1, mp2))
                return MRFROMSHORT(TRUE);
            break;
        }
    // Bounded, so that owners that own each other cannot pass a key round for ever.
    thread_local int depth = 0;
    const HWND owner = WinQueryWindow(hwnd, QW_OWNER, FALSE);
    const HWND parent = WinQueryWindow(hwnd, QW_PARENT, FALSE);
    if (!owner || parent == HWND_DESKTOP || parent == HWND_OBJECT || depth >= 32)
        return MRFROMSHORT(FALSE);
    ++depth;
    const MRESULT result = WinSendMsg(owner, WM_CHAR, mp1, mp2);
    --depth;
    return result;
}

} // namespace

extern "C" MRESULT APIENTRY WinDefWindowProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CHAR:
        return DefaultChar(hwnd, mp1, mp2);
    case WM_CLOSE:
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        return nullptr;
    case WM_PAINT:
        WinEndPaint(WinBeginPaint(hwnd, NULLHANDLE, nullptr));
        return nullptr;
    case WM_SETWINDOWPARAMS:
        return SetWindowParams(hwnd, static_cast<const WNDPARAMS*>(mp1));
    case WM_QUERYWINDOWPARAMS:
        return QueryWindowParams(hwnd, static_cast<PWNDPARAMS>(mp1));
    case WM_ERASEBACKGROUND:
        return MRFROMSHORT(FALSE);
    case WM_MOUSEMOVE:
        WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
        return MRFROMSHORT(TRUE);
    case WM_TRANSLATEACCEL: {
        // Up the parents to the frame, whose accelerators (the system's keys among them) apply.
        const HWND parent = WinQueryWindow(hwnd, QW_PARENT, FALSE);
        return parent > HWND_BOTTOM ? WinSendMsg(parent, msg, mp1, nullptr) : nullptr;
    }
    default:
        return nullptr;
    }
}
