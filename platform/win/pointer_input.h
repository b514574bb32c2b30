// Pointer input of this process: the window that takes each pointer event from the desktop (the
// capture window wherever the pointer is, else the deepest visible window under it), disabled
// windows that take none, and the double clicks made of two presses.
#pragma once

#include <pm/win.h>

namespace pm::win {

// A pointer event that the desktop sent for hwnd at x, y relative to it: fills q with the message
// for the window that takes it; false when no window does.
bool RoutePointer(HWND hwnd, USHORT msg, LONG x, LONG y, ULONG time, QMSG& q);

// hwnd is being destroyed: a capture it held ends.
void ForgetCapture(HWND hwnd);
// The desktop gave the capture to another program's window.
void CaptureLostByDesktop(HWND hwnd);

// The desktop moves (edges 0) or sizes (1 left, 2 right, 4 bottom, 8 top) top-level frame hwnd by
// the pointer while the button last pressed on it stays down, never smaller than min_cx by
// min_cy. press is where the press being answered fell, in the frame's coordinates.
void TrackFrameByDesktop(HWND frame, unsigned edges, LONG min_cx, LONG min_cy, POINTL press);

} // namespace pm::win
