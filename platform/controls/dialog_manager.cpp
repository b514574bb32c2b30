// WinDefDlgProc: the keys a dialog handles for its controls (Tab, Shift+Tab), in front of the
// procedure its window had before it became a dialog.
#include "dialog.h"

#include "immortal.h"
#include "window_registry.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace pm::controls {
namespace {

using pm::win::Registry;
using pm::win::WindowTree;

// An entry lives from AdoptDialog until WM_DESTROY reaches WinDefDlgProc, so a program's own
// dialog procedure must pass that message on. The mutex guards each access to the map.
struct Dialogs {
    std::mutex mutex;
    std::map<HWND, PFNWP> previous; // the procedure each dialog had before
};

Dialogs& TheDialogs()
{
    static pm::Immortal<Dialogs> dialogs;
    return dialogs.get();
}

// Returns a copy of the pointer, with the lock released by then. The caller goes on to run that
// procedure, which may lead back here for another dialog, and the mutex is not recursive.
PFNWP PreviousProc(HWND dialog)
{
    auto& d = TheDialogs();
    std::lock_guard lock(d.mutex);
    auto it = d.previous.find(dialog);
    return it == d.previous.end() ? nullptr : it->second;
}

void Forget(HWND dialog)
{
    auto& d = TheDialogs();
    std::lock_guard lock(d.mutex);
    d.previous.erase(dialog);
}

// Tab goes forward, Shift+Tab (or the platform's back-tab key) backward; 0 for any other key.
int TabDirection(MPARAM mp1, MPARAM mp2)
{
    const USHORT fs = SHORT1FROMMP(mp1);
    if (!(fs & KC_VIRTUALKEY) || (fs & (KC_ALT | KC_CTRL)))
        return 0;
    const USHORT vk = SHORT2FROMMP(mp2);
    if (vk == VK_BACKTAB || (vk == VK_TAB && (fs & KC_SHIFT)))
        return -1;
    return vk == VK_TAB ? 1 : 0;
}

void MoveFocus(HWND dialog, int direction)
{
    const std::vector<HWND> stops = TabStops(dialog);
    if (stops.empty())
        return;
    const HWND focus = WinQueryFocus(HWND_DESKTOP);
    const auto at = std::find(stops.begin(), stops.end(), focus);
    const auto n = static_cast<std::ptrdiff_t>(stops.size());
    std::ptrdiff_t next = 0;
    // With the focus on no tab stop, Tab starts at the first and Shift+Tab at the last. Adding n
    // keeps the remainder from going negative: with 3 stops, back from 0 gives (0 - 1 + 3) % 3 =
    // 2, and forward from 2 gives (2 + 1 + 3) % 3 = 0.
    if (at == stops.end())
        next = direction > 0 ? 0 : n - 1;
    else
        next = ((at - stops.begin()) + direction + n) % n;
    WinSetFocus(HWND_DESKTOP, stops[static_cast<std::size_t>(next)]);
}

void CollectTabStops(const WindowTree& tree, HWND hwnd, std::vector<HWND>& out)
{
    auto w = tree.Find(hwnd);
    if (!w)
        return;
    for (HWND child : w->children) {
        auto c = tree.Find(child);
        // A hidden or disabled child takes its whole subtree out of the tab order, even children
        // that are themselves enabled.
        if (!c || !(c->style & WS_VISIBLE) || (c->style & WS_DISABLED))
            continue;
        // Added before its own children are visited, so a parent precedes them in the order.
        if (c->style & WS_TABSTOP)
            out.push_back(child);
        CollectTabStops(tree, child, out);
    }
}

} // namespace

bool AdoptDialog(HWND hwnd, PFNWP dialog_proc)
{
    const PFNWP previous = WinSubclassWindow(hwnd, dialog_proc);
    if (!previous)
        return false;
    auto& d = TheDialogs();
    std::lock_guard lock(d.mutex);
    d.previous[hwnd] = previous;
    return true;
}

std::vector<HWND> TabStops(HWND dialog)
{
    std::vector<HWND> stops;
    Registry().Read([&](const WindowTree& tree) { CollectTabStops(tree, dialog, stops); });
    return stops;
}

} // namespace pm::controls

extern "C" MRESULT APIENTRY WinDefDlgProc(HWND hwndDlg, USHORT msg, MPARAM mp1, MPARAM mp2)
{
    using namespace pm::controls;
    switch (msg) {
    case WM_CHAR:
        if (const int direction = TabDirection(mp1, mp2)) {
            // The release is used up too, without moving the focus a second time.
            if (!(SHORT1FROMMP(mp1) & KC_KEYUP))
                MoveFocus(hwndDlg, direction);
            return MRFROMSHORT(TRUE);
        }
        break;
    case WM_INITDLG:
        return MRFROMSHORT(FALSE); // the dialog manager gives the focus
    case WM_DESTROY: {
        // Fetched before the entry is erased, as the previous procedure still has to see
        // WM_DESTROY.
        const PFNWP previous = PreviousProc(hwndDlg);
        Forget(hwndDlg);
        return previous ? previous(hwndDlg, msg, mp1, mp2) : WinDefWindowProc(hwndDlg, msg, mp1, mp2);
    }
    default:
        break;
    }
    const PFNWP previous = PreviousProc(hwndDlg);
    return previous ? previous(hwndDlg, msg, mp1, mp2) : WinDefWindowProc(hwndDlg, msg, mp1, mp2);
}
