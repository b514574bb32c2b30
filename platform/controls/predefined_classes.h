// The predefined window classes of the frame family: registered in every PM process as the library
// loads, each a window procedure in a file of its own. (WC_MENU, WC_MLE and WC_SCROLLBAR register
// themselves.)
#pragma once

#include <pm/win.h>

namespace pm::controls {

MRESULT EXPENTRY FrameWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY TitleBarWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY MinMaxWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY ButtonWndProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2);

} // namespace pm::controls
