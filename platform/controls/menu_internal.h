// Between the menu window procedure and the system menu.
#pragma once

#include <pm/win.h>

namespace pm::menu {

// Marks a menu as a frame's system menu made with these FCF_ flags: each time its pull-down is
// about to open, UpdateSystemItems sets the items' states from the frame's.
void SetSystemMenuFlags(HWND menu, ULONG flCreateFlags);
void UpdateSystemItems(HWND pulldown, HWND frame, ULONG flCreateFlags);

// The style of a window (0 when it is none).
ULONG WindowStyle(HWND hwnd);

} // namespace pm::menu
