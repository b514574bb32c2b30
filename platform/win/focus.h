// The keyboard focus of this process: which of its windows gets the keys, as the desktop and the
// program move it.
#pragma once

#include "window_registry.h"

namespace pm::win {

// Inside WindowRegistry::Edit, as hwnd is destroyed: true when it had the focus, which is then
// nobody's.
bool ForgetFocus(WindowTree& tree, HWND hwnd);

// The desktop moved the focus: hwnd gained or lost it. False when hwnd is no window of this
// process, which then has no focus to take.
bool FocusMovedByDesktop(HWND hwnd, bool gained);

// The window that a key for target goes to as it is read: the focus when the program moved it to
// another window of the same top-level window of this queue's thread since the desktop routed
// the key (keys typed ahead follow the focus: Tab, then Space), else target.
HWND KeyTarget(HWND target, const MessageQueue& queue);

// Where the focus goes back to after hwnd's top-level window lent it (to its menu): the focus when
// it is there, else the window there that last had it, else the focus wherever it is. A frame that
// a tool's menu choice reaches while another window is active keeps its focus window so.
HWND FocusToReturnTo(HWND hwnd);

// Top-level window top was shown: a focus that the program gave to one of its windows while it
// was hidden takes effect now, and activates it.
void ApplyDeferredFocus(HWND top);

} // namespace pm::win
