// The menus: an action bar with its pull-downs, and the system menu, each a tree of WC_MENU
// windows. What the frame and the desktop link need of them is here; WinLoadMenu is public.
//
// A WC_MENU window is built from the binary menu template that pCtlData points to at its creation
// (a 32-bit length first, the length bounding the read). With MS_ACTIONBAR its items stand in a row;
// without, in a column, as a pull-down. Each MIS_SUBMENU item gets a hidden pull-down of its own: a
// top-level popup WC_MENU owned by the menu's owner, so that the desktop keeps it above the frame
// and never gives it the activation. The pull-downs go with the menu that made them.
//
// A chosen item posts WM_COMMAND (MIS_SYSCOMMAND items: WM_SYSCOMMAND) with the item's id in mp1 and
// MPFROM2SHORT(CMDSRC_MENU, chosen by the pointer) in mp2 to the owner of the menu tree's root: for
// a frame's menus, the frame, which passes WM_COMMAND on to its FID_CLIENT.
#pragma once

#include <pm/win.h>

#include <string>
#include <vector>

namespace pm::menu {

// The height of an action bar: the frame gives FID_MENU this height, across its whole width.
LONG ActionBarHeight();

// The system menu of a frame made with flCreateFlags (FCF_*): the child FID_SYSMENU of hwndFrame,
// owned by it, one button whose pull-down holds Restore, Move, Size, Minimize, Maximize and Close.
// Each item sends WM_SYSCOMMAND with its SC_* to the frame. Each time the pull-down opens, the
// items that do not apply are disabled: Restore unless the frame is WS_MINIMIZED or WS_MAXIMIZED,
// Move when maximized, Size without FCF_SIZEBORDER or when minimized or maximized, Minimize without
// FCF_MINBUTTON or when minimized, Maximize without FCF_MAXBUTTON or when maximized. The frame
// places the button (a square at the left of its title bar); a double click on it sends SC_CLOSE.
// 0 on failure.
HWND CreateSystemMenu(HWND hwndFrame, ULONG flCreateFlags);

// Opens the pull-down of a system menu made by CreateSystemMenu, as a click on its button does, for
// the frame's SC_SYSMENU (Alt+Space). Runs on the thread of the menu; nothing for another window.
void OpenSystemMenu(HWND hwndFrame, HWND hwndSysMenu);

// A key that reached hwndFrame without being used (WM_CHAR's mp1 and mp2): F10 or Alt pressed and
// released alone enter its action bar, Alt+Space opens its system menu, Alt+mnemonic opens the
// action-bar item with that mnemonic. True when a menu took the key. WinDefWindowProc calls it for
// every window with an FID_MENU or FID_SYSMENU child.
bool TranslateFrameKey(HWND hwndFrame, MPARAM mp1, MPARAM mp2);

enum class Choice { kChosen, kMissing, kDisabled };

// Chooses an item as a user would, by the texts of the items on its way, "~" ignored: the first
// names an action-bar item, each further one an item of the pull-down before. hwnd is a menu, or a
// window whose FID_MENU is searched first and whose FID_SYSMENU's pull-down after. Nothing is
// opened when an item is missing or disabled, nor when the menu or a window it lies in (its frame)
// is disabled, which kDisabled says too. Runs on the thread of hwnd.
Choice ChooseByTexts(HWND hwnd, const std::vector<std::string>& texts);

} // namespace pm::menu
