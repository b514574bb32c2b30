// A top-level frame's shape, which the desktop keeps for the session's window manager: a seamless
// desktop asks it to minimise, maximise or restore the frame's host window, and tells the frame
// only of a change the window manager made that the frame has not made itself.
#pragma once

#include <pm/win.h>

namespace pm::win {

// The frame took a shape: 0 normal, 1 minimised, 2 maximised. Said only of a top-level window.
void TellDesktopShape(HWND frame, unsigned shape);

} // namespace pm::win
