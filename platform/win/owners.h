// What the desktop knows of a top-level window's place among others: its owner, whether it is
// enabled, and whether it is system modal. (Whether it is a popup, its class says: ClassHooks.)
#pragma once

#include "window_registry.h"

namespace pm::win {

// Inside a registry edit: the owner that the desktop is told for a top-level window owned by
// owner: owner's own top-level window, or 0 when it has none in this process or it is self.
HWND DesktopOwnerLocked(const WindowTree& tree, HWND owner, HWND self);

// Tells the desktop the owner and enabled state of hwnd when it is a top-level window.
void TellDesktopState(HWND hwnd);

// While top-level window top is shown and on, only it and the windows it owns take input,
// activation and the focus, above every other window (a system-modal message box). The latest
// such window holds it; it ends with on false or with the window.
void SetSystemModal(HWND top, bool on);

} // namespace pm::win
