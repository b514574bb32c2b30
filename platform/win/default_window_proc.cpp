// WinDefWindowProc: what a window does with the messages that its procedure leaves alone.
#include "desktop_link.h"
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

} // namespace

extern "C" MRESULT APIENTRY WinDefWindowProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM)
{
    switch (msg) {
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
    default:
        return nullptr;
    }
}
