// What the desktop knows of a top-level window's place among others: its owner and whether it is
// a popup (a pull-down menu, a list), which never takes activation from the frame that opened it.
#pragma once

#include "window_registry.h"

#include <string>

namespace pm::win {

// Top-level windows of this class are popups; the menu and list classes register so.
void MarkPopupClass(const std::string& class_key);
bool IsPopupClass(const std::string& class_key);

// Inside a registry edit: the owner that the desktop is told for a top-level window owned by
// owner: owner's own top-level window, or 0 when it has none in this process or it is self.
HWND DesktopOwnerLocked(const WindowTree& tree, HWND owner, HWND self);

// Tells the desktop the owner and enabled state of hwnd when it is a top-level window.
void TellDesktopState(HWND hwnd);

} // namespace pm::win
